#!/usr/bin/env bash
# scripts/setup.sh and scripts/demo.sh with stand-ins on PATH: dpkg-query
# reports one package missing, apt-get answers as the real one does while
# another program holds its lists lock, and cmake prints a build's steps.
set -uo pipefail
top=$1
work=$2
rm -rf "$work"
mkdir -p "$work/bin"
fails=0
fail() { echo "FAIL: $*"; fails=$((fails + 1)); }

cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
# Every package is installed but xdotool.
for a; do last=$a; done
[ "$last" = xdotool ] && exit 1
printf 'install ok installed'
SH
cat >"$work/bin/sudo" <<'SH'
#!/bin/sh
exec "$@"
SH
# apt-get: refuses with the lists lock held until LOCKED_CALLS calls have
# been made (-1: always), as apt-get update does; FAIL_OTHER fails
# otherwise. Every call is logged.
cat >"$work/bin/apt-get" <<'SH'
#!/bin/sh
echo "apt-get $*" >>"$APT_LOG"
n=$(grep -c . "$APT_LOG")
if [ "$LOCKED_CALLS" -lt 0 ] || [ "$n" -le "$LOCKED_CALLS" ]; then
  echo "E: Could not get lock /var/lib/apt/lists/lock. It is held by process 4242 (apt-get)" >&2
  echo "E: Unable to lock directory /var/lib/apt/lists/" >&2
  exit 100
fi
if [ -n "${FAIL_OTHER:-}" ]; then
  echo "E: Unable to locate package xdotool" >&2
  exit 100
fi
exit 0
SH
chmod +x "$work/bin/"*
export PATH="$work/bin:$PATH" APT_LOG="$work/apt.log"

run_setup() { # LOCKED_CALLS WAIT [FAIL_OTHER]
  : >"$APT_LOG"
  LOCKED_CALLS=$1 TAVORIN_APT_LOCK_WAIT=$2 FAIL_OTHER=${3:-} "$top/scripts/setup.sh" >"$work/setup.out" 2>&1
}

# 1. The lock is held for the first two calls: setup says it waits, names the
# holder, and then installs what is missing.
run_setup 2 30
rc=$?
[ $rc -eq 0 ] || fail "setup with a lock released: status $rc"
grep -q 'waiting for the package manager.*held by process 4242 (apt-get)' "$work/setup.out" ||
  fail "setup did not say it waits, naming the holder"
grep -q 'install .*xdotool' "$APT_LOG" || fail "the missing package was not installed after the wait"
grep -q 'DPkg::Lock::Timeout=' "$APT_LOG" || fail "apt-get was not told to wait for dpkg's locks"
[ "$(grep -c 'waiting for the package manager' "$work/setup.out")" -eq 1 ] || fail "the wait was announced more than once"
cat "$work/setup.out"

# 2. The lock is never released: setup gives up after its limit, says what
# holds the lock, installs nothing and fails.
run_setup -1 2
rc=$?
[ $rc -ne 0 ] || fail "setup with the lock held throughout succeeded"
grep -q 'still busy after 2 s' "$work/setup.out" || fail "setup did not say it gave up waiting"
grep -q 'held by process 4242 (apt-get)' "$work/setup.out" || fail "the give-up message does not name the holder"
grep -q 'install' "$APT_LOG" && fail "setup installed although the update never ran"
cat "$work/setup.out"

# 3. Any other failure ends setup at once, with apt-get's own words.
run_setup 0 30 other
rc=$?
[ $rc -ne 0 ] || fail "setup with a failing apt-get succeeded"
grep -q 'Unable to locate package xdotool' "$work/setup.out" || fail "apt-get's error was not shown"
[ "$(grep -c . "$APT_LOG")" -eq 1 ] || fail "a failure that is not a lock was retried"
grep -q 'waiting' "$work/setup.out" && fail "a failure that is not a lock was taken for one"

# The demo's build, with cmake standing in (setup finds everything installed).
cat >"$work/bin/dpkg-query" <<'SH'
#!/bin/sh
printf 'install ok installed'
SH
cat >"$work/bin/cmake" <<'SH'
#!/bin/sh
case "$*" in
  *--build*)
    i=1
    while [ $i -le 20 ]; do
      echo "[$i/20] Building CXX object Tarnbridge/CMakeFiles/tarnbridge_objects.dir/src/part/file_$i.cpp.o"
      i=$((i + 1))
    done
    [ -z "${FAIL_BUILD:-}" ] || { echo "file_20.cpp:1:1: error: the last words of the build"; exit 1; }
    ;;
  *) echo "-- Configuring done"; echo "-- Generating done" ;;
esac
SH
chmod +x "$work/bin/cmake"

# 4. Not on a terminal: a plain line at the first step and at each tenth of
# the way, the whole output in build.log.
FAIL_BUILD=1 BUILD_DIR="$work/demo" "$top/scripts/demo.sh" </dev/null >"$work/demo.out" 2>&1
rc=$?
[ $rc -eq 1 ] || fail "a failed demo build ended with status $rc"
grep -q 'demo: configured, compiling' "$work/demo.out" || fail "the demo did not say it compiles"
steps=$(grep -c '^demo: building, [0-9]* of 20 steps' "$work/demo.out")
[ "$steps" -eq 11 ] || fail "the demo printed $steps progress lines for 20 steps, not the first and one per tenth"
grep -q '^demo: building, 20 of 20 steps (100%)' "$work/demo.out" || fail "the last step was not shown"
grep -q 'the last words of the build' "$work/demo.out" || fail "a failed build did not print the end of its log"
grep -q '\[7/20\]' "$work/demo/build.log" || fail "build.log does not hold the whole output"
cat "$work/demo.out"

# 5. On a terminal: one line updated in place, naming the file compiled.
if command -v script >/dev/null; then
  FAIL_BUILD=1 BUILD_DIR="$work/demo" script -qec "stty cols 100; '$top/scripts/demo.sh'" /dev/null </dev/null >"$work/demo-tty.out" 2>&1
  grep -q $'\r\033\\[Kdemo: \\[13/20\\]  65% Tarnbridge/src/part/file_13.cpp' "$work/demo-tty.out" ||
    fail "on a terminal the progress line does not update in place with the file compiled"
  grep -q '^demo: building, ' "$work/demo-tty.out" && fail "on a terminal the plain progress lines were printed"
fi

[ $fails -eq 0 ] && echo "all passed"
exit $((fails > 0))
