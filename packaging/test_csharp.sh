#!/usr/bin/env bash
# The Linux tarball as its README.md tells a host developer to use it: the README's C example
# built with pkg-config, and a C# host with the declarations of README-windows.md that finds
# libPellixWrapper.so through the README's dllmap, both without LD_LIBRARY_PATH, greet each
# other on a private bus.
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

for f in README.md LICENSE CHANGELOG.md include/pellix/pellix_log_format.h share/man/man1/pellix-host.1; do
  [ -f "$prefix/$f" ] || fail "not in the tarball: $f"
done

# The blocks exactly as the READMEs print them, <kit> standing for where the tree lies.
block() {  # block <file> <info string>
  awk -v info="$2" '!inside && $0 == "```" info { inside = 1; next }
                    inside && $0 == "```" { exit } inside { print }' "$1" | sed "s|<kit>|$prefix|g"
}
block "$here/README-windows.md" csharp >"$work/PellixWrapper.cs"
block "$prefix/README.md" c >"$work/example.c"
block "$prefix/README.md" sh >"$work/build.sh"
mkdir -p "$work/cs"
# The dllmap is indented in its list item.
awk '/^  ```xml$/ { inside = 1; next } inside && /^  ```$/ { exit } inside { sub(/^  /, ""); print }' \
  "$prefix/README.md" | sed "s|<kit>|$prefix|g" >"$work/cs/CSharpHost.exe.config"
for f in PellixWrapper.cs example.c build.sh cs/CSharpHost.exe.config; do
  [ -s "$work/$f" ] || fail "a README has no block for $f"
done
mcs -out:"$work/cs/CSharpHost.exe" "$work/PellixWrapper.cs" "$here/CSharpHost.cs" >"$work/mcs.log" 2>&1 ||
  { cat "$work/mcs.log" >&2; fail "the C# host did not compile"; }
(cd "$work" && bash -e build.sh) >"$work/build.log" 2>&1 ||
  { cat "$work/build.log" >&2; fail "the README's C example did not build with pkg-config"; }

dbus-daemon --session --nofork --nopidfile --address="unix:dir=$work" --print-address=1 \
  >"$work/bus.address" 2>/dev/null &
pids+=($!)
for _ in $(seq 400); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
[ -s "$work/bus.address" ] || fail "the bus did not start"
mkdir -p "$work/home"
export PELLIX_BUS_ADDRESS HOME=$work/home XDG_STATE_HOME=$work/home/state TMPDIR=$work/home
PELLIX_BUS_ADDRESS=$(head -n1 "$work/bus.address")
unset LD_LIBRARY_PATH

# The installed pellix-host watches the bus: the C# host's texts must arrive as it wrote them.
"$prefix/bin/pellix-host" --timeout 120 monitor >"$work/monitor.out" 2>&1 &
pids+=($!)
for _ in $(seq 400); do grep -q '^monitoring' "$work/monitor.out" && break; sleep 0.05; done
grep -q '^monitoring' "$work/monitor.out" || { cat "$work/monitor.out" >&2; fail "pellix-host monitor did not start"; }

timeout 120 "$work/example" C.Host CSharp.Host >"$work/c.out" 2>&1 &
c=$!
timeout 120 mono "$work/cs/CSharpHost.exe" CSharp.Host C.Host >"$work/cs.out" 2>&1 &
cs=$!
status=0
wait "$cs" || status=$?
[ "$status" -eq 0 ] || { cat "$work/cs.out" >&2; fail "the C# host exited with $status"; }
wait "$c" || status=$?
[ "$status" -eq 0 ] || { cat "$work/c.out" >&2; fail "the C host exited with $status"; }
grep -qx 'greeted by C.Host 4.6.0 type=pellix.SuiteMessage.Hello payload={"hello":1}' "$work/cs.out" ||
  { cat "$work/cs.out" >&2; fail "the C# host did not read the C host's message"; }
grep -qx 'greeted by CSharp.Host 4.6.0 (pellix.SuiteMessage.Hello)' "$work/c.out" ||
  { cat "$work/c.out" >&2; fail "the C host was not greeted"; }
# Its log callback prints the library's lines whole, values in place.
grep -q '^log [0-9]*: .*CSharp\.Host' "$work/c.out" ||
  { cat "$work/c.out" >&2; fail "the C host's log callback printed no formatted line"; }
grep -Eq '^running=(True|False) pid=[0-9]+ installed=False launched=False path= logged=True$' "$work/cs.out" ||
  { cat "$work/cs.out" >&2; fail "the C# host's controller queries"; }
grep -F 'sender=CSharp.Host 4.6.0 (' "$work/monitor.out" | grep -qF 'payload={"from":"C# é世"}' ||
  { cat "$work/monitor.out" >&2; fail "the C# host's UTF-16 texts did not reach the bus intact"; }
echo "tarball test: the README's C example (pkg-config) and C# host (dllmap) talked, no LD_LIBRARY_PATH"
