#!/bin/sh
# The main job's launcher given the caller's own script and report:
# - a script whose first step fails ends with status 3, writes nothing to
#   the endpoints it would have renamed (no dump, no new name anywhere in
#   the report) and the launcher says so without noise;
# - a script that dumps the list gets the endpoints of its last dump listed
#   from the caller's report, as the launcher lists its own run.
#   launcher_own_script.sh SOURCE_DIR BIN_DIR WORK_DIR
set -eu
src=$1 bin=$2 work=$3
rm -rf "$work"
mkdir -p "$work"
fail() {
  echo "launcher_own_script: $1" >&2
  for f in "$work"/*; do
    echo "--- $f" >&2
    cat "$f" >&2
  done
  exit 1
}
launch() {
  env -u DISPLAY -u WAYLAND_DISPLAY "$src/scripts/mirevale-netns.sh" "$bin" --headless -- "$@"
}

cat >"$work/stops.txt" <<'SCRIPT'
waitrows 1000 50 2000
row 1000 0
settext 132/1006 "Wrong Gate"
answer YES "Save modified record?"
click 1004
waittext 1000 "Wrong Gate" 5000
dump "after"
click 1
SCRIPT
status=0
launch --ui-script "$work/stops.txt" --ui-dump "$work/stops-report.txt" >"$work/stops.out" 2>"$work/stops.err" ||
  status=$?
[ "$status" = 3 ] || fail "a failed first step ended with status $status, not 3"
grep -q 'script line 1: waitrows 1000: 50 row(s) awaited for 2000 ms' "$work/stops-report.txt" ||
  fail "the report does not name the failed line"
grep -q 'the 7 step(s) after it did not run' "$work/stops-report.txt" || fail "the report does not say the rest did not run"
! grep -q 'Wrong Gate' "$work/stops-report.txt" || fail "the new name reached the report"
! grep -qiE 'grep:|no such file|\(none\)' "$work/stops.out" "$work/stops.err" || fail "noise in the launcher's output"
grep -q "^The script dumped no window" "$work/stops.out" || fail "the launcher does not say why it lists nothing"
grep -q "^Mirevale's report is in $work/stops-report.txt\$" "$work/stops.out" || fail "the launcher does not name the report"

cat >"$work/lists.txt" <<'SCRIPT'
waitrows 1000 3 60000
dump "found"
click 1
SCRIPT
launch --ui-script "$work/lists.txt" --ui-dump "$work/lists-report.txt" >"$work/lists.out" 2>"$work/lists.err" ||
  fail "the listing script failed"
grep -q '^Endpoints in the dump of script line 2 (Location Name | Device ID | Address):$' "$work/lists.out" ||
  fail "no heading for the listed endpoints"
sed 1d "$src/tests/Mirevale/program/launcher.expected" >"$work/lists.expected"
grep '^  "' "$work/lists.out" | diff -u "$work/lists.expected" - >"$work/lists.diff" ||
  fail "the endpoints listed differ from the launcher's own run"
[ ! -s "$work/lists.err" ] || fail "the listing run wrote to standard error"
echo "launcher_own_script: passed"
