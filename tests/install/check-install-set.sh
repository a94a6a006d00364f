#!/bin/sh
# The install set, installed into a temporary prefix and read back with the
# desktop's own validators: the launcher (desktop-file-validate), the
# software-centre entry (appstreamcli, pedantic), every icon of the icon theme
# at its size, and the manual page (man --warnings, as lintian runs it).
# Usage: check-install-set.sh <build dir> <application id>
set -eu
build=$1
app_id=$2
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
prefix="$tmp/prefijo con espacios"
cmake --install "$build" --prefix "$prefix" >/dev/null
share="$prefix/share"
status=0
fail() { echo "install set: $*" >&2; status=1; }
# Runs a validator; anything it prints (warnings and hints too) is a failure.
quiet() {
  what=$1; shift
  out=$("$@" 2>&1) || { fail "$what: $out"; return; }
  [ -z "$out" ] || fail "$what: $out"
}
key() { sed -n "s/^$1=//p" "$2" | head -1; }

entry="$share/applications/$app_id.desktop"
quiet "desktop-file-validate" desktop-file-validate "$entry"
[ "$(key Exec "$entry")" = veltrana ] || fail "Exec is not the bare program name: $(key Exec "$entry")"
[ -x "$prefix/bin/$(key Exec "$entry")" ] || fail "Exec names no program in bin/"
[ "$(key Icon "$entry")" = "$app_id" ] || fail "Icon is not the application id"
[ "$(key StartupWMClass "$entry")" = "$app_id" ] || fail "StartupWMClass is not the application id"
for k in Name GenericName Comment Categories StartupNotify X-GNOME-SingleWindow; do
  [ -n "$(key "$k" "$entry")" ] || fail "the launcher has no $k"
done

metainfo="$share/metainfo/$app_id.metainfo.xml"
out=$(appstreamcli validate --no-net --pedantic --no-color "$metainfo" 2>&1) || fail "appstreamcli: $out"
# Pedantic notes come back as lines "P: …", warnings "W: …": none is accepted.
echo "$out" | grep -q '^[EWIP]:' && fail "appstreamcli: $out"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" ||
  fail "the metainfo does not launch $app_id.desktop"
grep -q '<release version="1.0.1"' "$metainfo" || fail "the metainfo lists no release 1.0.1"

for size in 16 22 24 32 48 64 128 256 512; do
  icon="$share/icons/hicolor/${size}x$size/apps/$app_id.png"
  got=$(identify -format '%m %wx%h' "$icon" 2>&1) || { fail "icon $size: $got"; continue; }
  [ "$got" = "PNG ${size}x$size" ] || fail "icon $size reads back as $got"
done
svg="$share/icons/hicolor/scalable/apps/$app_id.svg"
rsvg-convert -w 64 -h 64 "$svg" -o "$tmp/svg.png" 2>"$tmp/svg.err" || fail "scalable icon: $(cat "$tmp/svg.err")"
[ "$(identify -format '%wx%h' "$tmp/svg.png" 2>/dev/null)" = 64x64 ] || fail "the scalable icon does not render"
# No icon outside the theme's apps folders with another name.
extra=$(find "$share/icons" -type f ! -name "$app_id.png" ! -name "$app_id.svg")
[ -z "$extra" ] || fail "unexpected files in the icon theme: $extra"

page="$share/man/man1/veltrana.1"
warnings=$(LC_ALL=C.UTF-8 MANROFFSEQ='' MANWIDTH=80 man --warnings -E UTF-8 -l -Tutf8 -Z "$page" 2>&1 >/dev/null) ||
  fail "man: $warnings"
[ -z "$warnings" ] || fail "man --warnings: $warnings"
text=$(LC_ALL=C.UTF-8 MANWIDTH=80 man -l "$page" 2>/dev/null)
for s in NOMBRE SINOPSIS OPCIONES ARCHIVOS ENTORNO --autostart device.json XDG_CONFIG_HOME; do
  echo "$text" | grep -q -- "$s" || fail "the manual page does not mention $s"
done

# The program's own resources beside it.
[ -n "$(find "$prefix/share/veltrana/sounds" -name '*.wav')" ] || fail "no sounds in share/veltrana/sounds"
[ -n "$(find "$prefix/lib/veltrana/web-extensions" -name '*.so')" ] || fail "no web-process module in lib/veltrana"
for module in veltrana-http veltrana-audio; do
  [ -f "$prefix/lib/veltrana/$module.so" ] || fail "no $module.so in lib/veltrana"
done

[ $status -eq 0 ] && echo "install set: ok"
exit $status
