#!/usr/bin/env bash
# The change panel, the pane heads and the revision selector in the desktop window
# (WebKitGTK): a Word pair with tracked changes opened through the launch files, then
# lighting a change, going to one from the list and comparing the right side as rejected.
#
#   desktop_panel_test.sh BIVERA SOURCE_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup

desktop_run "$SOURCE/shell/tests/desktop_panel_script.js" "$SOURCE/examples/original.docx" "$SOURCE/examples/revised.docx"
got=$(cat "$WORK/result.json")
node -e '
  const g = JSON.parse(process.argv[1]);
  const bad = [];
  const want = (ok, what) => { if (!ok) bad.push(what); };
  want(!g.error, "the window drew the comparison: " + JSON.stringify(g));
  want(/^\d+ differenze$/.test(g.title), "the title counts the changes: " + g.title);
  want(g.items > 1 && g.chips[0] === "Tutte " + g.title.split(" ")[0], "one item per change and the All chip: " + JSON.stringify([g.items, g.chips]));
  want(JSON.stringify(g.heads?.[0]?.slice(0, 3)) === JSON.stringify(["side-dot", "ftype docx", "fname"]), "the left head: " + JSON.stringify(g.heads));
  want(g.heads?.[1]?.includes("revs") && g.selector, "the right head has the revision selector");
  want(g.hint, "the revision hint shows on a first launch");
  want(g.lit && g.tip && g.unlit, "the pointer lights a change with its tooltip and leaving unlights: " + JSON.stringify([g.lit, g.tip, g.unlit]));
  want(g.pulse && g.scrolled, "an item of the list pulses its change and scrolls to it: " + JSON.stringify([g.pulse, g.scrolled]));
  want(JSON.stringify(g.rejected) === JSON.stringify(["false", "true"]), "Rifiutate compares again: " + JSON.stringify(g.rejected));
  if (bad.length) { console.error(bad.join("\n")); process.exit(1); }
  console.log(JSON.stringify(g));
' "$got" || fail "the panel in the desktop window"
echo "desktop panel: ok"
