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
# The whole build output goes to its log. The terminal gets its progress: on a
# terminal one line that updates in place (step, percentage and the file being
# compiled), otherwise a plain line at every tenth of the way; a failed build
# prints the end of the log.
echo "demo: building Mirevale and Tarnbridge in $build (the whole output in $log)"
show_progress() {
  local tty=0 cols=80
  if [ -t 1 ]; then
    tty=1
    cols=$(tput cols 2>/dev/null || echo 80)
  fi
  awk -v tty="$tty" -v cols="$cols" '
    function shorten(t, room) { return length(t) <= room ? t : "..." substr(t, length(t) - room + 4) }
    /^\[[0-9]+\/[0-9]+\] / {
      split(substr($1, 2, length($1) - 2), n, "/")
      step = n[1] + 0; total = n[2] + 0
      pct = total ? int(step * 100 / total) : 0
      what = $0; sub(/^\[[^]]*\] /, "", what)
      sub(/^Building (CXX|C) object /, "", what)
      sub(/CMakeFiles\/[^\/]*\.dir\//, "", what)
      sub(/\.o$/, "", what)
      if (tty) {
        head = sprintf("demo: [%d/%d] %3d%% ", step, total, pct)
        printf "\r\033[K%s%s", head, shorten(what, cols - length(head) - 1)
        fflush()
      } else if (pct >= next_pct || step == total) {
        printf "demo: building, %d of %d steps (%d%%)\n", step, total, pct
        fflush()
        next_pct = pct - pct % 10 + 10
      }
      next
    }
    !configured && /^-- Configuring done/ { configured = 1; if (!tty) { print "demo: configured, compiling"; fflush() } }
    END { if (tty) printf "\r\033[K" }
  '
}
build_rc=0
{
  cmake -S "$top" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DTAVORIN_TESTS=OFF -DTAVORIN_BENCH=OFF &&
    cmake --build "$build" -j "$(nproc)"
} 2>&1 | tee "$log" | show_progress || build_rc=$?
if ((build_rc != 0)); then
  echo "demo: the build failed; the end of $log:" >&2
  tail -n 40 "$log" >&2
  exit 1
fi
echo "demo: built; starting the simulated endpoints and Mirevale"
# Mirevale against three simulated endpoints, in a private network namespace
# it creates (veth pairs into child namespaces); a Qt window with a display,
# else a headless run that prints the endpoints it found.
exec "$top/scripts/mirevale-netns.sh" "$build/bin" "$@"
