#!/usr/bin/env bash
# Runs Mirevale against simulated endpoints inside a private network
# namespace: nothing it sends can reach the machine's real network.
#
#   scripts/mirevale-netns.sh BIN_DIR [--headless] [--endpoints N] [--wait MS]
#                                      [--keep-settings] [-- MIREVALE_ARGS...]
#
# BIN_DIR holds Mirevale, libTarnbridge.so and endpoint-sim (a build tree's
# bin folder). The script re-runs itself under `unshare -r -n` (a new user
# and network namespace; no root needed), brings up `lo`, and puts each
# simulated endpoint (1 to 250, default 3) in a child network namespace of
# its own behind a veth pair: this side 10.77.k.1/24, the endpoint
# 10.77.k.2/24. Mirevale then sees one adapter per endpoint and discovers
# them as it would on a site.
#
# With a display (DISPLAY or WAYLAND_DISPLAY set) and without --headless the
# Qt window opens; close it to end. Otherwise Mirevale runs headless: it
# waits until all N endpoints are listed, --wait ms at most (default 60000;
# it ends with status 3 and says so when fewer came), prints the list it
# found and ends. Given your own script (-- --ui-script FILE, and
# --ui-dump REPORT to keep the report), Mirevale follows it instead, and
# the list printed is that of the script's last "dump" step.
#
# Settings and the tracking file go to a temporary folder unless
# --keep-settings is given (then the user's own settings are used).
set -euo pipefail

marker=MIREVALE_NETNS_LAB
usage() { sed -n '2,24p' "$0" | sed 's/^# \{0,1\}//'; exit 2; }

[ $# -ge 1 ] || usage
bin=$(cd "$1" && pwd)
shift

if [ -z "${!marker:-}" ]; then
  command -v unshare >/dev/null || { echo "mirevale-netns: unshare (util-linux) is needed" >&2; exit 1; }
  export "$marker"=1
  exec unshare -r -n "$0" "$bin" "$@"
fi

headless=0
count=3
wait_ms=60000
keep=0
extra=()
while [ $# -gt 0 ]; do
  case "$1" in
    --headless) headless=1 ;;
    --endpoints) count=$2; shift ;;
    --wait) wait_ms=$2; shift ;;
    --keep-settings) keep=1 ;;
    --) shift; extra=("$@"); break ;;
    *) usage ;;
  esac
  shift
done
case "$count" in
  '' | *[!0-9]*) echo "mirevale-netns: --endpoints takes a number from 1 to 250" >&2; exit 2 ;;
esac
[ "$count" -ge 1 ] && [ "$count" -le 250 ] || { echo "mirevale-netns: 1 to 250 endpoints" >&2; exit 2; }

# Inside the private namespace: refuse to go on if anything but the
# loopback interface is here (the namespace would not be private).
ip link set lo up
others=$(ip -o link show | awk -F': ' '{print $2}' | sed 's/@.*//' | grep -vx lo || true)
if [ -n "$others" ]; then
  echo "mirevale-netns: not in a private network namespace (found: $others)" >&2
  exit 3
fi

work=$(mktemp -d /tmp/mirevale-netns.XXXXXX)
pids=()
holders=()
cleanup() {
  for p in "${pids[@]}" "${holders[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

if [ "$keep" = 0 ]; then
  export XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state"
fi
# The bus's service file a start writes always goes to the scratch folder:
# a registered service must never start the program outside this namespace.
export XDG_DATA_HOME="$work/data"

names=("Front Door" "Lobby" "Loading Dock" "Parking Gate" "Reception" "Stairwell B" "Roof Access" "Garden")
versions=("8.0" "6.0" "7.1" "5.3" "8.0" "6.0" "7.1" "8.0")
python=$(command -v python3)
# Endpoint k: the names and versions above in turn; past the eighth, the
# name carries the round ("Lobby 2").
name_of() {
  local i=$(( ($1 - 1) % 8 )) round=$(( ($1 - 1) / 8 + 1 ))
  if [ "$round" = 1 ]; then echo "${names[$i]}"; else echo "${names[$i]} $round"; fi
}

for k in $(seq 1 "$count"); do
  # A process holding the child namespace; the endpoint runs inside it.
  unshare -n sleep 100000 &
  holder=$!
  holders+=("$holder")
  # (A minute at most: a loaded machine may be slow to start it.)
  for _ in $(seq 1 6000); do
    [ "$(readlink /proc/$holder/ns/net)" != "$(readlink /proc/$$/ns/net)" ] && break
    sleep 0.01
  done
  [ "$(readlink /proc/$holder/ns/net)" != "$(readlink /proc/$$/ns/net)" ] ||
    { echo "mirevale-netns: the namespace of endpoint $k did not come up" >&2; exit 1; }
  here="mvl${k}h" there="mvl${k}c"
  ip link add "$here" type veth peer name "$there"
  ip link set "$there" netns "$holder"
  ip addr add "10.77.$k.1/24" dev "$here"
  ip link set "$here" up
  nsenter -t "$holder" -n ip link set lo up
  nsenter -t "$holder" -n ip addr add "10.77.$k.2/24" dev "$there"
  nsenter -t "$holder" -n ip link set "$there" up
  mac=$(printf '%s:54:42:00:10:%02x' "$([ $((k % 2)) = 1 ] && echo 02 || echo 0a)" "$k")
  nsenter -t "$holder" -n "$python" "$bin/endpoint-sim" --address "10.77.$k.2" --mac "$mac" \
    --name "$(name_of "$k")" --version "${versions[$(( (k - 1) % 8 ))]}" \
    --lifetime 86400 --log "$work/endpoint-$k.log" &
  pids+=("$!")
done
for k in $(seq 1 "$count"); do
  # (Two minutes at most: Python starts slowly on a loaded machine.)
  for _ in $(seq 1 6000); do
    grep -q READY "$work/endpoint-$k.log" 2>/dev/null && break
    sleep 0.02
  done
  grep -q READY "$work/endpoint-$k.log" || { echo "mirevale-netns: endpoint $k did not start" >&2; exit 1; }
done
if [ "$count" = 1 ]; then
  echo "mirevale-netns: 1 simulated endpoint on 10.77.1.2, private network namespace"
else
  echo "mirevale-netns: $count simulated endpoints on 10.77.1.2 to 10.77.$count.2, private network namespace"
fi

# Mirevale runs in the background so that an interrupt ends it with the
# endpoints.
run_mirevale() {
  "$@" &
  pids=("$!" "${pids[@]}")
  local st=0
  wait "$!" || st=$?
  return "$st"
}

if [ "$headless" = 0 ] && { [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; }; then
  status=0
  run_mirevale "$bin/Mirevale" "${extra[@]}" || status=$?
  exit "$status"
fi

# The caller's own --ui-script and --ui-dump, when given, are used instead
# of the launcher's (Mirevale takes the last of each, and the launcher reads
# the report it wrote).
caller_script='' caller_dump=''
for ((i = 0; i < ${#extra[@]}; ++i)); do
  case "${extra[$i]}" in
    --ui-script) caller_script=${extra[$((i + 1))]:-} ;;
    --ui-script=*) caller_script=${extra[$i]#--ui-script=} ;;
    --ui-dump) caller_dump=${extra[$((i + 1))]:-} ;;
    --ui-dump=*) caller_dump=${extra[$i]#--ui-dump=} ;;
  esac
done
own=()
if [ -z "$caller_script" ]; then
  printf 'waitrows 1000 %s %s\ndump "endpoints"\nclick 1\n' "$count" "$wait_ms" > "$work/script.txt"
  own+=(--ui-script "$work/script.txt")
fi
report=$caller_dump
if [ -z "$report" ]; then
  report=$work/report.txt
  own+=(--ui-dump "$report")
fi
touch "$work/started"
status=0
run_mirevale "$bin/Mirevale" --ui=headless "${own[@]}" "${extra[@]}" 2>"$work/stderr.txt" || status=$?
if [ ! -f "$report" ] || [ "$work/started" -nt "$report" ]; then
  echo "mirevale-netns: Mirevale wrote no report ($report)" >&2
else
  # The endpoints listed in the report's last window dump.
  last=$(awk '/^--- dump/ { n = 0 } { kept[++n] = $0 } END { for (i = 1; i <= n; ++i) print kept[i] }' "$report")
  # "--- dump LABEL (line N)": the script's line of that dump.
  dumped=$(printf '%s\n' "$last" | sed -n -E '1s/^--- dump.*\(line ([0-9]+)\)$/\1/p')
  if [ -z "$caller_script" ]; then
    echo "Endpoints found (Location Name | Device ID | Address):"
  elif [ -n "$dumped" ]; then
    echo "Endpoints in the dump of script line $dumped (Location Name | Device ID | Address):"
  fi
  if [ -z "$caller_script" ] || [ -n "$dumped" ]; then
    rows=$(printf '%s\n' "$last" | grep -E '^    row [0-9]+' | sed -E 's/^    row [0-9]+[^:]*: //' || true)
    if [ -n "$rows" ]; then
      printf '%s\n' "$rows" | sed 's/^/  /'
    else
      echo "  (none)"
    fi
  else
    echo "The script dumped no window, so there is no list of endpoints to show."
  fi
  boxes=$(sed -n '/^message boxes:/,/^errors:/p' "$report" | grep -vE '^(message boxes|errors):' || true)
  [ -z "$boxes" ] || printf 'Message boxes:\n%s\n' "$boxes"
  [ -z "$caller_dump" ] || echo "Mirevale's report is in $caller_dump"
fi
[ "$status" = 0 ] || { echo "mirevale-netns: Mirevale ended with status $status" >&2; cat "$work/stderr.txt" >&2; }
exit "$status"
