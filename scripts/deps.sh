#!/usr/bin/env bash
# Installs what the build, the tests and the demo need on Debian 12.
# Runs apt-get only for packages that dpkg does not report as installed.
set -euo pipefail

packages=(
  # toolchain
  g++ cmake ninja-build ccache pkg-config git
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # archives of other packings for the extractor's tests
  libbz2-dev
  # Boost (Thread, System, Asio, Beast, Date_Time, Format, Regex, Filesystem,
  # Program_options, Iostreams, and the header-only libraries)
  libboost-dev libboost-thread-dev libboost-system-dev libboost-date-time-dev
  libboost-regex-dev libboost-filesystem-dev libboost-program-options-dev
  libboost-iostreams-dev
  # data formats
  libjsoncpp-dev rapidjson-dev libtinyxml2-dev
  # Lua 5.1 and the script modules
  liblua5.1-0-dev libtolua++5.1-dev lua-socket lua-socket-dev lua-cjson lua-cjson-dev
  # storage, transfer, archives, crypto
  libsqlite3-dev libcurl4-openssl-dev libminizip-dev zlib1g-dev libdeflate-dev libssl-dev libpng-dev
  libjpeg62-turbo-dev
  # media
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev ffmpeg
  libglew-dev
  # test peers
  curl
  # an exFAT for the updater's tests, loop-mounted through FUSE where they run as root
  exfat-fuse exfatprogs
)

missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  export DEBIAN_FRONTEND=noninteractive
  $sudo apt-get update -q
  $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi
