#!/usr/bin/env bash
# Idle cost: CPU seconds per minute of a process running the library with
# 0, 50 and 500 idle connected endpoints (one swarm process connecting
# from 500 addresses), inside a private network namespace.
#
#   bench/tarnbridge/idle_cost.sh BIN_DIR [SECONDS] [N...]
#
# BIN_DIR holds scale_bench, endpoint-swarm and libTarnbridge.so (an
# optimised build). Defaults: 30 s per measurement, N = 0 50 500.
set -euo pipefail
bin=$(cd "${1:?usage: idle_cost.sh BIN_DIR [SECONDS] [N...]}" && pwd)
seconds=${2:-30}
shift $(($# < 2 ? $# : 2))
counts=("$@")
[ $# -eq 0 ] && counts=(0 50 500)
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SWARM_INSIDE:-}" ]; then
  exec env SWARM_INSIDE=1 unshare -r -n "$0" "$bin" "$seconds" "${counts[@]}"
fi
. "$here/swarm_netns.sh"
status=$(mktemp)
trap 'swarm_netns_down; rm -f "$status"' EXIT
max=1
for n in "${counts[@]}"; do ((n > max)) && max=$n; done
swarm_netns_up "$max"
for n in "${counts[@]}"; do
  "$bin/scale_bench" idle --count "$n" --seconds "$seconds" --status "$status" &
  bench=$!
  sleep 0.5
  if ((n > 0)); then swarm_start "$n" "$status" --tcp 10.78.0.1:3000; fi
  wait "$bench" || echo "N=$n: measurement failed" >&2
  swarm_stop
done
