#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer
# (clang, so the libFuzzer targets build too) and runs every test.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"

build=${BUILD_DIR:-$top/build/test}
jobs=$(nproc)
cmake -S "$top" -B "$build" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ \
  -DCMAKE_BUILD_TYPE=Debug -DTAVORIN_SANITIZE=ON -DTAVORIN_FUZZ=ON >/dev/null
cmake --build "$build" -j "$jobs"

# The concurrency tests again under ThreadSanitizer, in a build of their own.
tsan=${build}-tsan
tsan_targets=(platform_tests complib_digest_tests complib_codepage_tests)
tsan_filter='CriticalSection.*:StopSignal.*:Event.*:RwLock.*:Thread.*:PeriodicTimer.*:Crc32Table.*:CodePageTables.ThreadsShareTablesBuiltOncePerCycle'
cmake -S "$top" -B "$tsan" -G Ninja \
  -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DTAVORIN_TSAN=ON -DTAVORIN_QT=OFF -DTAVORIN_BENCH=OFF >/dev/null
cmake --build "$tsan" -j "$jobs" --target "${tsan_targets[@]}"
for t in "${tsan_targets[@]}"; do
  echo "ThreadSanitizer: $t"
  TSAN_OPTIONS=halt_on_error=1 "$tsan/bin/$t" --gtest_filter="$tsan_filter" --gtest_brief=1
done

export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=1:strict_string_checks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
export QT_QPA_PLATFORM=offscreen
cd "$build"
# Every test runs inside a private network namespace: tests that load the
# library re-enter one of their own as well, but none can reach the
# machine's real network even if it forgets to.
exec unshare -r -n sh -c 'ip link set lo up && exec ctest --output-on-failure -j "$0" "$@"' "$jobs" "$@"
