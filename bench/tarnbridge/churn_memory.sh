#!/usr/bin/env bash
# Memory under connection churn: the resident memory of a process running
# the library while 38 simulated endpoints (one endpoint-swarm process, in a
# child network namespace) keep connecting and dropping: a quarter log in
# and drop 1 s later, a quarter drop 50 ms into the handshake, a quarter
# fail the digest login, a quarter send 64 KiB of random bytes and drop;
# each connects again 0.3 s after its connection ended. Prints the memory
# every 5 s and a summary line with the plateau (the median of the second
# half); the records of ended connections wait about a minute for the
# collector, so runs shorter than about 90 s do not reach the plateau.
#
#   bench/tarnbridge/churn_memory.sh BIN_DIR [SECONDS] [N]
#
# BIN_DIR holds scale_bench, endpoint-swarm and libTarnbridge.so (an
# optimised build). Defaults: 120 s, N = 38.
set -euo pipefail
bin=$(cd "${1:?usage: churn_memory.sh BIN_DIR [SECONDS] [N]}" && pwd)
seconds=${2:-120}
count=${3:-38}
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SWARM_INSIDE:-}" ]; then
  exec env SWARM_INSIDE=1 unshare -r -n "$0" "$bin" "$seconds" "$count"
fi
. "$here/swarm_netns.sh"
status=$(mktemp)
trap 'swarm_netns_down; rm -f "$status"' EXIT
swarm_netns_up "$count"
"$bin/scale_bench" churn --count "$count" --seconds "$seconds" --every 5 &
bench=$!
sleep 0.5
swarm_start "$count" "$status" --tcp 10.78.0.1:3000 --churn
wait "$bench" || echo "churn: measurement failed" >&2
swarm_stop
grep ENDED "$status" | tail -1 | sed 's/^/swarm: connections /'
