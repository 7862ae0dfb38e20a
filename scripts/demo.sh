#!/usr/bin/env bash
# The main job: build the release tree and run Mirevale in a private network
# namespace against simulated endpoints. Arguments go to scripts/mirevale-netns.sh
# (e.g. --headless, --endpoints N).
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build/release}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_TESTS=OFF -DTAVORIN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
# Mirevale against three simulated endpoints, in a private network namespace
# it creates (veth pairs into child namespaces); a Qt window with a display,
# else a headless run that prints the endpoints it found.
exec "$top/scripts/mirevale-netns.sh" "$build/bin" "$@"
