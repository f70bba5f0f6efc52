#!/usr/bin/env bash
# The demo: a private bus, a listening host, and a second host that sends a plain message, a
# broadcast, a message to an application that is not there and the five notification types.
# Usage: demo.sh <build folder>
set -euo pipefail

build=$(cd "${1:?usage: demo.sh <build folder>}" && pwd)
host="$build/tools/pellix-host/pellix-host"
work="$build/demo"
rm -rf "$work"
mkdir -p "$work/tmp"
export TMPDIR="$work/tmp"
export XDG_STATE_HOME="$work/tmp"  # the hosts' log files go below it

pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
}
trap cleanup EXIT

say() { printf '\n-- %s\n' "$*"; }

say "starting a private session bus"
dbus-daemon --session --nofork --nopidfile --address="unix:dir=$work" --print-address=1 \
  >"$work/bus.address" 2>/dev/null &
pids+=($!)
for _ in $(seq 100); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
PELLIX_BUS_ADDRESS=$(head -n1 "$work/bus.address")
export PELLIX_BUS_ADDRESS
echo "bus: $PELLIX_BUS_ADDRESS"

messages=9
say "starting the listening host DemoListener (it stops after $messages messages)"
"$host" --app DemoListener --library-log --count "$messages" --timeout 30 listen >"$work/listener.out" 2>&1 &
listener=$!
pids+=("$listener")
for _ in $(seq 200); do grep -q '^listening as' "$work/listener.out" 2>/dev/null && break; sleep 0.05; done
head -n1 "$work/listener.out"

send() {
  local to=$1 type=$2 payload=$3
  printf '%-14s %s\n' "$to" "$type"
  # What became of it, as pellix-host says; 7 is "went to everyone instead".
  "$host" --app DemoSender --to "$to" send "$type" "$payload" | sed 's/^/               -> /' ||
    [ "${PIPESTATUS[0]}" -eq 7 ]
}

say "sending from a second host, DemoSender"
send DemoListener pellix.SuiteMessage.demo.hello '{"greeting":"hello, listener"}'
send broadcast pellix.SuiteMessage.demo.news 'to every attached application'
send NoSuchApp pellix.SuiteMessage.demo.lost 'NoSuchApp is not attached: this goes to everyone'
send DemoListener pellix.SuiteMessage.mirt.unc.register.observers \
  '{"observersList":[{"type":"alert","subtype":"update"}],"namespace":"apps"}'
send DemoListener pellix.SuiteMessage.mirt.unc.unregister.observers \
  '{"observersList":[{"type":"alert","subtype":"promo"}],"namespace":"apps"}'
send DemoListener pellix.SuiteMessage.mirt.unc.get.notifications \
  '{"type":"alert","state":"unread","pinned":true,"timestamp":1700000000000,"namespace":"apps"}'
send DemoListener pellix.SuiteMessage.mirt.unc.post.notifications \
  '{"target":"inbox","content":"Backup finished","additionalInfo":{"requestContext":"r18","namespace":"apps"}}'
send DemoListener pellix.SuiteMessage.mirt.unc.update.notifications \
  '{"target":"inbox","content":"Backup verified","additionalInfo":{"namespace":"apps"}}'
send DemoListener pellix.SuiteMessage.demo.bye 'that was all'

say "what DemoListener received (notification payloads arrive as XML)"
status=0
wait "$listener" || status=$?
pids=("${pids[@]/$listener}")
sed -n 's/^message //p' "$work/listener.out"
tail -n1 "$work/listener.out"

say "log files (UTF-16LE)"
find "$TMPDIR" -name '*.log' -type f | sort
log=$(find "$TMPDIR" -name 'Tolvane.log' -type f | head -n1)
if [ -n "$log" ] && command -v iconv >/dev/null; then
  echo "lines about the missing application:"
  iconv -f UTF-16LE -t UTF-8 "$log" | tr -d '\r' | grep -a 'NoSuchApp' | head -n3 || true
fi

say "stopping the bus"
cleanup
pids=()
trap - EXIT
exit "$status"
