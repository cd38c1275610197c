#!/usr/bin/env bash
# The page is rebuilt only when what it is made of changed: a second build with
# nothing changed leaves dist/ as it was (so nothing embedding it is relinked),
# a file touched without a change too; an edited source, a missing dist/ or
# --force build it again. Runs on a copy of the page's sources.
#   build_page_test.sh SOURCE_DIR
set -euo pipefail
SOURCE=$1
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}
T=$WORK/tree
mkdir -p "$T/scripts" "$T/pdf" "$T/export" "$T/assets"
cp -r "$SOURCE"/{page,flow,view,texts} "$T/"
cp "$SOURCE"/pdf/*.ts "$T/pdf/" && cp "$SOURCE"/export/*.ts "$T/export/"
cp -r "$SOURCE/assets/icons" "$T/assets/"
cp "$SOURCE"/{package.json,package-lock.json,tsconfig.json} "$T/"
cp "$SOURCE/scripts/build-page.mjs" "$T/scripts/"
ln -s "$SOURCE/node_modules" "$T/node_modules"

# build WANT: builds, and checks whether it said it built (ready) or kept (up to date).
build() {
  (cd "$T" && node scripts/build-page.mjs "${@:2}") >"$WORK/out" 2>&1 || fail "build failed: $(cat "$WORK/out")"
  grep -q "dist/ $1" "$WORK/out" || fail "wanted \"dist/ $1\": $(cat "$WORK/out")"
}
stamp() { stat -c %Y.%y "$T/dist/main.js" "$T/dist/index.html"; }

build ready
before=$(stamp)
sleep 1
build "is up to date"
[[ $(stamp) == "$before" ]] || fail "dist/ rewritten with nothing changed"
touch "$T/view/keys.ts" "$T/texts/it.json"
build "is up to date"
[[ $(stamp) == "$before" ]] || fail "dist/ rewritten for files touched but unchanged"

echo "// edited" >>"$T/view/keys.ts"
build ready
[[ $(stamp) != "$before" ]] || fail "an edited source did not rebuild dist/"
build "is up to date"
cp "$T/texts/it.json" "$WORK/it.json" && sed -i '0,/": "/s//": "~/' "$T/texts/it.json"
build ready
cp "$WORK/it.json" "$T/texts/it.json"
build ready
printf 'x' >>"$T/page/styles.css"
build ready
cmp -s "$T/page/styles.css" "$T/dist/styles.css" || fail "the edited style sheet was not copied"
rm -rf "$T/dist"
build ready
build ready --force
echo "ok"
