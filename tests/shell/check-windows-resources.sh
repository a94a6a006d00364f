#!/bin/sh
# The Windows resources compile with mingw-w64's windres and hold the icon
# group 32512 with six images, version 1.0.1.0 and the common-controls 6.0
# manifest dependency.
set -eu
src="$1/config/windows"
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cd "$src"
x86_64-w64-mingw32-windres --preprocessor=cpp --preprocessor-arg=-E --preprocessor-arg=-xc \
  --preprocessor-arg=-DRC_INVOKED --preprocessor-arg=-D_WIN32 --preprocessor-arg=-D_WIN64 \
  -I/usr/share/mingw-w64/include -O res veltrana.rc -o "$out/v.res"
x86_64-w64-mingw32-windres -J res -i "$out/v.res" -O rc > "$out/v.rc"
fail() { echo "windows resources: $1" >&2; exit 1; }
grep -q '^32512 14 /\* RT_GROUP_ICON \*/' "$out/v.rc" || fail "no icon group 32512"
[ "$(grep -c '^[0-9]* 3 /\* RT_ICON \*/' "$out/v.rc")" = 6 ] || fail "the icon group does not hold six images"
grep -q 'FILEVERSION 1, 0, 1, 0' "$out/v.rc" || fail "file version"
grep -q 'PRODUCTVERSION 1, 0, 1, 0' "$out/v.rc" || fail "product version"
grep -q 'Microsoft.Windows.Common-Controls""* version=""6.0.0.0' "$out/v.rc" || fail "manifest dependency"
# Six 32-bit images of 16, 24, 32, 48, 64 and 256 pixels in the icon file.
sizes=$(identify -format '%wx%h:%z ' "$1/icons/icon.ico[0-5]" 2>/dev/null || true)
for s in 16x16 24x24 32x32 48x48 64x64 256x256; do
  echo "$sizes" | grep -q "$s:8" || fail "icon.ico lacks a $s image: $sizes"
done
echo "windows resources: ok"
