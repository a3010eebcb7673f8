#!/usr/bin/env bash
# Runs the main job on the bundled demo content with the programs of a build
# folder (scripts/run.sh builds build/release first; the slow test runs it on
# the test build):
#   scripts/demo.sh <build folder>           the run, told as a story
#   scripts/demo.sh <build folder> --serve   the same installation and servers,
#                                            left running for the programs to be
#                                            run by hand, until Ctrl-C
# A temporary installation is brought up to date by `Patchwell` from a patch
# server on loopback; `game` then downloads its settings, syncs the lobby's
# content, logs in as a guest on the fake platform, plays a live stream that
# `ffmpeg` serves over SRT, logs out and ends. Every server runs on loopback
# with a port of its own choosing, and every process started here ends before
# the script does. The picture of the live stream is kept in
# <build folder>/demo/livestream.png. The run ends with 1 when a road of the
# story fails (an update, the content sync, the login, the game room, the
# live stream where ffmpeg serves one) or a program does not end in time; its
# last line says whether it passed and how long it took.
set -euo pipefail
cd "$(dirname "$0")/.."
repo=$PWD
usage="usage: scripts/demo.sh <build folder> [--serve]"
[ $# -ge 1 ] && [ -n "$1" ] || { echo "$usage" >&2; exit 2; }
case "${2:-}" in
  '') serve= ;;
  --serve) serve=1 ;;
  *) echo "$usage" >&2; exit 2 ;;
esac

# The programs the run takes from the build, each told apart in one line
# when missing, with the command that makes the build.
require_build() {
  local given=$1 maker program real
  real=$(pwd -P)
  case "$(realpath -m "$given")" in
    "$real/build/release") maker="scripts/build-release.sh" ;;
    "$real/build/asan") maker="scripts/test.sh" ;;
    "$real/build/tsan") maker="scripts/test.sh tsan" ;;
    *) maker="cmake -S . -B $given -G Ninja -DCMAKE_BUILD_TYPE=Release && cmake --build $given" ;;
  esac
  for program in client/app/game updater/Patchwell tools/encipher_script/encipher_script tools/pack_zip/pack_zip \
    tests/support/http_test_server tests/support/platform_test_server tests/support/srt_test_server; do
    if [ ! -x "$given/$program" ]; then
      echo "scripts/demo.sh: no build in $given (its $program is missing): make it with $maker" >&2
      exit 2
    fi
  done
}
require_build "$1"
build=$(cd "$1" && pwd)

work=$(mktemp -d /tmp/velmora-run.XXXXXX)
install=$work/installation
server_pids=()
watchdog_pid=

# Both programs of the installation, found by their executable's full path:
# the game outlives the updater that started it and is no child of ours. One
# find reads every process's link, where a readlink each would start hundreds
# of processes on a busy machine.
end_installation_programs() {
  local folder
  # Processes that end while find runs leave it unhappy: not a failure here.
  { find /proc/[0-9]*/exe -maxdepth 0 \( -lname "$install/game" -o -lname "$install/Patchwell" \) \
    -printf '%h\n' 2>/dev/null || true; } |
    while IFS= read -r folder; do kill -KILL "${folder#/proc/}" 2>/dev/null || true; done
}

finish() {
  local status=$?
  if [ -n "$watchdog_pid" ]; then
    kill "$watchdog_pid" 2>/dev/null || true
    wait "$watchdog_pid" 2>/dev/null || true
  fi
  end_installation_programs
  # Told all at once, the servers end side by side.
  local pid
  for pid in "${server_pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${server_pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
  if [ -n "$serve" ] && [ "$status" -ne 1 ]; then
    say "stopped after $(took): the servers ended and the installation is removed"
  elif [ "$status" -eq 0 ]; then
    say "the run passed in $(took)"
  else
    say "the run failed after $(took)"
  fi
}
trap finish EXIT
# A stop ends the script through its clean-up.
trap 'exit 130' INT
trap 'exit 143' TERM HUP

started=$SECONDS
took() {
  local seconds=$((SECONDS - started))
  if [ "$seconds" -lt 60 ]; then
    printf '%d s' "$seconds"
  else
    printf '%d min %d s' $((seconds / 60)) $((seconds % 60))
  fi
}

say() { printf '%s\n' "$*"; }

# Waits up to 5 s for a command to succeed (a server's port file to appear).
wait_until() {
  for _ in $(seq 100); do "$@" && return 0; sleep 0.05; done
  return 1
}

# The stream server wrote its port, or it ended without.
stream_settled() { [ -s "$work/stream.port" ] || ! kill -0 "${server_pids[-1]}" 2>/dev/null; }

# A launch token and a script key of this run only: both programs take the
# token from the environment, and the game reads the key from a file.
make_secrets() {
  export VELMORA_LAUNCH_TOKEN
  VELMORA_LAUNCH_TOKEN=$(od -An -N16 -tx1 /dev/urandom | tr -d ' \n' | tr a-f A-F | cut -c1-31)
  (umask 077 && od -An -N12 -tx1 /dev/urandom | tr -d ' \n' >"$work/script.key")
  export VELMORA_SCRIPT_KEY_FILE=$work/script.key
}

encipher() {
  "$build/tools/encipher_script/encipher_script" --key-file "$VELMORA_SCRIPT_KEY_FILE" --sign Brinmoor "$1" "$2"
}

# The installation: both programs and the shipped content, the lobby script
# enciphered with the project's tool.
prepare_installation() {
  mkdir -p "$install"
  cp "$build/client/app/game" "$build/updater/Patchwell" "$install/"
  cp -r demo/install/. "$install/"
  rm "$install/SelvaneLua/Lobby.lua"
  encipher demo/install/SelvaneLua/Lobby.lua "$install/SelvaneLua/Lobby.luac"
  say "installation: $install"
  say "  game, Patchwell, SelvaneLua/ with the lobby 1.0.0 as Lobby.luac (enciphered)"
}

# A content folder's version map: every file below it (with its leading "/")
# and the MD5 of its content, the bytes of all of them first.
write_version_map() {
  local folder=$1 total=0 name size sum entries=
  while IFS= read -r name; do
    size=$(stat -c %s "$folder/$name")
    sum=$(md5sum "$folder/$name" | cut -d' ' -f1)
    total=$((total + size))
    entries+=",\"/$name\":\"$sum\""
  done < <(cd "$folder" && find . -type f ! -name 'VersionV2.json' | sed 's|^\./||' | sort)
  printf '{"totalSize":%s%s}' "$total" "$entries" >"$folder/VersionV2.json"
}

# The content server's folder: a newer Setting.xml; the lobby scene's content
# folders, each with its version map (the rules packed as an archive); and
# under patch/ the update of version 1.1.0: the file list, a plain file, a new
# lobby script (enciphered like the shipped one) and an archive with the
# lobby's tables.
prepare_server_content() {
  cp -r demo/server "$work/content"
  local data=$work/content/Game/Kesh_mobile_test/data/1.3.0
  mkdir -p "$data/Lobby/LobbyRules"
  "$build/tools/pack_zip/pack_zip" demo/lobby-rules "$data/Lobby/LobbyRules/rules.zip"
  local folder
  for folder in "$data"/Lobby/*/; do write_version_map "${folder%/}"; done
  local patch=$work/content/patch
  mkdir -p "$patch/SelvaneLua"
  cp demo/patch/list.txt demo/patch/PatchNotes.txt "$patch/"
  encipher demo/patch/SelvaneLua/Lobby.lua "$patch/SelvaneLua/Lobby.luac"
  "$build/tools/pack_zip/pack_zip" demo/patch/tables "$patch/tables.zip"
}

# Replaces a placeholder of the served settings with a text.
fill_setting() {
  local file=$work/content/Game/Kesh_mobile_test/data/1.3.0/Selvane/SelvaneLua/Setting.xml text
  text=$(<"$file")
  printf '%s\n' "${text//"$1"/"$2"}" >"$file"
}

# The content server on loopback, serving the settings that name it and the
# patch that the updater's configuration points at.
start_content_server() {
  "$build/tests/support/http_test_server" --root "$work/content" --port-file "$work/content.port" >/dev/null &
  server_pids+=($!)
  wait_until test -s "$work/content.port" || { say "the content server did not start"; exit 1; }
  local address="http://127.0.0.1:$(cat "$work/content.port")"
  fill_setting @CONTENT@ "$address"
  export VELMORA_TEST_CONTENT_HOST=$address VELMORA_CONTENT_HOST=$address
  printf '%s\n' exe=game tempdir=download "path=$address/patch" version_check=list.txt >"$install/Patchwell.ccfg"
  say "content server: $address"
  say "  the settings of client 1.3.0, the lobby scene's content folders" \
    "$(cd "$work/content/Game/Kesh_mobile_test/data/1.3.0/Lobby" && ls | paste -sd' ') with their version maps,"
  say "  and under /patch the update 1.1.0: list.txt naming" \
    "$(cut -d, -f1 "$work/content/patch/list.txt" | sed 's|^\./||' | paste -sd' ')"
  say "  Patchwell.ccfg: $(paste -sd' ' "$install/Patchwell.ccfg")"
}

# The fake platform on loopback: its roles' addresses go into the served settings.
start_platform_server() {
  "$build/tests/support/platform_test_server" --port-file "$work/platform.ports" >/dev/null &
  server_pids+=($!)
  wait_until grep -q '^settings ' "$work/platform.ports" 2>/dev/null || { say "the platform server did not start"; exit 1; }
  fill_setting '<!--@PLATFORM@-->' "$(sed -n 's/^settings //p' "$work/platform.ports")"
  say "platform server (platform_test_server): one guest device, one account"
  local role address
  while read -r role address; do
    [ "$role" = settings ] || say "  $role $address"
  done <"$work/platform.ports"
}

# The live stream: ffmpeg's SRT test stream, served to the probe and then to
# the player. Without SRT in ffmpeg the lobby finds no address and goes on.
start_stream_server() {
  local address= callers=2
  # By hand, each start of the game asks for the stream twice.
  [ -z "$serve" ] || callers=1000
  "$build/tests/support/srt_test_server" --seconds 10 --callers "$callers" --port-file "$work/stream.port" \
    >/dev/null 2>"$work/stream.err" &
  server_pids+=($!)
  wait_until stream_settled || true
  if [ -s "$work/stream.port" ]; then
    address="srt://127.0.0.1:$(cat "$work/stream.port")"
    say "stream server: ffmpeg serves a test picture with a tone over SRT at $address (for the probe, then the player)"
  else
    say "stream server: ffmpeg cannot serve SRT on this machine ($(head -n1 "$work/stream.err")): the live stream is left out"
  fi
  fill_setting @STREAM@ "$address"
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
# closes only when the game has ended too: the demo ends it after the logout.
# Should either program hang, the watchdog ends them.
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
  (cd "$install" && VELMORA_ENGINE_FRAMES=3000 VELMORA_TRACE_LEVEL=2 exec ./Patchwell) \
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
  # The scripts name the roads of the story that failed; any one fails the run.
  local failed
  failed=$(sed -n 's/.*demo ended: the roads that failed: //p' "$work/game.log")
  [ -z "$failed" ] || { say "game: the story failed on the roads: $failed"; exit 1; }
  grep -q 'patched lobby script' "$work/game.log" || { say "game: the patched lobby script did not run"; exit 1; }
  grep -q 'logged out' "$work/game.log" || { say "game: the demo did not reach the logout"; exit 1; }
  grep -q 'demo complete' "$work/game.log" || { say "game: the demo did not reach its end"; exit 1; }
  say "game: ended by itself after the logout"
}

# What the run left in the installation: the record of installed files, what
# the archive brought, the settings and lobby content the game downloaded,
# and the picture of the live stream.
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
  say "installation: the lobby's content from the content sync:" \
    "$(cd "$install" && find LobbyArt LobbyRules -type f ! -name '*.json' 2>/dev/null | sort | paste -sd' ')"
  if [ -f "$install/livestream.png" ]; then
    mkdir -p "$build/demo"
    cp "$install/livestream.png" "$build/demo/livestream.png"
    local size
    size=$(od -An -j16 -N8 -tu1 "$install/livestream.png" |
      awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }')
    say "live stream picture ($size PNG): ${build#"$repo"/}/demo/livestream.png"
  fi
}

# The servers stay up for the programs to be run by hand, as the run starts
# them, until Ctrl-C (or SIGTERM).
serve_until_stopped() {
  say "serving until Ctrl-C. In another terminal, the update and the game as the run starts them:"
  say "  cd $install"
  say "  export VELMORA_LAUNCH_TOKEN=$VELMORA_LAUNCH_TOKEN VELMORA_SCRIPT_KEY_FILE=$VELMORA_SCRIPT_KEY_FILE"
  say "  export VELMORA_TEST_CONTENT_HOST=$VELMORA_TEST_CONTENT_HOST VELMORA_CONTENT_HOST=$VELMORA_CONTENT_HOST"
  say "  ./Patchwell"
  say "then the game alone, with its whole trace (level 2; the default 3 shows warnings and errors only):"
  say "  VELMORA_TRACE_LEVEL=2 ./game \$VELMORA_LAUNCH_TOKEN"
  while :; do
    sleep 3600 &
    server_pids+=($!)
    wait "${server_pids[-1]}" || true
  done
}

make_secrets
prepare_installation
prepare_server_content
start_content_server
start_platform_server
start_stream_server
if [ -n "$serve" ]; then
  serve_until_stopped
fi
run_patchwell
show_installation
