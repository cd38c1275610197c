#!/usr/bin/env bash
# The desktop window (WebKitGTK) draws what Chromium draws: a Word pair and a PDF pair,
# opened through the launch files, give both panes the same pages, marks, carets and
# changes as the same pair in Chromium under `bivera serve`, and PDF pages get painted.
#
#   desktop_render_test.sh BIVERA SOURCE_DIR CORPUS_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2
CORPUS=$3

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup
COUNTS=$SOURCE/shell/tests/render_counts.mjs
node "$COUNTS" script >"$WORK/count.js"

for pair in "$SOURCE/examples/original.docx $SOURCE/examples/revised.docx" \
            "$CORPUS/poi-bug56075-changeTracking_off.docx $CORPUS/poi-bug56075-changeTracking_on.docx" \
            "$CORPUS/pdfjs-tracemonkey.pdf $CORPUS/pdfjs-tracemonkey_with_annotations.pdf"; do
  read -r pa pb <<<"$pair"
  a=$(basename "$pa")
  b=$(basename "$pb")
  desktop_run "$WORK/count.js" "$pa" "$pb"
  got=$(cat "$WORK/result.json")
  want=$(BIVERA=$BIVERA node "$COUNTS" chromium "$pa" "$pb")
  node -e '
    const [got, want, name] = [JSON.parse(process.argv[1]), JSON.parse(process.argv[2]), process.argv[3]];
    if (got.error) { console.error(name + ": " + JSON.stringify(got)); process.exit(1); }
    let bad = 0;
    for (const i of [0, 1]) {
      for (const k of ["pages", "marks", "carets", "changes"]) {
        if (got.panes[i][k] !== want.panes[i][k]) {
          console.error(`${name}, pane ${i}, ${k}: desktop ${got.panes[i][k]}, Chromium ${want.panes[i][k]}`);
          bad++;
        }
      }
      if (got.panes[i].pages === 0 || want.panes[i].changes === 0) { console.error(`${name}: pane ${i} is empty`); bad++; }
    }
    if (name.endsWith(".pdf") && !(got.panes[0].painted > 0 && got.panes[1].painted > 0)) {
      console.error(`${name}: no PDF page painted in the desktop window`);
      bad++;
    }
    console.log(name + ": desktop " + JSON.stringify(got) + " / Chromium " + JSON.stringify(want));
    process.exit(bad ? 1 : 0);
  ' "$got" "$want" "$a $b" || fail "the desktop window draws $a and $b differently"
done
echo "desktop rendering: ok"
