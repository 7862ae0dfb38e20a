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
  # tray to dock in and a pointer to click with; a window manager to frame
  # the main window on a small screen
  xvfb trayer xdotool openbox
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

# The package manager may be busy when this runs: a fresh machine often starts
# its daily package update right after boot, and two setups may run at once.
# apt-get's own DPkg::Lock::Timeout waits for dpkg's locks and the download
# cache during an install, but not for the lists lock that `apt-get update`
# takes (it fails at once with "Could not get lock"), so every call is
# retried here while another program holds a lock, for up to ten minutes in
# all (TAVORIN_APT_LOCK_WAIT seconds), and then fails naming the holder.
lock_wait=${TAVORIN_APT_LOCK_WAIT:-600}
lock_deadline=$((SECONDS + lock_wait))
lock_said=0
apt_get() {
  local err rc left
  err=$(mktemp)
  while :; do
    left=$((lock_deadline - SECONDS))
    ((left > 0)) || left=0
    rc=0
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get -o "DPkg::Lock::Timeout=$left" "$@" 2>"$err" || rc=$?
    if ((rc == 0)) || ! grep -q 'Could not get lock' "$err"; then
      cat "$err" >&2
      rm -f "$err"
      return "$rc"
    fi
    if ((SECONDS >= lock_deadline)); then
      echo "setup: the package manager was still busy after ${lock_wait} s of waiting; apt-get said:" >&2
      cat "$err" >&2
      echo "setup: let that program finish (or stop it), then run this again" >&2
      rm -f "$err"
      return "$rc"
    fi
    if ((!lock_said)); then
      lock_said=1
      echo "setup: waiting for the package manager, which another program is using" \
        "($(grep -o 'held by process.*' "$err" | head -n 1 || echo 'lock held')); up to ${lock_wait} s" >&2
    fi
    sleep $((lock_wait < 60 ? 1 : 5))
  done
}

if ((${#missing[@]})); then
  echo "setup: installing ${missing[*]}"
  sudo=()
  [ "$(id -u)" -eq 0 ] || sudo=(sudo)
  apt_get update -qq
  apt_get install -y -qq --no-install-recommends "${missing[@]}"
  ((!lock_said)) || echo "setup: the package manager was free again; packages installed"
fi
