#!/usr/bin/env bash
# Discovery at scale: N endpoints (one process answering for N addresses)
# behind one adapter; the time until one ZuFindIntercom has every endpoint
# reported by EVENT_IMIN, side by side with a plain poll-driven UDP
# receiver doing the same exchange in the same namespace.
#
#   bench/tarnbridge/discovery_scale.sh BIN_DIR [RUNS] [N...]
#
# BIN_DIR holds scale_bench, endpoint-swarm and libTarnbridge.so (an
# optimised build, e.g. build/release/bin). Defaults: 7 runs, N = 100 500
# 1000. Everything runs inside a private network namespace.
#
# Each N is measured twice: with the answers arriving as fast as a gigabit
# link carries them (what a site's adapter receives), and with the swarm
# sending as fast as the kernel takes them ("unpaced"), which a virtual
# link delivers faster than any wire, in clumps of hundreds handed over by
# the kernel's softirq thread (LINKS="1000 0" by default, in Mbit/s).
set -euo pipefail
bin=$(cd "${1:?usage: discovery_scale.sh BIN_DIR [RUNS] [N...]}" && pwd)
runs=${2:-7}
shift $(($# < 2 ? $# : 2))
counts=("${@:-100 500 1000}")
[ $# -eq 0 ] && counts=(100 500 1000)
here=$(cd "$(dirname "$0")" && pwd)
if [ -z "${SWARM_INSIDE:-}" ]; then
  exec env SWARM_INSIDE=1 unshare -r -n "$0" "$bin" "$runs" "${counts[@]}"
fi
. "$here/swarm_netns.sh"
status=$(mktemp)
trap 'swarm_netns_down; rm -f "$status"' EXIT
max=0
for n in "${counts[@]}"; do ((n > max)) && max=$n; done
swarm_netns_up "$max"
links=(${LINKS:-1000 0})
for link in "${links[@]}"; do
  for n in "${counts[@]}"; do
    swarm_start "$n" "$status" --udp --link-mbps "$link"
    "$bin/scale_bench" discovery --adapter 10.78.0.1 --count "$n" --runs "$runs" | tee /dev/stderr |
      grep '^summary' | sed "s/^summary /summary link=$link /" >>"$status.sum" || true
    swarm_stop
  done
done
echo
printf '| link Mbit/s | N | runs | library: all found | library: fewest found | library median ms | plain: all found | plain: fewest found | plain median ms | ratio | second find: all found | second find median ms | ratio |\n'
printf '|---|---|---|---|---|---|---|---|---|---|---|---|---|\n'
while read -r line; do
  get() { sed -n "s/.* $1=\([^ ]*\).*/\1/p" <<<"$line"; }
  link=$(get link)
  [ "$link" = 0 ] && link=unpaced
  printf '| %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s | %s |\n' "$link" \
    "$(get N)" "$(get runs)" "$(get library_all_found)" \
    "$(get library_min_found)" "$(get library_median_ms)" "$(get plain_all_found)" "$(get plain_min_found)" \
    "$(get plain_median_ms)" "$(get ratio)" "$(get repeat_all_found)" "$(get repeat_median_ms)" "$(get repeat_ratio)"
done <"$status.sum"
rm -f "$status.sum"
