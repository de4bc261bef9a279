#!/bin/sh
# Runs the live client by hand against the stand-in service, in a tmux session of its own:
#   sh testing/try-live/run.sh BUILD_DIR [COLUMNS ROWS]
# BUILD_DIR is a build configured with -DZELK_BUILD_E2E=ON (it holds zelk-stand-in and the
# client whose origin is the stand-in's loopback port). The world (world.json beside this script)
# has Erin (erin@example.test, erin-password-55555) with four contacts; Alice
# (alice@example.test, alice-password-11111) has Erin as a contact; the directory holds more than
# a page of users named "Pager 00" to "Pager 24" (search the nickname "Pager"). Attach with
# `tmux -L zelk-try attach`; the control port is printed, for example to deliver a message:
#   curl -s -d '{"from":100101,"to":100100,"text":"hi"}' http://127.0.0.1:CONTROL/control/deliver
# Ctrl-Q in the client ends it; `tmux -L zelk-try kill-server` ends the rest.
set -eu
build=$(cd "$1" && pwd)
columns=${2:-80}
rows=${3:-24}
here=$(cd "$(dirname "$0")" && pwd)
port=$(sed -n 's/^ZELK_E2E_PORT:STRING=//p' "$build/CMakeCache.txt")
work=$(mktemp -d "${TMPDIR:-/tmp}/zelk-try.XXXXXX")
"$build/testing/stand_in/zelk-stand-in" --data "$here/world.json" --ready "$work/ready" --port "$port" \
  --log "$work/stand-in.log" &
for _ in $(seq 50); do [ -f "$work/ready" ] && break; sleep 0.1; done
echo "stand-in: service port $port, control port $(cut -d' ' -f2 "$work/ready"), folder $work"
tmux -L zelk-try new-session -d -x "$columns" -y "$rows" \
  "sh $here/../with-keyring.sh unlocked $build/tests/e2e/zelk-tui-stand-in-origin --live"
