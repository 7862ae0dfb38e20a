#!/usr/bin/env bash
# The main job: build the release tree and run Mirevale in a private network
# namespace against simulated endpoints. Arguments go to scripts/mirevale-netns.sh
# (e.g. --headless, --endpoints N with N up to 250).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build/release}
mkdir -p "$build"
log="$build/build.log"
# The build's own progress goes to its log; the terminal gets the result.
echo "demo: building Mirevale and Tarnbridge in $build (progress in $log)"
if ! {
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_TESTS=OFF -DTAVORIN_BENCH=OFF &&
    cmake --build "$build" -j "$(nproc)"
} >"$log" 2>&1; then
  echo "demo: the build failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "demo: built; starting the simulated endpoints and Mirevale"
# Mirevale against three simulated endpoints, in a private network namespace
# it creates (veth pairs into child namespaces); a Qt window with a display,
# else a headless run that prints the endpoints it found.
exec "$top/scripts/mirevale-netns.sh" "$build/bin" "$@"
