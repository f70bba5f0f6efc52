#!/usr/bin/env bash
# The kit as a new user meets it: installs a build into a temporary prefix, checks what was
# installed, builds the README's example exactly as printed there, once with pkg-config and
# once with find_package, and lets the two programs greet each other on a private bus. Then the
# example once more, taking the source tree in with add_subdirectory, greets the installed one.
# Usage: consumer_test.sh <build folder> [README.md]
set -euo pipefail

build=$(cd "${1:?usage: consumer_test.sh <build folder> [README.md]}" && pwd)
readme=$(cd "$(dirname "${2:-$(dirname "$0")/../../README.md}")" && pwd)/$(basename "${2:-README.md}")
work=$(mktemp -d)
prefix=$work/prefix
pids=()
cleanup() {
  local pid
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "consumer test: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >"$work/install.log"

# What is installed, versioned like a system library, with no path into the build tree.
version=$(sed -n 's/^#define PELLIX_WRAPPER_VERSION "\([0-9.]*\)"$/\1/p' "$prefix/include/pellix/pellix_wrapper.h")
[ "$version" = 4.6.0 ] || fail "the installed header's PELLIX_WRAPPER_VERSION is \"$version\""
for f in lib/libPellixWrapper.so.4.6.0 lib/libPellixMessage5.so.4.6.0 lib/libPellixControl.so.4.6.0 \
         include/pellix/pellix_wrapper.h include/pellix/pellix_log_format.h lib/pkgconfig/pellix-wrapper.pc \
         lib/cmake/PellixWrapper/PellixWrapperConfig.cmake bin/pellix-host share/man/man1/pellix-host.1 \
         share/doc/PellixWrapper/LICENSE share/doc/PellixWrapper/CHANGELOG.md; do
  [ -f "$prefix/$f" ] || fail "not installed: $f"
done
[ "$(PKG_CONFIG_PATH="$prefix/lib/pkgconfig" pkg-config --modversion pellix-wrapper)" = "$version" ] ||
  fail "pellix-wrapper.pc does not carry the header's version"
[ "$("$prefix/bin/pellix-host" --version)" = "pellix-host $version" ] || fail "pellix-host --version"
for lib in PellixWrapper PellixMessage5 PellixControl; do
  [ "$(readlink "$prefix/lib/lib$lib.so")" = "lib$lib.so.4" ] || fail "lib$lib.so does not link to lib$lib.so.4"
  readelf -d "$prefix/lib/lib$lib.so.4.6.0" | grep -q "SONAME.*\[lib$lib.so.4\]" || fail "SONAME of lib$lib"
done
for f in "$prefix"/lib/*.so.4.6.0 "$prefix/bin/pellix-host"; do
  runpath=$(readelf -d "$f" | sed -n 's/.*R\(UN\)\{0,1\}PATH.*\[\(.*\)\]/\2/p')
  case ":$runpath:" in
    *:/*) fail "$(basename "$f") has an absolute RUNPATH: $runpath" ;;
  esac
  if grep -q -a -F "$build" "$f"; then fail "$(basename "$f") names the build folder"; fi
done

# The README's blocks: the first C block, the shell block that uses pkg-config, the CMake block.
block() {  # block <info string> [text the block must contain]
  awk -v info="$1" -v want="${2:-}" '
    !inside && $0 == "```" info { inside = 1; text = ""; next }
    inside && $0 == "```" { inside = 0; if (want == "" || index(text, want)) { printf "%s", text; exit } next }
    inside { text = text $0 "\n" }' "$readme"
}
block c >"$work/example.c"
block sh pkg-config >"$work/build-with-pkg-config.sh"
block cmake find_package >"$work/CMakeLists.txt"
for f in example.c build-with-pkg-config.sh CMakeLists.txt; do
  [ -s "$work/$f" ] || fail "README.md has no block for $f"
done

mkdir -p "$work/pc" "$work/cm/src" "$work/home"
cp "$work/example.c" "$work/pc/" && cp "$work/example.c" "$work/CMakeLists.txt" "$work/cm/src/"
(cd "$work/pc" && PKG_CONFIG_PATH="$prefix/lib/pkgconfig" bash -e "$work/build-with-pkg-config.sh") \
  >"$work/pc.log" 2>&1 || { cat "$work/pc.log" >&2; fail "the pkg-config build failed"; }
{ cmake -S "$work/cm/src" -B "$work/cm/build" -G Ninja -DCMAKE_PREFIX_PATH="$prefix" &&
  cmake --build "$work/cm/build"; } >"$work/cm.log" 2>&1 || { cat "$work/cm.log" >&2; fail "the CMake build failed"; }

# The README's CMake block with add_subdirectory of this source tree in place of find_package:
# the same target name, and only the libraries come along (no tests, no benchmarks, nothing
# installed).
source=$(cd "$(dirname "$0")/../.." && pwd)
mkdir -p "$work/sub/src"
cp "$work/example.c" "$work/sub/src/"
awk -v line="add_subdirectory(\"$source\" pellix-wrapper)" \
  '/^find_package\(PellixWrapper[ )]/ { print line; next } { print }' "$work/CMakeLists.txt" >"$work/sub/src/CMakeLists.txt"
grep -q '^add_subdirectory(' "$work/sub/src/CMakeLists.txt" || fail "README.md's CMake block has no find_package(PellixWrapper ...)"
{ cmake -S "$work/sub/src" -B "$work/sub/build" -G Ninja && cmake --build "$work/sub/build"; } >"$work/sub.log" 2>&1 ||
  { cat "$work/sub.log" >&2; fail "the add_subdirectory build failed"; }
for d in tests bench; do
  [ ! -e "$work/sub/build/pellix-wrapper/$d" ] || fail "add_subdirectory brought $d/ along"
done
cmake --install "$work/sub/build" --prefix "$work/sub/prefix" >"$work/sub-install.log"
[ -z "$(find "$work/sub/prefix" -type f 2>/dev/null)" ] || fail "add_subdirectory installs files of its own"

# A private bus, as the demo starts one.
dbus-daemon --session --nofork --nopidfile --address="unix:dir=$work" --print-address=1 \
  >"$work/bus.address" 2>/dev/null &
pids+=($!)
for _ in $(seq 400); do [ -s "$work/bus.address" ] && break; sleep 0.05; done
[ -s "$work/bus.address" ] || fail "the bus did not start"
export PELLIX_BUS_ADDRESS HOME=$work/home XDG_STATE_HOME=$work/home/state TMPDIR=$work/home
PELLIX_BUS_ADDRESS=$(head -n1 "$work/bus.address")

declare -A host_pid host_build host_other
start_host() {  # start_host <build> <name> <other> <command...>: one example in the background
  local build=$1 name=$2 other=$3; shift 3
  timeout 120 "$@" "$name" "$other" >"$work/$name.out" 2>&1 &
  host_pid[$name]=$! host_build[$name]=$build host_other[$name]=$other
}
await_host() {  # await_host <name>: it exited 0, greeted by the other
  local name=$1 status=0
  wait "${host_pid[$name]}" || status=$?
  [ "$status" -eq 0 ] || { cat "$work/$name.out" >&2; fail "the ${host_build[$name]} build exited with $status"; }
  grep -q "^greeted by ${host_other[$name]} 4.6.0\$" "$work/$name.out" || fail "$name was not greeted by ${host_other[$name]}"
}
start_host pkg-config Alpha Beta env LD_LIBRARY_PATH="$prefix/lib" "$work/pc/example"
start_host CMake Beta Alpha "$work/cm/build/example"
await_host Alpha
await_host Beta
# The build tree's library (found through the example's RUNPATH) and the installed one.
start_host add_subdirectory Gamma Delta "$work/sub/build/example"
start_host pkg-config Delta Gamma env LD_LIBRARY_PATH="$prefix/lib" "$work/pc/example"
await_host Gamma
await_host Delta

# The installed tool finds the installed library by itself.
out=$("$prefix/bin/pellix-host" --app Asker running Nobody 2>&1) && status=0 || status=$?
[ "$status" -eq 1 ] && [ "$out" = false ] || fail "installed pellix-host: exit $status: $out"
echo "consumer test: installed, built three ways from README.md (pkg-config, find_package, add_subdirectory), and they talked"
