#!/usr/bin/env bash
# Unpacks the Windows zip, builds the project's C host from what it holds (header and import
# library) and runs it under Wine beside the zip's DLL. The broker DLLs come from the MinGW
# build's stand-ins, as in the Windows tests; the wine environment is the caller's.
# Usage: test_zip.sh <package folder> <MinGW build folder>
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
package=$(cd "${1:?usage: test_zip.sh <package folder> <mingw32 build>}" && pwd)
windows=$(cd "${2:?}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "zip test: $*" >&2; exit 1; }

zip=$(ls "$package"/pellix-wrapper-*-windows-x86.zip 2>/dev/null | head -n1)
[ -n "$zip" ] || fail "no zip in $package"
unzip -q "$zip" -d "$work"
kit=$(ls -d "$work"/pellix-wrapper-*-windows-x86)
for f in bin/PellixWrapper.dll include/pellix/pellix_wrapper.h lib/PellixWrapper.def lib/PellixWrapper.lib \
         lib/libPellixWrapper.dll.a README.md; do
  [ -f "$kit/$f" ] || fail "not in the zip: $f"
done
grep -q 'CallingConvention.Cdecl' "$kit/README.md" && grep -q 'CharSet.Unicode' "$kit/README.md" ||
  fail "README.md lacks the C# declarations"

mkdir -p "$work/host"
i686-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror -I"$kit/include" "$root/tests/abi/c_host_test.c" \
  "$kit/lib/PellixWrapper.lib" -static-libgcc -o "$work/host/c-host.exe" || fail "the C host did not build"
cp "$kit/bin/PellixWrapper.dll" "$work/host/"
# Only the zip's wrapper DLL: the search path holds the broker stand-ins and nothing else.
# The pair the tests run against: the build folder also holds variants that are refused on purpose.
broker=$windows/standin
[ -d "$broker" ] || fail "no broker stand-in DLLs below $windows"
out=$(WINEPATH="Z:$broker" timeout 120 wine "$work/host/c-host.exe" 2>&1) || fail "the C host failed: $out"
case $out in
  *"c host: all no-session answers as documented"*) echo "zip test: the zip's C host ran under Wine" ;;
  *) fail "unexpected output: $out" ;;
esac
