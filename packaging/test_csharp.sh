#!/usr/bin/env bash
# The C# declarations of README-windows.md, as printed there, under Mono on Linux: a C# host
# loads libPellixWrapper.so from the unpacked Linux tarball through them and greets the README's
# C example, built from the same tarball, on a private bus.
# Usage: test_csharp.sh <package folder>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
package=$(cd "${1:?usage: test_csharp.sh <package folder>}" && pwd)
work=$(mktemp -d)
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "C# test: $*" >&2; exit 1; }

tarball=$(ls "$package"/pellix-wrapper-*-linux-*.tar.gz 2>/dev/null | head -n1)
[ -n "$tarball" ] || fail "no Linux tarball in $package"
tar -C "$work" -xzf "$tarball"
prefix=$(ls -d "$work"/pellix-wrapper-*-linux-*)

# The declarations exactly as README-windows.md prints them, and the C example of README.md.
block() {  # block <file> <info string>
  awk -v info="$2" '!inside && $0 == "```" info { inside = 1; next }
                    inside && $0 == "```" { exit } inside { print }' "$1"
}
block "$here/README-windows.md" csharp >"$work/PellixWrapper.cs"
block "$root/README.md" c >"$work/example.c"
[ -s "$work/PellixWrapper.cs" ] && [ -s "$work/example.c" ] || fail "a README has no block to test"
mcs -out:"$work/CSharpHost.exe" "$work/PellixWrapper.cs" "$here/CSharpHost.cs" >"$work/mcs.log" 2>&1 ||
  { cat "$work/mcs.log" >&2; fail "the C# host did not compile"; }
cc -std=c11 -o "$work/example" "$work/example.c" \
  $(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --cflags --libs pellix-wrapper) ||
  fail "the C example did not build from the tarball"

dbus-daemon --session --nofork --nopidfile --address="unix:dir=$work" --print-address=1 \
  >"$work/bus.address" 2>/dev/null &
pids+=($!)
for _ in $(seq 400); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
[ -s "$work/bus.address" ] || fail "the bus did not start"
mkdir -p "$work/home"
export PELLIX_BUS_ADDRESS HOME=$work/home XDG_STATE_HOME=$work/home/state TMPDIR=$work/home
PELLIX_BUS_ADDRESS=$(head -n1 "$work/bus.address")
export LD_LIBRARY_PATH=$prefix/lib

# The installed pellix-host watches the bus: the C# host's texts must arrive as it wrote them.
"$prefix/bin/pellix-host" --timeout 120 monitor >"$work/monitor.out" 2>&1 &
pids+=($!)
for _ in $(seq 400); do grep -q '^monitoring' "$work/monitor.out" && break; sleep 0.05; done
grep -q '^monitoring' "$work/monitor.out" || { cat "$work/monitor.out" >&2; fail "pellix-host monitor did not start"; }

timeout 120 "$work/example" C.Host CSharp.Host >"$work/c.out" 2>&1 &
c=$!
timeout 120 mono "$work/CSharpHost.exe" CSharp.Host C.Host >"$work/cs.out" 2>&1 &
cs=$!
status=0
wait "$cs" || status=$?
[ "$status" -eq 0 ] || { cat "$work/cs.out" >&2; fail "the C# host exited with $status"; }
wait "$c" || status=$?
[ "$status" -eq 0 ] || { cat "$work/c.out" >&2; fail "the C host exited with $status"; }
grep -qx 'greeted by C.Host 4.6.0 type=pellix.SuiteMessage.Hello payload={"hello":1}' "$work/cs.out" ||
  { cat "$work/cs.out" >&2; fail "the C# host did not read the C host's message"; }
grep -qx 'greeted by CSharp.Host 4.6.0' "$work/c.out" || { cat "$work/c.out" >&2; fail "the C host was not greeted"; }
grep -Eq '^running=(True|False) pid=[0-9]+ installed=False launched=False path= logged=True$' "$work/cs.out" ||
  { cat "$work/cs.out" >&2; fail "the C# host's controller queries"; }
grep -F 'sender=CSharp.Host 4.6.0 (' "$work/monitor.out" | grep -qF 'payload={"from":"C# é世"}' ||
  { cat "$work/monitor.out" >&2; fail "the C# host's UTF-16 texts did not reach the bus intact"; }
echo "C# test: the README's declarations loaded libPellixWrapper.so and talked to a C host"
