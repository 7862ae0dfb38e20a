#!/usr/bin/env bash
# Installs every Debian package the project needs. Safe to run again: it only
# calls apt-get when something is missing. This is the one place that lists
# the packages.
set -euo pipefail

packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config clang libclang-rt-14-dev lld
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  # network namespaces for every test that touches the network
  iproute2 util-linux procps
  # libraries the system calls, and outside references the tests compare with
  libbz2-dev bzip2 zlib1g-dev libssl-dev openssl python3 libc-bin
  # time-zone rules for the date tests (several TZ values, Python zoneinfo)
  tzdata
  # ICU's uconv: the windows-* code-page tables the converter's tables are
  # compared with (tests and tools/codepages/cpgen.py)
  icu-devtools
  # ICU's converters (ucnv), a speed peer of the double-byte code pages in
  # bench/complib/codepage only; nothing else links them
  libicu-dev
  # speed references for bench/complib/core/digest only; nothing links them
  libdeflate-dev libisal-dev
  # 7-Zip (command 7zz): the Deflate64 archives the inflate tests decode
  7zip
  # Unicode character data for the generated case tables
  unicode-data
  # XML: libxml2 (and xmllint) as the reference and speed peer of the XML
  # parser and serializer, pugixml as a second speed peer; the real-world
  # documents the XML tests read
  libxml2-dev libxml2-utils libpugixml-dev iso-codes shared-mime-info xkb-data
  # the Qt window backend, rendered offscreen in CI
  qtbase5-dev fonts-dejavu-core
  # the automation object on the session bus (Qt's D-Bus module comes with
  # qtbase5-dev); tests start private bus daemons of their own
  dbus-daemon dbus-session-bus-common dbus-bin
  # the desktop's opener for the help pages (xdg-open)
  xdg-utils
  # the tray icon test on a real notification area: a virtual X server, a
  # tray to dock in and a pointer to click with
  xvfb trayer xdotool
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  "${sudo[@]}" apt-get update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
