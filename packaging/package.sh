#!/usr/bin/env bash
# Makes the kit: the Linux install tree as a tarball, and the zip for Windows hosts with the
# release PellixWrapper.dll, the public headers, the .def file, import libraries for Microsoft's
# and MinGW's linkers, a CMake package, pellix-abi-check and README-windows.md. Both carry
# LICENSE and CHANGELOG.md.
# Usage: package.sh <Linux build folder> <MinGW release build folder> <output folder>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
linux=$(cd "${1:?usage: package.sh <linux build> <mingw32 build> <output>}" && pwd)
windows=$(cd "${2:?}" && pwd)
mkdir -p "${3:?}"
out=$(cd "$3" && pwd)
version=$(sed -n 's/^#define PELLIX_WRAPPER_VERSION "\([0-9.]*\)"$/\1/p' "$root/include/pellix/pellix_wrapper.h")
[ -n "$version" ] || { echo "package: no PELLIX_WRAPPER_VERSION in the public header" >&2; exit 1; }
dlltool=$(command -v llvm-dlltool-14 || command -v llvm-dlltool) ||
  { echo "package: llvm-dlltool is missing" >&2; exit 1; }
stage=$(mktemp -d)
trap 'rm -rf "$stage"' EXIT

# Linux: the install tree under a neutral prefix; pellix-wrapper.pc and the CMake package are
# relative to where they lie, so the tree works wherever it is unpacked.
linux_name=pellix-wrapper-$version-linux-$(uname -m)
cmake --install "$linux" --prefix "$stage/$linux_name" >/dev/null
cp "$root/LICENSE" "$root/CHANGELOG.md" "$stage/$linux_name/"
sed "s/@VERSION@/$version/g" "$here/README-linux.md" >"$stage/$linux_name/README.md"
tar -C "$stage" -czf "$out/$linux_name.tar.gz" "$linux_name"

dll=$windows/PellixWrapper.dll
[ -f "$dll" ] || { echo "package: $dll is missing: build the Windows kit first" >&2; exit 1; }
grep -q '^CMAKE_BUILD_TYPE:STRING=Release$' "$windows/CMakeCache.txt" ||
  { echo "package: $windows is not a release build" >&2; exit 1; }
win_name=pellix-wrapper-$version-windows-x86
w=$stage/$win_name
mkdir -p "$w/bin" "$w/include/pellix" "$w/lib/cmake/PellixWrapper" "$w/tools"
cp "$dll" "$w/bin/"
cp "$root"/include/pellix/*.h "$w/include/pellix/"
cp "$root/src/api/PellixWrapper.def" "$w/lib/"
# The import library in the short import format, made from the .def file so that it names
# exactly the nine exports: Microsoft-style linkers accept it under /SAFESEH, where GNU
# dlltool's import objects carry no safe-exception-handler marker. MinGW's ld reads it too.
"$dlltool" -m i386 -d "$root/src/api/PellixWrapper.def" -D PellixWrapper.dll -l "$w/lib/PellixWrapper.lib"
cp "$w/lib/PellixWrapper.lib" "$w/lib/libPellixWrapper.dll.a"
cp "$here/PellixWrapperConfig-windows.cmake" "$w/lib/cmake/PellixWrapper/PellixWrapperConfig.cmake"
sed -e "s/@VERSION@/$version/g" -e "s/@VERSION_MAJOR@/${version%%.*}/g" \
  "$here/PellixWrapperConfigVersion-windows.cmake" >"$w/lib/cmake/PellixWrapper/PellixWrapperConfigVersion.cmake"
cp "$root/tools/abi-check/pellix-abi-check" "$w/tools/pellix-abi-check.py"
cp "$root/LICENSE" "$root/CHANGELOG.md" "$w/"
sed "s/@VERSION@/$version/g" "$here/README-windows.md" >"$w/README.md"
rm -f "$out/$win_name.zip"
(cd "$stage" && zip -q -r -X "$out/$win_name.zip" "$win_name")

echo "$out/$linux_name.tar.gz"
echo "$out/$win_name.zip"
