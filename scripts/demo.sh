#!/usr/bin/env bash
# The main job: build the release tree and run it in a private network namespace.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
"$top/scripts/setup.sh"
build=${BUILD_DIR:-$top/build/release}
cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_TESTS=OFF -DTAVORIN_BENCH=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"
# The library's session lifecycle, in a network namespace of its own.
exec unshare -r -n "$build/bin/tarnbridge-demo"
