#!/usr/bin/env bash
# The Debian package as a user gets it: CPack builds it from the build tree; its
# control fields and contents are checked with dpkg-deb; it is unpacked into a
# temporary root with dpkg -x, and the installed `bivera` runs from there
# (--version, compare, and the window it starts from beside itself); the
# desktop entry, the metainfo and the manual page pass their validators. Then
# `cmake --install` (what `make install` runs) with a prefix and DESTDIR.
#   package_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail
BUILD=$1
SOURCE=$2
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
unset DISPLAY WAYLAND_DISPLAY
export XDG_CONFIG_HOME=$WORK/config
ID=app.bivera.Bivera

cpack -G DEB -B "$WORK/out" --config "$BUILD/CPackConfig.cmake" >"$WORK/cpack.log" 2>&1 ||
  fail "cpack failed: $(tail -20 "$WORK/cpack.log")"
DEB=$(ls "$WORK"/out/*.deb)
[[ $(wc -w <<<"$DEB") -eq 1 ]] || fail "wanted one package, got: $DEB"
VERSION=$("$BUILD/shell/bivera" --version | sed -n 's/^Bivera //p')
[[ -n $VERSION ]] || fail "bivera --version printed no version"
[[ ${DEB##*/} == "bivera_${VERSION}_$(dpkg --print-architecture).deb" ]] || fail "package named ${DEB##*/}"

# Control fields.
field() { dpkg-deb -f "$DEB" "$1"; }
[[ $(field Package) == bivera ]] || fail "Package: $(field Package)"
[[ $(field Version) == "$VERSION" ]] || fail "Version: $(field Version), bivera says $VERSION"
[[ $(field Architecture) == "$(dpkg --print-architecture)" ]] || fail "Architecture: $(field Architecture)"
[[ -n $(field Maintainer) && -n $(field Description) && -n $(field Section) ]] || fail "Maintainer, Description or Section missing"
DEPENDS=$(field Depends)
for dep in libgtk-3-0 libwebkit2gtk-4.1-0 libicu libpugixml libbrotli zlib1g libc6 libstdc++6 \
  fonts-crosextra-carlito fonts-crosextra-caladea fonts-liberation2 fonts-noto-cjk; do
  [[ ", $DEPENDS" == *", $dep"* ]] || fail "Depends lacks $dep: $DEPENDS"
done

# Contents.
dpkg-deb -c "$DEB" | awk '{print $6}' | sed 's|^\./|/|' >"$WORK/files"
want=(/usr/bin/bivera /usr/bin/bivera-desktop "/usr/share/applications/$ID.desktop"
  "/usr/share/metainfo/$ID.metainfo.xml" /usr/share/man/man1/bivera.1.gz
  "/usr/share/icons/hicolor/scalable/apps/$ID.svg")
for size in 16 24 32 48 64 128 256 512; do want+=("/usr/share/icons/hicolor/${size}x$size/apps/$ID.png"); done
for f in "${want[@]}"; do grep -qxF "$f" "$WORK/files" || fail "the package lacks $f"; done
# Nothing of the build or the tests goes with it.
if grep -vE '^/usr/(bin/bivera(-desktop)?|share/(applications|metainfo|man|icons)(/.*)?)/?$|^/usr/(bin|share)?/?$|^/$' "$WORK/files"; then
  fail "the package holds files outside its places (above)"
fi

# Unpacked into a root of its own, the installed programs run from there.
ROOT=$WORK/root
dpkg -x "$DEB" "$ROOT"
B=$ROOT/usr/bin/bivera
[[ $("$B" --version) == "Bivera $VERSION" ]] || fail "installed bivera --version: $("$B" --version)"
rc=0
"$B" compare "$SOURCE/examples/original.docx" "$SOURCE/examples/revised.docx" >"$WORK/out.txt" 2>"$WORK/err.txt" || rc=$?
[[ $rc -eq 0 ]] || fail "installed bivera compare exited with $rc: $(cat "$WORK/err.txt")"
grep -q 'differenz' "$WORK/out.txt" || fail "installed bivera compare printed: $(cat "$WORK/out.txt")"
"$B" compare "$SOURCE/examples/original.docx" "$SOURCE/examples/revised.docx" --docx "$WORK/tracked.docx" >/dev/null
unzip -tq "$WORK/tracked.docx" >/dev/null || fail "the installed compare wrote a damaged Word file"
# Without a display the window cannot open, but it is found beside bivera and
# started: it is the window that fails to start (101), not its search (1).
rc=0
"$B" >"$WORK/out.txt" 2>"$WORK/err.txt" || rc=$?
[[ $rc -eq 101 ]] || fail "installed bivera without a display exited with $rc, want 101: $(cat "$WORK/err.txt")"

# The desktop entry, the metainfo and the manual page, as installed.
desktop-file-validate "$ROOT/usr/share/applications/$ID.desktop" || fail "desktop-file-validate"
D=$ROOT/usr/share/applications/$ID.desktop
grep -qx 'Name=Bivera' "$D" || fail "the entry is not named Bivera"
grep -qx 'GenericName=Confronta documenti' "$D" || fail "the entry does not say Confronta documenti"
grep -qx 'Exec=bivera %F' "$D" || fail "Exec: $(grep Exec= "$D")"
grep -qx "Icon=$ID" "$D" || fail "Icon: $(grep Icon= "$D")"
mime=$(sed -n 's/^MimeType=//p' "$D")
for t in application/vnd.openxmlformats-officedocument.wordprocessingml.document application/pdf; do
  [[ ";$mime" == *";$t;"* ]] || fail "MimeType lacks $t: $mime"
done
appstreamcli validate --no-net "$ROOT/usr/share/metainfo/$ID.metainfo.xml" >"$WORK/as.txt" 2>&1 ||
  fail "appstreamcli validate: $(cat "$WORK/as.txt")"
grep -q "<release version=\"$VERSION\"" "$ROOT/usr/share/metainfo/$ID.metainfo.xml" ||
  fail "the metainfo's release is not $VERSION"
grep -q "<launchable type=\"desktop-id\">$ID.desktop</launchable>" "$ROOT/usr/share/metainfo/$ID.metainfo.xml" ||
  fail "the metainfo does not launch $ID.desktop"
gunzip -c "$ROOT/usr/share/man/man1/bivera.1.gz" >"$WORK/bivera.1"
LC_ALL=C.UTF-8 groff -man -K utf8 -ww -z "$WORK/bivera.1" 2>"$WORK/groff.txt"
[[ ! -s $WORK/groff.txt ]] || fail "the manual page has warnings: $(cat "$WORK/groff.txt")"
grep -q "Bivera $VERSION" "$WORK/bivera.1" || fail "the manual page is not of version $VERSION"
# Every command of --help and every exit status of the README is in the manual.
for cmd in serve compare --help --version --json --docx --port --open --mode-a --mode-b; do
  grep -q -- "${cmd//-/\\\\-}" "$WORK/bivera.1" || fail "the manual page lacks $cmd"
done
awk '/^Exit statuses:/,/^## /' "$SOURCE/README.md" | sed -n 's/^| \([0-9][0-9]*\) |.*/\1/p' >"$WORK/statuses"
[[ -s $WORK/statuses ]] || fail "no exit statuses in the README's table"
while read -r st; do
  awk '/^\.SH STATO DI USCITA/,/^\.SH FILE/' "$WORK/bivera.1" | grep -qx "\.B $st" || fail "the manual page lacks exit status $st"
done <"$WORK/statuses"

# What `make install PREFIX=… DESTDIR=…` does.
DESTDIR=$WORK/dest cmake --install "$BUILD" --prefix /opt/bivera >"$WORK/install.log" 2>&1 ||
  fail "cmake --install: $(cat "$WORK/install.log")"
I=$WORK/dest/opt/bivera
for f in bin/bivera bin/bivera-desktop "share/applications/$ID.desktop" share/man/man1/bivera.1.gz \
  "share/icons/hicolor/48x48/apps/$ID.png"; do
  [[ -e $I/$f ]] || fail "make install left out $f"
done
[[ $("$I/bin/bivera" --version) == "Bivera $VERSION" ]] || fail "bivera installed under a prefix does not run"
echo "ok: ${DEB##*/}"
