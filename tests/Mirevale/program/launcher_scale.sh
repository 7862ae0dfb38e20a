#!/bin/sh
# The main job's launcher at scale: N simulated endpoints, each in a child
# namespace of its own; Mirevale, headless, must list every one of them,
# each at its own address.
#   launcher_scale.sh SOURCE_DIR BIN_DIR N OUT
set -eu
src=$1 bin=$2 n=$3 out=$4
env -u DISPLAY -u WAYLAND_DISPLAY "$src/scripts/mirevale-netns.sh" "$bin" --headless --endpoints "$n" >"$out" 2>&1 || {
  cat "$out"
  exit 1
}
rows=$(grep -c '^  "' "$out" || true)
if [ "$rows" != "$n" ]; then
  echo "launcher_scale: $rows of $n endpoints listed" >&2
  cat "$out" >&2
  exit 1
fi
k=1
while [ "$k" -le "$n" ]; do
  grep -q "| \"10\.77\.$k\.2\"\$" "$out" || { echo "launcher_scale: 10.77.$k.2 not listed" >&2; cat "$out" >&2; exit 1; }
  k=$((k + 1))
done
echo "launcher_scale: all $n endpoints listed"
