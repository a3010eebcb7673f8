# Shared by the build scripts: the job count (-j N, default every core) and a
# filter that shows a build's progress as a line every tenth of the way.
jobs=$(nproc)

# parse_jobs <script's usage> <arguments...>: takes -j N or -jN, nothing else.
parse_jobs() {
  local usage=$1
  shift
  case "${1:-}" in
    -j) jobs=${2:-} ;;
    -j*) jobs=${1#-j} ;;
    '') ;;
    *) echo "usage: $usage" >&2; exit 2 ;;
  esac
  check_jobs
}

check_jobs() {
  case "$jobs" in
    '' | *[!0-9]* | 0) echo "the job count must be a positive number, not '$jobs'" >&2; exit 2 ;;
  esac
}

# Reads ninja's lines, prints "building: 40% (185/463)" as each tenth passes.
show_progress() {
  awk 'match($0, /^\[[0-9]+\/[0-9]+\]/) {
         split(substr($0, 2, RLENGTH - 2), n, "/")
         step = int(n[1] * 10 / n[2])
         if (step > shown) { shown = step; printf "building: %d%% (%d/%d)\n", step * 10, n[1], n[2]; fflush() }
       }'
}
