#!/usr/bin/env bash
# The Windows zip as a host developer meets it, under Wine: its DLL is a release build with a
# version resource; a host compiled in MSVC mode (clang-cl) links its PellixWrapper.lib with
# lld-link's defaults (x86: /SAFESEH) and runs; the README's MinGW example, built through the
# zip's CMake package with the README's -std=c11, prints the library's log lines whole; the
# project's C host links the .lib with MinGW. The broker DLLs are the build's stand-ins; the
# Wine environment is the caller's.
# Usage: test_zip.sh <package folder> <MinGW build folder>
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/.." && pwd)
package=$(cd "${1:?usage: test_zip.sh <package folder> <mingw32 build>}" && pwd)
windows=$(cd "${2:?}" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "zip test: $*" >&2; exit 1; }
tool() { command -v "$1-14" || command -v "$1" || fail "$1 is missing"; }

zip=$(ls "$package"/pellix-wrapper-*-windows-x86.zip 2>/dev/null | head -n1)
[ -n "$zip" ] || fail "no zip in $package"
unzip -q "$zip" -d "$work"
kit=$(ls -d "$work"/pellix-wrapper-*-windows-x86)
version=$(sed -n 's/^#define PELLIX_WRAPPER_VERSION "\([0-9.]*\)"$/\1/p' "$kit/include/pellix/pellix_wrapper.h")
for f in bin/PellixWrapper.dll include/pellix/pellix_wrapper.h include/pellix/pellix_log_format.h \
         lib/PellixWrapper.def lib/PellixWrapper.lib lib/libPellixWrapper.dll.a \
         lib/cmake/PellixWrapper/PellixWrapperConfig.cmake lib/cmake/PellixWrapper/PellixWrapperConfigVersion.cmake \
         tools/pellix-abi-check.py README.md LICENSE CHANGELOG.md; do
  [ -f "$kit/$f" ] || fail "not in the zip: $f"
done
grep -q 'CallingConvention.Cdecl' "$kit/README.md" && grep -q 'CharSet.Unicode' "$kit/README.md" ||
  fail "README.md lacks the C# declarations"
grep -q "^## $version" "$kit/CHANGELOG.md" || fail "CHANGELOG.md does not start with $version"

# A release build: no debug sections; and a version resource.
sections=$("$(tool llvm-objdump)" -h "$kit/bin/PellixWrapper.dll" | awk '{print $2}')
if grep -q '^\.debug' <<<"$sections"; then fail "the DLL has debug sections: $(grep '^\.debug' <<<"$sections" | tr '\n' ' ')"; fi
"$(tool llvm-readobj)" --coff-resources "$kit/bin/PellixWrapper.dll" | grep 'Type: VERSIONINFO' >/dev/null ||
  fail "the DLL has no version resource"

broker=$(dirname "$(find "$windows" -path '*/standin/PellixMessage5.dll' | head -n1)")
[ -f "$broker/PellixControl.dll" ] || fail "no broker stand-in DLLs below $windows"
run_host() {  # run_host <folder> <exe>: under Wine beside the zip's DLL, with the stand-ins
  cp "$kit/bin/PellixWrapper.dll" "$1/"
  # A text-mode stdout ends its lines with CR LF.
  (cd "$1" && WINEPATH="Z:$broker" timeout 120 wine "$2" 2>&1) | tr -d '\r'
}

# Microsoft's way: clang in MSVC mode, lld-link with its defaults. No C runtime or SDK is here,
# so the host declares the system functions it calls and links import libraries made from their
# names, in the same short format as the zip's.
mkdir -p "$work/msvc"
dlltool=$(tool llvm-dlltool)
printf 'LIBRARY kernel32.dll\nEXPORTS\nGetStdHandle@4\nWriteFile@20\nExitProcess@4\n' >"$work/msvc/kernel32.def"
printf 'LIBRARY version.dll\nEXPORTS\nGetFileVersionInfoSizeW@8\nGetFileVersionInfoW@16\nVerQueryValueW@16\n' \
  >"$work/msvc/version.def"
for lib in kernel32 version; do
  "$dlltool" -m i386 -k -d "$work/msvc/$lib.def" -l "$work/msvc/$lib.lib"
done
(cd "$work/msvc" &&
  "$(tool clang)" --driver-mode=cl --target=i686-pc-windows-msvc /nologo /W4 /WX /GS- /c -I "$kit/include" \
    -Fohost.obj -- "$here/msvc_host.c" &&
  "$(tool lld-link)" /nologo /entry:hostEntry /subsystem:console /nodefaultlib host.obj \
    "$kit/lib/PellixWrapper.lib" kernel32.lib version.lib /out:host.exe) >"$work/msvc.log" 2>&1 ||
  { cat "$work/msvc.log" >&2; fail "the MSVC-mode host did not build with lld-link's defaults"; }
out=$(run_host "$work/msvc" host.exe) || fail "the MSVC-mode host failed: $out"
grep -qx 'msvc host: all no-session answers as documented' <<<"$out" || fail "MSVC-mode host: $out"
grep -qx "file version $version.0 product version $version.0 description Pellix Wrapper: take part in the Pellix IPC broker" \
  <<<"$out" || fail "the DLL's version resource: $out"

# MinGW through the zip's CMake package: the README's example and CMakeLists.txt as printed.
block() {  # block <info string>
  awk -v info="$1" '!inside && $0 == "```" info { inside = 1; next }
                    inside && $0 == "```" { exit } inside { print }' "$kit/README.md"
}
mkdir -p "$work/cm/src"
block c >"$work/cm/src/host.c"
block cmake >"$work/cm/src/CMakeLists.txt"
cat >"$work/cm/mingw.cmake" <<TOOLCHAIN
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR i686)
set(CMAKE_C_COMPILER i686-w64-mingw32-gcc)
set(CMAKE_EXE_LINKER_FLAGS_INIT -static-libgcc)
set(CMAKE_FIND_ROOT_PATH /usr/i686-w64-mingw32 "$kit")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
{ cmake -S "$work/cm/src" -B "$work/cm/build" -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/cm/mingw.cmake" \
    -DCMAKE_PREFIX_PATH=/ -DCMAKE_C_FLAGS="-Wall -Wextra -Werror" &&
  cmake --build "$work/cm/build"; } >"$work/cm.log" 2>&1 ||
  { cat "$work/cm.log" >&2; fail "the README's example did not build through the CMake package"; }
grep -q -- '-std=c11' "$work/cm/build/build.ninja" || fail "the CMake build is not -std=c11"
out=$(run_host "$work/cm/build" host.exe) || fail "the README's example failed: $out"
grep -q '^log [0-9]*: Could not get Other\.App endpoint, broadcasting!$' <<<"$out" ||
  fail "the README's log callback did not print the library's line whole: $out"

# The project's C host over the .lib with MinGW's linker.
mkdir -p "$work/host"
i686-w64-mingw32-gcc -std=c11 -Wall -Wextra -Werror -I"$kit/include" "$root/tests/abi/c_host_test.c" \
  "$kit/lib/PellixWrapper.lib" -static-libgcc -o "$work/host/c-host.exe" || fail "the C host did not build"
out=$(run_host "$work/host" c-host.exe) || fail "the C host failed: $out"
case $out in
  *"c host: all no-session answers as documented"*) ;;
  *) fail "unexpected output: $out" ;;
esac
echo "zip test: release DLL with its version resource; MSVC-mode, CMake/MinGW and C hosts ran under Wine"
