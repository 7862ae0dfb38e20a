# Sourced by the scale scripts, inside `unshare -r -n`: a child namespace
# behind a veth pair, the library's side 10.78.0.1/16 here, N endpoint
# addresses from 10.78.1.0 on the child's side.
swarm_netns_up() {
  local count=$1
  ip link set lo up
  unshare -n sleep 100000 &
  swarm_holder=$!
  for _ in $(seq 50); do
    [ "$(readlink /proc/$swarm_holder/ns/net)" != "$(readlink /proc/self/ns/net)" ] && break
    sleep 0.02
  done
  ip link add tbs0 type veth peer name tbs1 netns "$swarm_holder"
  ip addr add 10.78.0.1/16 dev tbs0
  ip link set tbs0 up
  {
    echo "link set lo up"
    echo "link set tbs1 up"
    for ((k = 0; k < count; k++)); do
      echo "addr add 10.78.$((1 + k / 256)).$((k % 256))/16 dev tbs1"
    done
  } | nsenter -t "$swarm_holder" -n ip -batch -
}

# Starts the swarm in the child namespace (extra arguments are passed on).
swarm_start() {
  local count=$1 status=$2
  shift 2
  rm -f "$status"
  nsenter -t "$swarm_holder" -n "$bin/endpoint-swarm" --first 10.78.1.0 --count "$count" --dev tbs1 \
    --status "$status" "$@" &
  swarm_pid=$!
  for _ in $(seq 500); do
    grep -q READY "$status" 2>/dev/null && return 0
    sleep 0.01
  done
  echo "the endpoint swarm did not start" >&2
  return 1
}

swarm_stop() {
  [ -n "${swarm_pid:-}" ] && kill "$swarm_pid" 2>/dev/null && wait "$swarm_pid" 2>/dev/null
  swarm_pid=
}

swarm_netns_down() {
  swarm_stop
  [ -n "${swarm_holder:-}" ] && kill "$swarm_holder" 2>/dev/null
  wait 2>/dev/null
}
