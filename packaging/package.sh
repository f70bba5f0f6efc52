#!/usr/bin/env bash
# Makes the kit: the Linux install tree as a tarball, and the zip for Windows hosts with
# PellixWrapper.dll, the public header, the .def file, import libraries and README-windows.md.
# Usage: package.sh <Linux build folder> <MinGW build folder> <output folder>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
linux=$(cd "${1:?usage: package.sh <linux build> <mingw32 build> <output>}" && pwd)
windows=$(cd "${2:?}" && pwd)
mkdir -p "${3:?}"
out=$(cd "$3" && pwd)
version=$(sed -n 's/^project(PellixWrapper VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
[ -n "$version" ] || { echo "package: no version in CMakeLists.txt" >&2; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Linux: the install tree under a neutral prefix; pellix-wrapper.pc and the CMake package are
# relative to where they lie, so the tree works wherever it is unpacked.
linux_name=pellix-wrapper-$version-linux-$(uname -m)
cmake --install "$linux" --prefix "$stage/$linux_name" >/dev/null
tar -C "$stage" -czf "$out/$linux_name.tar.gz" "$linux_name"

# Windows: the DLL as the MinGW build made it, and import libraries for both toolchains made
# from the .def file, so that they name exactly the nine exports.
dll=$windows/PellixWrapper.dll
[ -f "$dll" ] || { echo "package: $dll is missing: build the mingw32 preset first" >&2; exit 1; }
win_name=pellix-wrapper-$version-windows-x86
w=$stage/$win_name
mkdir -p "$w/bin" "$w/include/pellix" "$w/lib"
# The mingw32 preset is a debug build: the zip takes its code without the debug sections.
i686-w64-mingw32-strip --strip-debug -o "$w/bin/PellixWrapper.dll" "$dll"
cp "$root/include/pellix/pellix_wrapper.h" "$w/include/pellix/"
cp "$root/src/api/PellixWrapper.def" "$w/lib/"
i686-w64-mingw32-dlltool -d "$root/src/api/PellixWrapper.def" -D PellixWrapper.dll \
  -l "$w/lib/PellixWrapper.lib"
cp "$w/lib/PellixWrapper.lib" "$w/lib/libPellixWrapper.dll.a"
sed "s/@VERSION@/$version/g" "$here/README-windows.md" >"$w/README.md"
rm -f "$out/$win_name.zip"
(cd "$stage" && zip -q -r -X "$out/$win_name.zip" "$win_name")

echo "$out/$linux_name.tar.gz"
echo "$out/$win_name.zip"
