#!/usr/bin/env bash
# Checks the Windows package from the zip alone, as a host developer gets it: unpacked into a fresh
# folder, with nothing of the build tree in reach.
#   - the zip holds exactly the files the README lists, and the wheel the DLL and its header;
#   - hello_module.c, built by MinGW against include/ and lib/libquovex.dll.a, runs;
#   - msvc_host.c, compiled by clang for the MSVC target and linked by lld-link against lib/quovex.lib,
#     calls every export once and runs;
#   - qxacq.exe info runs with simulator/Lusbapi.dll copied next to it;
# the programs under Wine, on the simulated modules.
#   package_check.sh [ZIP]      (default: the one zip in build/package)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
zip=${1:-$(ls "$root"/build/package/quovex-*-win32.zip)}
name=$(basename "$zip" .zip)
export WINEDEBUG=-all
wine=$root/cmake/wine-run

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failed=0
fail() {
  echo "FAILED: $*"
  failed=1
}

# The README's list, the lines of the code block that follows "the zip holds exactly these files".
listed=$(awk '/the zip holds exactly these files:/ { found = 1; next }
              found && /^```$/ { if (inside) exit; inside = 1; next }
              inside { print }' "$root/README.md")
# Every file of the zip; the reference's pages other than its index count as one "doc/reference/...".
held=$(unzip -Z1 "$zip" | grep -v '/$' |
       awk -v ref="$name/doc/reference/" 'index($0, ref) == 1 && $0 != ref "index.html" { $0 = ref "..." } 1' |
       LC_ALL=C sort -u)
if [ "$listed" != "$held" ]; then
  fail "the zip's files differ from the README's list"
  diff <(echo "$listed") <(echo "$held") || true
fi

unzip -q "$zip" -d "$work"
pkg=$work/$name

# The wheel carries the DLL and its header where the binding looks first.
for file in quovex/quovex.dll quovex/quovex.h quovex/_library.py; do
  unzip -Z1 "$pkg"/python/*.whl | grep -qx "$file" || fail "the wheel lacks $file"
done

# MinGW: the smallest host, against the package's header and import library only.
mkdir "$work/mingw"
cp "$pkg/examples/hello_module.c" "$pkg/bin/quovex.dll" "$pkg/simulator/Lusbapi.dll" "$work/mingw/"
i686-w64-mingw32-gcc -Wall -Wextra -Werror -o "$work/mingw/hello_module.exe" "$work/mingw/hello_module.c" \
  -I"$pkg/include" -L"$pkg/lib" -lquovex
out=$(cd "$work/mingw" && "$wine" hello_module.exe 2>&1) || fail "hello_module.exe (MinGW): $out"
echo "$out" | grep -q "^opened E440E (kind 2)" || fail "hello_module.exe (MinGW) printed: $out"
echo "mingw: $(echo "$out" | tail -1)"

# The MSVC target: clang and lld-link against quovex.lib, no C runtime; kernel32's three functions come from
# an import library made here the same way.
mkdir "$work/msvc"
cp "$pkg/bin/quovex.dll" "$pkg/simulator/Lusbapi.dll" "$work/msvc/"
printf 'LIBRARY kernel32.dll\nEXPORTS\n    GetStdHandle@4\n    WriteFile@20\n    ExitProcess@4\n' > "$work/kernel32.def"
llvm-dlltool -m i386 -k -d "$work/kernel32.def" -l "$work/kernel32.lib"
clang --target=i686-pc-windows-msvc -ffreestanding -O1 -Wall -Wextra -Werror -I"$pkg/include" \
  -c "$root/tests/win32/msvc_host.c" -o "$work/msvc_host.obj"
lld-link /nologo /entry:qx_start /subsystem:console /nodefaultlib /out:"$work/msvc/msvc_host.exe" \
  "$work/msvc_host.obj" "$pkg/lib/quovex.lib" "$work/kernel32.lib"
out=$(cd "$work/msvc" && "$wine" msvc_host.exe 2>&1) || fail "msvc_host.exe: $out"
echo "$out" | grep -q "^msvc host: every export called" || fail "msvc_host.exe printed: $out"
echo "msvc: $(echo "$out" | tail -1)"

# qxacq from bin/, with the simulator copied next to it as its note says.
cp "$pkg/simulator/Lusbapi.dll" "$pkg/bin/"
out=$(cd "$pkg/bin" && "$wine" qxacq.exe info 2>&1) || fail "qxacq.exe info: $out"
echo "$out" | grep -q "^module  *E440" || fail "qxacq.exe info printed: $out"
echo "qxacq: $(echo "$out" | head -1)"

[ $failed -eq 0 ] && echo "package: $name checked"
exit $failed
