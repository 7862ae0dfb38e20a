#!/usr/bin/env bash
# The full test build, in three legs:
#   asan  clang with AddressSanitizer and UndefinedBehaviorSanitizer, the
#         libFuzzer targets too; every test but the "long" ones (arguments
#         go to this ctest)
#   tsan  clang with ThreadSanitizer; every test labelled "threads" (the
#         programs that start threads), without a filter
#   gcc   gcc, optimised (RelWithDebInfo) with warnings as errors: every
#         library, program and tool, compiled file by file as shipped, and
#         the tests that need optimised code:
#         the "scale" ones at their full sizes (TAVORIN_OPTIMISED=1) and the
#         "long" ones (exhaustive comparisons with Python, iconv, zlib and the
#         code-page and zone sources: they check results, which optimised
#         code gives in a fraction of the sanitizers' time; the code they
#         drive runs under the sanitizers in the other tests and the fuzz
#         targets). Every other test runs in the asan leg (and the threaded
#         ones again under tsan): a third run of them here would double the
#         leg's cost for little (on two processors the whole run would take
#         close to an hour).
# Every leg builds with warnings as errors and runs its tests inside a
# private network namespace. TAVORIN_LEGS picks legs (all three by default,
# which is what CI runs); each leg's wall and processor times are printed at
# the end.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
build=${BUILD_DIR:-$top/build/test}
jobs=$(nproc)
# A python3 reached through a version manager's shim (a shell script that
# looks up the version on every start) costs about ten times the
# interpreter's own start, and the tests start Python thousands of times:
# the interpreter's own folder goes first on PATH.
if py=$(python3 -c 'import sys; print(sys.executable)' 2>/dev/null) && [ -n "$py" ]; then
  PATH="$(dirname "$py"):$PATH"
  export PATH
fi

# Many tests spend their time waiting on sockets, timers and child
# namespaces: two more tests than processors keep the processors busy (on
# two processors, one more left them 0.9 to 1.2 busy).
test_jobs=$((jobs + 2))
legs=${TAVORIN_LEGS:-asan tsan gcc}

leg_times=()
print_times() {
  ((${#leg_times[@]})) || return 0
  echo "test.sh: per leg, wall time and the processor time its processes used:"
  printf '  %s\n' "${leg_times[@]}"
}
trap 'print_times; rm -f "$cpu_file"' EXIT
# cpu_now: sets cpu to the seconds of processor time (user + system) of
# every finished child. "times" must run in this shell: in a command
# substitution it would count only the subshell's children.
cpu_file=$(mktemp)
cpu_now() {
  times >"$cpu_file"
  cpu=$(awk 'NR == 2 { t = 0; for (i = 1; i <= 2; ++i) { split($i, p, /[ms]/); t += p[1] * 60 + p[2] } printf "%d", t }' "$cpu_file")
}
# timed NAME COMMAND...: runs the command and notes its wall and processor
# times (on a shared machine the processor time says what the leg costs).
timed() {
  local name=$1 start=$SECONDS cpu cpu0
  cpu_now
  cpu0=$cpu
  shift
  local rc=0
  "$@" || rc=$?
  cpu_now
  local s=$((SECONDS - start)) c=$((cpu - cpu0))
  leg_times+=("$(printf '%-12s wall %3d:%02d  cpu %3d:%02d%s' "$name" $((s / 60)) $((s % 60)) $((c / 60)) $((c % 60)) \
    "$([ $rc -eq 0 ] || echo "  (failed, status $rc)")")")
  return $rc
}

# Every test runs inside a private network namespace: tests that load the
# library re-enter one of their own as well, but none can reach the
# machine's real network even if it forgets to.
in_netns() {
  unshare -r -n sh -c 'ip link set lo up && exec "$@"' sh "$@"
}

# Line tables are all the sanitizers need for their reports, and much
# cheaper to build than full debug information; lld links faster than ld.
# Every leg compiles each test program's sources as one unit
# (TAVORIN_TEST_UNITY): the headers they share are read once per program.
# The sanitizer legs compile the libraries, programs and tools in batches
# of files (TAVORIN_UNITY), which takes well under half the time of file by
# file; the gcc leg compiles them file by file, as ./scripts/demo.sh and
# every shipped build do, so a file that builds only with what a neighbour
# in its batch includes fails here and not on a newcomer's machine.
clang_flags=(-DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DTAVORIN_WERROR=ON -DTAVORIN_UNITY=ON)
lld_flags=(-DCMAKE_EXE_LINKER_FLAGS=-fuse-ld=lld -DCMAKE_SHARED_LINKER_FLAGS=-fuse-ld=lld
           -DCMAKE_MODULE_LINKER_FLAGS=-fuse-ld=lld)

asan_configure() {
  cmake -S "$top" -B "$build" -G Ninja "${clang_flags[@]}" "${lld_flags[@]}" \
    -DCMAKE_BUILD_TYPE=Debug -DCMAKE_C_FLAGS_DEBUG=-gline-tables-only \
    -DCMAKE_CXX_FLAGS_DEBUG=-gline-tables-only \
    -DTAVORIN_SANITIZE=ON -DTAVORIN_FUZZ=ON -DTAVORIN_BENCH=OFF -DTAVORIN_LONG_TESTS=OFF -DTAVORIN_TEST_UNITY=ON >/dev/null
}
asan_test() {
  (
    export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
    export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
    export QT_QPA_PLATFORM=offscreen
    cd "$build"
    in_netns ctest --output-on-failure -j "$test_jobs" -LE long "$@"
  )
}

# ThreadSanitizer: only what the "threads" label selects is built (the
# tests_threads target), without the Qt backend and the benchmarks.
tsan=${build}-tsan
tsan_configure() {
  cmake -S "$top" -B "$tsan" -G Ninja "${clang_flags[@]}" "${lld_flags[@]}" \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -gline-tables-only -DNDEBUG" \
    -DTAVORIN_TSAN=ON -DTAVORIN_QT=OFF -DTAVORIN_BENCH=OFF -DTAVORIN_TEST_UNITY=ON >/dev/null
}
tsan_test() {
  (
    export TSAN_OPTIONS=${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1}
    cd "$tsan"
    # These programs mostly wait on sockets, timers and one another (about a
    # third of two processors' time was used at one program per processor).
    in_netns ctest --output-on-failure -j "$((2 * jobs))" -L threads
  )
}

# gcc, optimised: the libraries, the program, the tools and the long and
# scale tests (no fuzzers, no benchmarks: those run from bench/'s scripts in
# a Release build). The libraries, programs and tools are compiled file by
# file (as shipped); the test programs stay in one unit each. The code
# under test is built at -O2; the test programs' own sources at -O1, which
# is most of their compile time saved and leaves the tests' drivers fast
# enough for the scale bounds.
gcc_build=${build}-gcc
gcc_configure() {
  cmake -S "$top" -B "$gcc_build" -G Ninja -DCMAKE_C_COMPILER=gcc -DCMAKE_CXX_COMPILER=g++ -DTAVORIN_UNITY=OFF \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_C_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" \
    -DCMAKE_CXX_FLAGS_RELWITHDEBINFO="-O2 -g1 -DNDEBUG" -DTAVORIN_WERROR=ON -DTAVORIN_FUZZ=OFF -DTAVORIN_BENCH=OFF -DTAVORIN_LONG_TESTS=ON \
    -DTAVORIN_ALL_TEST_PROGRAMS=OFF -DTAVORIN_TEST_UNITY=ON -DTAVORIN_TEST_PROGRAM_FLAGS=-O1 >/dev/null
}
gcc_test() {
  (
    export TAVORIN_OPTIMISED=1
    export QT_QPA_PLATFORM=offscreen
    cd "$gcc_build"
    in_netns ctest --output-on-failure -j "$test_jobs" -L '^(long|scale)$'
  )
}

asan_build() { asan_configure && cmake --build "$build" -j "$jobs"; }
tsan_build() { tsan_configure && cmake --build "$tsan" -j "$jobs" --target tests_threads; }
gcc_build_all() { gcc_configure && cmake --build "$gcc_build" -j "$jobs"; }

timed setup "$top/scripts/setup.sh"
for leg in $legs; do
  case $leg in
    asan)
      timed "asan build" asan_build
      timed "asan tests" asan_test "$@"
      ;;
    tsan)
      timed "tsan build" tsan_build
      timed "tsan tests" tsan_test
      ;;
    gcc)
      timed "gcc build" gcc_build_all
      timed "gcc tests" gcc_test
      ;;
    *) echo "test.sh: unknown leg '$leg' (asan, tsan, gcc)" >&2; exit 2 ;;
  esac
done
