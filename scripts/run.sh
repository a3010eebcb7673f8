#!/usr/bin/env bash
# Installs what is missing, builds, and runs the main job on the bundled demo
# content: `Patchwell` in a temporary installation folder brings it up to date
# from a patch server on loopback and starts `game`, which fetches its settings
# from the same server and runs the demo for a bounded headless run.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
release=$repo/build/release

work=$(mktemp -d /tmp/velmora-run.XXXXXX)
install=$work/installation
server_pid=
watchdog_pid=

# Both programs of the installation, found by their executable's full path:
# the game outlives the updater that started it and is no child of ours.
end_installation_programs() {
  local exe pid
  for exe in /proc/[0-9]*/exe; do
    case "$(readlink "$exe" 2>/dev/null)" in
      "$install/game" | "$install/Patchwell")
        pid=${exe#/proc/}
        kill -KILL "${pid%/exe}" 2>/dev/null || true
        ;;
    esac
  done
}

finish() {
  if [ -n "$watchdog_pid" ]; then
    kill "$watchdog_pid" 2>/dev/null || true
    wait "$watchdog_pid" 2>/dev/null || true
  fi
  end_installation_programs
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

encipher() {
  "$release/tools/encipher_script/encipher_script" --key-file "$VELMORA_SCRIPT_KEY_FILE" --sign Brinmoor "$1" "$2"
}

# The installation: both programs and the shipped content, the lobby script
# enciphered with the project's tool.
prepare_installation() {
  mkdir -p "$install"
  cp "$release/client/app/game" "$release/updater/Patchwell" "$install/"
  cp -r demo/install/. "$install/"
  rm "$install/SelvaneLua/Lobby.lua"
  encipher demo/install/SelvaneLua/Lobby.lua "$install/SelvaneLua/Lobby.luac"
  say "installation: $install"
  say "  game, Patchwell, SelvaneLua/ with the lobby 1.0.0 as Lobby.luac (enciphered)"
}

# The content server's folder: a newer Setting.xml, and under patch/ the
# update of version 1.1.0: the file list, a plain file, a new lobby script
# (enciphered like the shipped one) and an archive with the lobby's tables.
prepare_server_content() {
  cp -r demo/server "$work/content"
  local patch=$work/content/patch
  mkdir -p "$patch/SelvaneLua"
  cp demo/patch/list.txt demo/patch/PatchNotes.txt "$patch/"
  encipher demo/patch/SelvaneLua/Lobby.lua "$patch/SelvaneLua/Lobby.luac"
  "$release/tools/pack_zip/pack_zip" demo/patch/tables "$patch/tables.zip"
}

# The content server on loopback, serving the settings that name it and the
# patch that the updater's configuration points at.
start_content_server() {
  "$release/tests/support/http_test_server" --root "$work/content" --port-file "$work/port" >/dev/null &
  server_pid=$!
  for _ in $(seq 100); do [ -s "$work/port" ] && break; sleep 0.05; done
  [ -s "$work/port" ] || { say "the content server did not start"; exit 1; }
  local address="http://127.0.0.1:$(cat "$work/port")"
  sed -i "s|@CONTENT@|$address|g" "$work/content/Game/Kesh_mobile_test/data/1.3.0/Selvane/SelvaneLua/Setting.xml"
  export VELMORA_TEST_CONTENT_HOST=$address VELMORA_CONTENT_HOST=$address
  printf '%s\n' exe=game tempdir=download "path=$address/patch" version_check=list.txt >"$install/Patchwell.ccfg"
  say "content server: $address"
  say "  the settings of client 1.3.0, and under /patch the update 1.1.0: list.txt naming" \
    "$(cut -d, -f1 "$work/content/patch/list.txt" | sed 's|^\./||' | paste -sd' ')"
  say "  Patchwell.ccfg: $(paste -sd' ' "$install/Patchwell.ccfg")"
}

# Patchwell prints its status texts and progress on standard output; the game
# writes its debugger output (trace and script prints) to standard error, and
# so do the updater's error boxes. One readable line each, the installation's
# path left out; a progress bar redrawn in place shows as it ends.
readable_updater() {
  sed -u -e 's/.*\r//' -e "s|$install/||g" -e 's/^/  [Patchwell] /'
}
readable_game() {
  sed -u -e 's/^INFO: Selvane::\([A-Za-z]*\)::[A-Za-z]* - /  [\1] /' \
         -e 's/^\[LUA-print\] /  [scripts] /' \
         -e "s|$install/||g" \
         -e 's/^Patchwell:/  [Patchwell] &/' \
         -e '/^  \[/!s/^/  [game] /'
}

# The main job. The game inherits the updater's standard output, so that pipe
# closes only when the game has ended too: after four seconds of frames at 60
# a second. Should either program hang, the watchdog ends them.
run_patchwell() {
  say "Patchwell: started in the installation"
  local limit=60
  (
    sleep "$limit" &
    sleeper=$!
    trap 'kill $sleeper 2>/dev/null; exit 0' TERM
    wait $sleeper
    touch "$work/timed-out"
    end_installation_programs
  ) &
  watchdog_pid=$!
  local status=0
  (cd "$install" && VELMORA_ENGINE_FRAMES=240 VELMORA_TRACE_LEVEL=2 exec ./Patchwell) \
    2>"$work/errors.log" | readable_updater || status=$?
  kill "$watchdog_pid" 2>/dev/null || true
  wait "$watchdog_pid" 2>/dev/null || true
  watchdog_pid=
  if [ -e "$work/timed-out" ]; then
    readable_game <"$work/errors.log"
    say "the programs did not end within $limit s: ended them"
    exit 1
  fi
  if [ "$status" -ne 0 ]; then
    readable_game <"$work/errors.log"
    say "Patchwell: ended with $status"
    exit 1
  fi
  say "Patchwell: ended with 0 after starting game with the launch token"
  say "game: started by Patchwell"
  readable_game <"$work/errors.log" | tee "$work/game.log"
  grep -q 'demo complete' "$work/game.log" || { say "game: the demo did not reach its end"; exit 1; }
  grep -q 'patched lobby script' "$work/game.log" || { say "game: the patched lobby script did not run"; exit 1; }
  say "game: ended by itself after its frames"
}

# What the update left in the installation: the record of installed files,
# what the archive brought, and the settings the game downloaded.
show_installation() {
  say "installation: installed by the patch (local_list.txt):"
  local name version file
  while IFS=, read -r name version; do
    say "  ${name#./} $version"
  done <"$install/local_list.txt"
  while IFS= read -r file; do
    if [ -f "$install/$file" ]; then
      say "  $file (unpacked from tables.zip)"
    else
      say "  $file is missing: tables.zip was not unpacked"
    fi
  done < <(cd demo/patch/tables && find . -type f | sed 's|^\./||' | sort)
  local left
  left=$(cd "$install/download" && find . -type f | sed 's|^\./||' | paste -sd' ')
  if [ -z "$left" ]; then
    say "  the download folder is empty again: every file was swapped into place"
  else
    say "  left in the download folder: $left"
  fi
  if grep -q 'settings from the content server' "$install/SelvaneLua/Setting.xml"; then
    say "installation: SelvaneLua/Setting.xml is now the downloaded copy"
  fi
}

build
make_secrets
prepare_installation
prepare_server_content
start_content_server
run_patchwell
show_installation
