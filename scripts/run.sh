#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the bundled demo
# content: `game` in a temporary installation folder, fetching its settings
# from a content server on loopback, for a bounded headless run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
release=$repo/build/release

work=$(mktemp -d /tmp/velmora-run.XXXXXX)
install=$work/installation
server_pid=

finish() {
  if [ -n "$server_pid" ]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap finish EXIT

say() { printf '%s\n' "$*"; }

# The set-up of scripts/test.sh, then the Release build (its output kept aside
# unless it fails).
build() {
  scripts/deps.sh
  say "building (Release) ..."
  if ! scripts/build-release.sh >"$work/build.log" 2>&1; then
    tail -n 40 "$work/build.log"
    say "the build failed"
    exit 1
  fi
}

# A launch token and a script key of this run only: both programs take the
# token from the environment, and the game reads the key from a file.
make_secrets() {
  export VELMORA_LAUNCH_TOKEN
  VELMORA_LAUNCH_TOKEN=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F | cut -c1-31)
  (umask 077 && od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$work/script.key")
  export VELMORA_SCRIPT_KEY_FILE=$work/script.key
}

# The installation: the program and the shipped content, the lobby script
# enciphered with the project's tool.
prepare_installation() {
  mkdir -p "$install"
  cp "$release/client/app/game" "$install/game"
  cp -r demo/install/. "$install/"
  rm "$install/SelvaneLua/Lobby.lua"
  "$release/tools/encipher_script/encipher_script" --key-file "$VELMORA_SCRIPT_KEY_FILE" --sign Brinmoor \
    demo/install/SelvaneLua/Lobby.lua "$install/SelvaneLua/Lobby.luac"
  say "installation: $install (SelvaneLua/Lobby.luac enciphered)"
}

# The content server on loopback, serving a newer Setting.xml that names it.
start_content_server() {
  cp -r demo/server "$work/content"
  "$release/tests/support/http_test_server" --root "$work/content" --port-file "$work/port" >/dev/null &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  [ -s "$work/port" ] || { say "the content server did not start"; exit 1; }
  local address="http://127.0.0.1:$(cat "$work/port")"
  sed -i "s|@CONTENT@|$address|g" "$work/content/Game/Kesh_mobile_test/data/Selvane/SelvaneLua/Setting.xml"
  export VELMORA_TEST_CONTENT_HOST=$address VELMORA_CONTENT_HOST=$address
  say "content server: $address"
}

# What the game writes to the debugger output, one readable line each.
readable() {
  sed -u -e 's/^INFO: Selvane::\([A-Za-z]*\)::[A-Za-z]* - /  [\1] /' \
         -e 's/^\[LUA-print\] /  [scripts] /' \
         -e '/^  \[/!s/^/  [game] /'
}

# Four seconds of frames at 60 a second, then the game ends by itself.
run_game() {
  say "game: started with the launch token"
  (cd "$install" && VELMORA_ENGINE_FRAMES=240 VELMORA_TRACE_LEVEL=2 ./game "$VELMORA_LAUNCH_TOKEN" 2>&1) |
    readable | tee "$work/game.log"
  grep -q 'demo complete' "$work/game.log" || { say "game: the demo did not reach its end"; exit 1; }
  say "game: ended by itself after its frames"
  if grep -q 'settings from the content server' "$install/SelvaneLua/Setting.xml"; then
    say "installation: SelvaneLua/Setting.xml is now the downloaded copy"
  fi
}

build
make_secrets
prepare_installation
start_content_server
run_game
