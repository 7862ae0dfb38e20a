#!/bin/sh
# Runs the automation example of the help page command-line.html as a new
# user would: the steps file it names, the commands as written, Mirevale on
# the PATH. A private network namespace of its own, scratch folders for
# everything the program writes, and dbus-run-session's own bus.
# check_automation_example.sh HELP_PAGE PROGRAM_FOLDER
set -eu
page=$1
bin=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
python3 - "$page" "$work/steps.txt" > "$work/example.sh" <<'PY'
import html, re, sys
text = open(sys.argv[1], encoding="utf-8").read()
m = re.search(r'<pre id="automation-example">(.*?)</pre>', text, re.S)
if not m:
    sys.exit("no automation example in the page")
print(html.unescape(m.group(1)))
# The steps the page tells the reader to put into steps.txt.
steps = re.search(r'<pre id="automation-steps">(.*?)</pre>', text, re.S)
if not steps:
    sys.exit("no steps in the page")
with open(sys.argv[2], "w", encoding="utf-8") as f:
    f.write(html.unescape(steps.group(1)) + "\n")
PY
cd "$work"
export HOME="$work" XDG_CONFIG_HOME="$work/config" XDG_STATE_HOME="$work/state" XDG_DATA_HOME="$work/data"
export PATH="$bin:$PATH"
unset DBUS_SESSION_BUS_ADDRESS
unshare -r -n sh -c 'ip link set lo up && exec sh "$0"' "$work/example.sh" > "$work/out.txt" 2>&1 || {
  cat "$work/out.txt"
  echo "the example failed"
  exit 1
}
cat "$work/out.txt"
grep -q 'object path "/Mirevale/Application/Instance"' "$work/out.txt"
