#!/usr/bin/env bash
# A scanned PDF in the desktop window (WebKitGTK) on a virtual display:
#   1. the question before recognising names the file and the time it will take; after
#      "Riconosci" the veil counts the pages, and the comparison with the typed original
#      opens with the recognised text and its confidence in the pane head;
#   2. "Annulla" on the veil stops a long recognition: the scan is refused as before.
# The scans are made here: a typed PDF drawn by pdftoppm, a picture a page.
#
#   desktop_scan_test.sh BIVERA SOURCE_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup pdftoppm

node --input-type=module -e '
  import { writeFileSync } from "node:fs";
  import { pdf } from "'"$SOURCE"'/e2e/fixtures/make.mjs";
  import { scanOf } from "'"$SOURCE"'/e2e/fixtures/scan.mjs";
  import { CONTRACT_PAGES, contractRuns } from "'"$SOURCE"'/e2e/fixtures/contract.mjs";
  const dir = process.argv[1];
  const typed = pdf(contractRuns());
  writeFileSync(dir + "/Contratto.pdf", typed);
  writeFileSync(dir + "/Scansione.pdf", scanOf(typed));
  writeFileSync(dir + "/Lungo.pdf", scanOf(pdf(contractRuns(Array.from({ length: 18 }, () => CONTRACT_PAGES).flat())), { dpi: 100 }));
' "$WORK"

# What every script starts with: the veil's texts followed, and waiting for a condition.
COMMON='
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
const until = async (f, ms) => {
  const by = Date.now() + ms;
  while (!f()) {
    if (Date.now() > by) return false;
    await sleep(50);
  }
  return true;
};
const seen = [];
const text = document.querySelector("#busyText");
new MutationObserver(() => seen.push(text.textContent)).observe(text, { childList: true, characterData: true, subtree: true });
const $ = (s) => document.querySelector(s);
if (!(await until(() => !$("#dlg").hidden, 60000))) return { error: "no question within 60 s", toast: $("#toast").textContent };
const q = [$("#dlgTitle").textContent, $("#dlgText").textContent, $("#dlgGo").textContent, $("#dlgChange").textContent];
$("#dlgGo").click();
'

# --- 1. recognising ---------------------------------------------------------------
cat >"$WORK/recognise.js" <<EOF
$COMMON
const ready = () => !\$("#ws").hidden && \$("#busy").hidden && document.querySelectorAll("#ws .page").length > 0;
if (!(await until(ready, 120000))) return { error: "no drawing within 120 s", q, seen, toast: \$("#toast").textContent };
return { q, seen, heads: [...document.querySelectorAll("#ws .pane-head")].map((h) => h.textContent), sim: \$("#sim").textContent };
EOF
desktop_run "$WORK/recognise.js" "$WORK/Contratto.pdf" "$WORK/Scansione.pdf"
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const bad = [];
  if (r.error) bad.push(r.error);
  const [title, text, ok, cancel] = r.q || [];
  if (title !== "Un documento scansionato") bad.push("title " + title);
  if (!/^«Scansione\.pdf» è una scansione\. Riconosco il testo\? Ci vorrà circa \d+ secondi\.$/.test(text)) bad.push("question " + text);
  if (ok !== "Riconosci" || cancel !== "Annulla") bad.push("buttons " + ok + " / " + cancel);
  for (const n of [1, 2]) if (!(r.seen || []).includes("Riconosco il testo… pagina " + n + " di 2")) bad.push("no progress for page " + n + ": " + r.seen);
  if (!/testo riconosciuto \d+%/.test((r.heads || [])[1])) bad.push("head " + r.heads);
  if (!(Number(/(\d+)\s*%/.exec(r.sim || "")?.[1]) >= 95)) bad.push("similarity " + r.sim);
  if (bad.length) { console.error(JSON.stringify(r)); console.error(bad.join("\n")); process.exit(1); }
' "$WORK/result.json" || fail "recognising a scan in the desktop window"

# --- 2. cancelling ----------------------------------------------------------------
cat >"$WORK/cancel.js" <<EOF
$COMMON
if (!(await until(() => /^Riconosco il testo… pagina [2-9] di 36\$/.test(text.textContent), 120000))) return { error: "no progress", q, seen };
const button = !\$("#busyCancel").hidden;
\$("#busyCancel").click();
await until(() => \$("#toast").classList.contains("show"), 60000);
await sleep(300);
return { q, button, toast: \$("#toast").textContent, veil: !\$("#busy").hidden, ws: !\$("#ws").hidden, last: text.textContent };
EOF
desktop_run "$WORK/cancel.js" "$WORK/Contratto.pdf" "$WORK/Lungo.pdf"
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  const bad = [];
  if (r.error) bad.push(r.error);
  if (!r.button) bad.push("no cancel button on the veil");
  if (r.toast !== "«Lungo.pdf» non contiene testo selezionabile: probabilmente è una scansione.") bad.push("toast " + r.toast);
  if (r.veil || r.ws) bad.push("veil " + r.veil + ", workspace " + r.ws);
  if (bad.length) { console.error(JSON.stringify(r)); console.error(bad.join("\n")); process.exit(1); }
' "$WORK/result.json" || fail "cancelling a recognition in the desktop window"
echo "ok: recognising and cancelling in the desktop window"
