#!/usr/bin/env bash
# Installs a build tree into a fresh prefix and checks what a desktop finds there: the program
# and its libraries (found through the RPATH, with no library path set), the window's library
# where the program looks for it, a valid desktop entry and the icon.
# Usage: check-install.sh BUILD_DIR BINDIR LIBDIR (the last two relative to the prefix)
set -euo pipefail
build=$1 bindir=$2 libdir=$3
prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
fail() { echo "check-install: $*" >&2; exit 1; }

cmake --install "$build" --prefix "$prefix" >/dev/null

for f in "$bindir/palettelab" \
         "$libdir/libpalettelab_core.so" "$libdir/libpalettelab_app.so" \
         "$libdir/libpalettelab_gui.so" \
         share/applications/palettelab.desktop \
         share/icons/hicolor/scalable/apps/palettelab.svg; do
    [ -s "$prefix/$f" ] || fail "missing $f"
done

desktop-file-validate "$prefix/share/applications/palettelab.desktop" ||
    fail "the desktop entry does not validate"
grep -qx 'Exec=palettelab %f' "$prefix/share/applications/palettelab.desktop" ||
    fail "the desktop entry does not pass the file on"
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/palettelab.svg" || fail "icon is no SVG"

# The installed program, away from the build tree and with no library path to help it.
program="$prefix/$bindir/palettelab"
unset LD_LIBRARY_PATH
# ldd's output is read whole first: `grep -q` stops reading at its first match, and under
# pipefail the writer's broken pipe would then fail the check now and then.
links=$(ldd "$program" "$prefix/$libdir/libpalettelab_gui.so")
if grep -q 'not found' <<<"$links"; then
    echo "$links" >&2
    fail "a library is not found"
fi
grep -q "libpalettelab_app.so => $prefix/" <<<"$(ldd "$program")" ||
    fail "the program does not use the installed libraries"
version=$(cd / && "$program" --version)
[[ $version == "palettelab "* ]] || fail "--version printed '$version'"

# A TIFF is read through Qt's reader, in the window's library, which the program loads from
# the installed lib folder: a one-colour picture reduced and written as a DIB.
work="$prefix/work"
mkdir -p "$work"
printf 'P6\n3 2\n255\n' > "$work/p.ppm"
printf '\x14\xc8\x5a%.0s' 1 2 3 4 5 6 >> "$work/p.ppm"
if command -v convert >/dev/null; then
    convert "$work/p.ppm" "$work/p.tif"
    QT_QPA_PLATFORM=offscreen "$program" dither "$work/p.tif" --bmp "$work/p.bmp" >/dev/null ||
        fail "the installed program cannot read a TIFF"
    [ -s "$work/p.bmp" ] || fail "no DIB written from the TIFF"
fi
echo "check-install: ok ($prefix)"
