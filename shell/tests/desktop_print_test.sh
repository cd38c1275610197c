#!/usr/bin/env bash
# Saving a comparison from the desktop window (WebKitGTK) on a virtual display:
#   1. the print copy goes through the platform's print engine to a PDF file, as
#      "save as PDF" in the print dialog does: landscape A4 sheets for the side-by-side
#      layout, the header naming both files, the captions, and the PDF pages' own words
#      found as text, once, with no picture (drawn as vector); the window title suggested the file name while printing and is
#      restored after; the final version on portrait sheets with its margin note;
#   2. the Word download reaches the downloads folder under its suggested name with every
#      byte the page handed over.
# Here BIVERA_SHELL_TEST_PRINT and BIVERA_SHELL_TEST_DOWNLOADS make the shell do what the
# dialogs would (desktop_print_dialog_test.sh goes through the print dialog itself).
#
#   desktop_print_test.sh BIVERA SOURCE_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup pdfinfo pdftotext pdftoppm

node --input-type=module -e '
  import { writeFileSync } from "node:fs";
  import { pdf, docx } from "'"$SOURCE"'/e2e/fixtures/make.mjs";
  const dir = process.argv[1];
  const s = (lines) => lines.map((t, k) => [72, 770 - 18 * k, 11, t]);
  writeFileSync(dir + "/Contratto.pdf", pdf([s(["Alpha page one opens the agreement.", "The supplier delivers every month."]), s(["Beta page two lists the goods."]), s(["Gamma page three."])]));
  writeFileSync(dir + "/Contratto finale.pdf", pdf([s(["Alpha page one opens the agreement.", "The supplier delivers every week."]), s(["Beta page two lists the goods."]), s(["Gamma page three."]), s(["Delta page four."]), s(["Epsilon page five."])]));
  writeFileSync(dir + "/Offerta.docx", docx(["The price is ten euros.", "Delivery in May."]));
  writeFileSync(dir + "/Offerta 2.docx", docx(["The price is twelve euros.", "Delivery in May.", "Valid for a month."]));
' "$WORK"

# The drawing is on screen: the part every script below starts with.
READY='
const deadline = Date.now() + 60000;
const ready = () => {
  const ws = document.querySelector("#ws"), busy = document.querySelector("#busy");
  return ws && !ws.hidden && busy && busy.hidden && document.querySelectorAll("#ws .page").length > 0;
};
while (!ready()) {
  const dlg = document.querySelector("#dlg");
  if (dlg && !dlg.hidden) document.querySelector("#dlgGo").click();
  if (Date.now() > deadline) return { error: "no drawing within 60 s", toast: document.querySelector("#toast")?.textContent };
  await new Promise((ok) => setTimeout(ok, 100));
}
const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
'

# --- 1. printing ---------------------------------------------------------------
cat >"$WORK/print.js" <<EOF
$READY
const r = { events: [] };
addEventListener("beforeprint", () => r.events.push(["before", document.title, !!document.querySelector("#printRoot")]));
addEventListener("afterprint", () => r.events.push(["after", document.title]));
document.querySelector("#printBtn").click();
document.querySelector('#printMenu .pm-item[data-layout="both"]').click();
const by = Date.now() + 60000;
while (!r.events.some((e) => e[0] === "after") && Date.now() < by) await sleep(100);
await sleep(500);
// Once the file is written the page says where it went.
const said = Date.now() + 10000;
while (!document.querySelector("#toast").classList.contains("show") && Date.now() < said) await sleep(100);
r.title = document.title;
r.left = !!document.querySelector("#printRoot") || document.body.classList.contains("printing");
r.toast = document.querySelector("#toast").classList.contains("show") ? document.querySelector("#toast").textContent : "";
return r;
EOF
desktop_run "$WORK/print.js" "$WORK/Contratto.pdf" "$WORK/Contratto finale.pdf" BIVERA_SHELL_TEST_PRINT="$WORK/saved.pdf"
grep -q '^BIVERA_TEST_PRINTED -$' "$WORK/out.txt" || fail "the print did not finish: $(grep BIVERA_TEST_PRINTED "$WORK/out.txt")"
[[ -s $WORK/saved.pdf ]] || fail "no PDF was written"
node -e '
  const r = JSON.parse(require("fs").readFileSync(process.argv[1], "utf8"));
  // The window title names both files; the print suggests its own name, then gives it back.
  const shown = "Contratto.pdf ↔ Contratto finale.pdf – Bivera";
  const want = [["before", "Bivera - Contratto finale", true], ["after", shown]];
  const got = r.events.filter((e) => e[0] !== "print");
  if (JSON.stringify(got) !== JSON.stringify(want)) { console.error("events", JSON.stringify(r.events)); process.exit(1); }
  if (r.title !== shown || r.left || r.toast !== "Salvato in «" + process.argv[2] + "»") { console.error(JSON.stringify(r)); process.exit(1); }
' "$WORK/result.json" "$WORK/saved.pdf" || fail "the print events, the title, the clean-up or where the file went"
INFO=$(pdfinfo "$WORK/saved.pdf")
grep -q '^Pages: *6$' <<<"$INFO" || fail "want 5 sheets and the list: $(grep Pages <<<"$INFO")"
grep -Eq '^Page size: *842(\.[0-9]+)? x 595' <<<"$INFO" || fail "want landscape A4: $(grep 'Page size' <<<"$INFO")"
TEXT=$(pdftotext -layout "$WORK/saved.pdf" -)
for want in "Le due versioni affiancate" "Contratto.pdf" "Contratto finale.pdf" "Originale, pag. 1 di 3" \
  "Nuova versione, pag. 5 di 5" "The supplier delivers every month." "The supplier delivers every week." \
  "Epsilon page five." "Elenco delle modifiche"; do
  grep -qF "$want" <<<"$TEXT" || fail "the saved PDF lacks the text \"$want\""
done
# The pages themselves are drawn, not left black (an accelerated canvas prints so): at
# low resolution a sheet of a few text lines is almost all white.
pdftoppm -r 20 -gray -f 2 -l 2 "$WORK/saved.pdf" "$WORK/sheet"
node -e '
  const b = require("fs").readFileSync(process.argv[1]);
  // A binary PGM: "P5", width, height, maximum, then one byte a pixel.
  const head = b.toString("latin1", 0, 40).split(/\s+/);
  const px = b.subarray(b.length - Number(head[1]) * Number(head[2]));
  const dark = px.filter((v) => v < 128).length / px.length;
  if (dark > 0.05) { console.error(`${(dark * 100).toFixed(1)} % of the sheet is dark`); process.exit(1); }
' "$(ls "$WORK"/sheet*.pgm | head -1)" || fail "the PDF pages printed dark"
# The PDF pages go to print as drawings (SVG written from pdf.js's drawing), not as pictures
# with a text layer: no picture in the file, and each line of a page reads once.
pics=$(pdfimages -list "$WORK/saved.pdf" | tail -n +3 | wc -l)
[[ $pics == 0 ]] || fail "the PDF pages printed as $pics pictures"
n=$(grep -cF "The supplier delivers every week." <<<"$TEXT")
[[ $n == 1 ]] || fail "a page's line reads $n times in the saved PDF"
echo "desktop print: $(stat -c %s "$WORK/saved.pdf") bytes, 6 pages, text kept, no pictures"

# The final version of the same pair: portrait sheets, the margin note of the replaced word.
sed 's/data-layout="both"/data-layout="redline"/' "$WORK/print.js" >"$WORK/redline.js"
desktop_run "$WORK/redline.js" "$WORK/Contratto.pdf" "$WORK/Contratto finale.pdf" BIVERA_SHELL_TEST_PRINT="$WORK/redline.pdf"
grep -q '^BIVERA_TEST_PRINTED -$' "$WORK/out.txt" || fail "the final-version print did not finish"
INFO=$(pdfinfo "$WORK/redline.pdf")
grep -Eq '^Page size: *595(\.[0-9]+)? x 842' <<<"$INFO" || fail "want portrait A4: $(grep 'Page size' <<<"$INFO")"
TEXT=$(pdftotext -layout "$WORK/redline.pdf" -)
for want in "Versione finale, con le modifiche" "Sostituito" "month" "The supplier delivers every week."; do
  grep -qF "$want" <<<"$TEXT" || fail "the final-version PDF lacks the text \"$want\""
done
pics=$(pdfimages -list "$WORK/redline.pdf" | tail -n +3 | wc -l)
[[ $pics == 0 ]] || fail "the final version's PDF pages printed as $pics pictures"

# --- 2. the Word download ------------------------------------------------------
mkdir -p "$WORK/downloads"
cat >"$WORK/download.js" <<EOF
$READY
const r = {};
const made = URL.createObjectURL.bind(URL);
URL.createObjectURL = (blob) => {
  r.blob = blob.arrayBuffer().then(async (b) => {
    const d = new Uint8Array(await crypto.subtle.digest("SHA-256", b));
    return { size: b.byteLength, sha: [...d].map((x) => x.toString(16).padStart(2, "0")).join("") };
  });
  return made(blob);
};
document.querySelector("#printBtn").click();
r.note = document.querySelector("#wordNote").textContent;
document.querySelector("#wordBtn").click();
const by = Date.now() + 30000;
while (!r.blob && Date.now() < by) await sleep(100);
r.blob = r.blob ? await r.blob : null;
// The download is handed to the shell; give it time to write a small file.
await sleep(3000);
r.toast = document.querySelector("#toast").classList.contains("show") ? document.querySelector("#toast").textContent : "";
return r;
EOF
desktop_run "$WORK/download.js" "$WORK/Offerta.docx" "$WORK/Offerta 2.docx" BIVERA_SHELL_TEST_DOWNLOADS="$WORK/downloads"
SAVED="$WORK/downloads/Offerta 2 - con revisioni.docx"
[[ -f $SAVED ]] || fail "no download under its suggested name: $(ls "$WORK/downloads")"
node -e '
  const fs = require("fs");
  const r = JSON.parse(fs.readFileSync(process.argv[1], "utf8"));
  const bytes = fs.readFileSync(process.argv[2]);
  const sha = require("crypto").createHash("sha256").update(bytes).digest("hex");
  if (!r.blob || r.blob.size !== bytes.length || r.blob.sha !== sha || r.toast !== "Salvato in «" + process.argv[2] + "»") {
    console.error("page", JSON.stringify(r), "file", bytes.length, sha);
    process.exit(1);
  }
  if (bytes.subarray(0, 2).toString() !== "PK") { console.error("not a ZIP archive"); process.exit(1); }
' "$WORK/result.json" "$SAVED" || fail "the downloaded bytes differ from the ones the page handed over"
echo "desktop download: ok ($(stat -c %s "$SAVED") bytes)"
