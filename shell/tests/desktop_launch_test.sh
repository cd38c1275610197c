#!/usr/bin/env bash
# The files named on the command line, in the desktop window: two keep their order even
# when the first is the newer (the command line says which is the original), and the
# heads tell apart two long names that differ only at their end, with the window's title
# naming both; one file goes into the left slot; a file that isn't there is said on the
# start screen while the other goes into its own slot.
#
#   desktop_launch_test.sh BIVERA SOURCE_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup

A=$WORK/contratto-di-fornitura-servizi-sample-doc-v1.docx
B=$WORK/contratto-di-fornitura-servizi-sample-doc-v2.docx
node --input-type=module -e '
  import { writeFileSync } from "node:fs";
  import { docx } from "'"$SOURCE"'/e2e/fixtures/make.mjs";
  const [a, b] = process.argv.slice(1);
  // The first named is the newer by the dates saved in the files.
  writeFileSync(a, docx(["Il fornitore consegna entro dodici giorni.", "Il prezzo è di 200 euro."], { modified: new Date("2024-05-02T10:00:00Z") }));
  writeFileSync(b, docx(["Il fornitore consegna entro trenta giorni.", "Il prezzo è di 250 euro."], { modified: new Date("2023-01-10T10:00:00Z") }));
' "$A" "$B"

# window FILE...: the window opened on those files; the page's answer in $WORK/result.json.
window() {
  BIVERA_SHELL_TEST_SCRIPT=$SOURCE/shell/tests/desktop_launch_script.js timeout 150 \
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$BIVERA" "$@" >"$WORK/out.txt" 2>"$WORK/err.txt" || true
  if ! grep -q '^BIVERA_TEST_RESULT ' "$WORK/out.txt"; then
    grep -v dbus-daemon "$WORK/err.txt" >&2 || true
    fail "no result from the desktop window for $*"
  fi
  sed -n 's/^BIVERA_TEST_RESULT //p' "$WORK/out.txt" >"$WORK/result.json"
}
# check JS WHAT: JS (with g, the page's answer) is true.
check() {
  node -e 'const g = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
    if (!('"$1"')) { console.error(JSON.stringify(g)); process.exit(1); }' "$WORK/result.json" || fail "$2"
}

window "$A" "$B"
a=${A##*/} b=${B##*/}
check "g.workspace && g.heads[0] === '$a' && g.heads[1] === '$b'" "two named files did not keep their order"
check "!/recente/.test(g.toast)" "the newer first file was moved to the right"
check "g.ends[0] === 'sample-doc-v1.docx'.slice(-12) && g.ends[1] === 'sample-doc-v2.docx'.slice(-12)" \
  "the heads do not keep the end of long names"
check "g.title === '$a ↔ $b – Bivera'" "the window title does not name both files"

window "$A"
check "!g.workspace && g.slots[0] === '$a' && g.slots[1] === null" "one named file is not in the left slot"
check "g.title === 'Bivera'" "the start screen's title"

window "$WORK/not-there.docx" "$B"
check "!g.workspace && g.slots[0] === null && g.slots[1] === '$b'" "the readable file is not in its own slot"
check "g.toast === 'Non riesco a leggere «$WORK/not-there.docx»: il file non esiste.'" "the missing file is not said"
echo "desktop launch: ok"
