#!/usr/bin/env bash
# Printing every layout from the desktop window (WebKitGTK) the way a user does, on a
# virtual display: Control+P opens the download menu, the arrow keys and Return choose the
# layout, and the platform's own print dialog, already on "Print to File" as a PDF, is
# confirmed with its Print button (Alt+P). No test hook: the files are the ones the dialog
# writes. For a Word pair and a PDF pair, each of the four layouts gives a PDF whose every
# sheet has ink, whose words pdftotext finds, on sheets of the layout's orientation; the
# sizes are printed.
#
#   desktop_print_dialog_test.sh BIVERA SOURCE_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup xdotool pdfinfo pdftotext pdftoppm

node --input-type=module -e '
  import { writeFileSync } from "node:fs";
  import { pdf } from "'"$SOURCE"'/e2e/fixtures/make.mjs";
  const dir = process.argv[1];
  const s = (lines) => lines.map((t, k) => [72, 770 - 18 * k, 11, t]);
  writeFileSync(dir + "/Contratto.pdf", pdf([s(["Alpha page one opens the agreement.", "The supplier delivers every month."]), s(["Beta page two lists the goods."])]));
  writeFileSync(dir + "/Contratto finale.pdf", pdf([s(["Alpha page one opens the agreement.", "The supplier delivers every week."]), s(["Beta page two lists the goods."]), s(["Gamma page three."])]));
' "$WORK"

# The page asks for each layout in turn through the window title ("bivera-print <n>", the
# n-th item of the menu) once the previous print is over, and ends after the fourth.
cat >"$WORK/page.js" <<'JS'
  const sleep = (ms) => new Promise((ok) => setTimeout(ok, ms));
  const by = Date.now() + 60000;
  const ready = () => {
    const ws = document.querySelector("#ws"), busy = document.querySelector("#busy");
    return ws && !ws.hidden && busy && busy.hidden && document.querySelectorAll("#ws .page").length > 0;
  };
  while (!ready()) {
    if (Date.now() > by) return { error: "no drawing within 60 s" };
    await sleep(100);
  }
  await sleep(500);
  const done = [];
  let printed = 0;
  addEventListener("afterprint", () => printed++);
  for (let n = 0; n < 4; n++) {
    document.title = "bivera-print " + n;
    const until = Date.now() + 90000;
    while (printed <= n && Date.now() < until) await sleep(100);
    // The file is written once the print operation is over: the page then says where.
    const said = Date.now() + 20000;
    while (!/Salvato in/.test(document.querySelector("#toast").textContent) && Date.now() < said) await sleep(100);
    done.push(document.querySelector("#toast").textContent);
    document.querySelector("#toast").textContent = "";
    await sleep(1000);
  }
  return { done };
JS

cat >"$WORK/drive.sh" <<'SH'
#!/usr/bin/env bash
# Does in the window what each request in its title asks, then confirms the print dialog.
set -u
cd "$HOME"
"$BIVERA" "$A" "$B" >"$WORK/out.txt" 2>"$WORK/err.txt" &
app=$!
win=$(timeout 90 xdotool search --sync --name '^bivera-print ' | head -1)
last=""
while [[ -n $win ]] && kill -0 "$app" 2>/dev/null; do
  name=$(xdotool getwindowname "$win" 2>/dev/null) || break
  if [[ $name == bivera-print\ * && $name != "$last" ]]; then
    last=$name
    n=${name##* }
    xdotool windowfocus --sync "$win"
    xdotool key ctrl+p
    sleep 0.3
    for _ in $(seq "$n"); do xdotool key Down; sleep 0.1; done
    xdotool key Return
    dlg=$(timeout 60 xdotool search --sync --name '^(Print|Stampa)$' | head -1)
    if [[ -n $dlg ]]; then
      sleep 1
      xdotool windowfocus --sync "$dlg"
      xdotool key alt+p
    fi
  fi
  sleep 0.1
done
wait "$app"
SH
chmod +x "$WORK/drive.sh"

bad=0
report=""
for pair in word pdf; do
  home=$WORK/home-$pair
  mkdir -p "$home"
  if [[ $pair == word ]]; then
    A=$SOURCE/examples/original.docx B=$SOURCE/examples/revised.docx
  else
    A=$WORK/Contratto.pdf B="$WORK/Contratto finale.pdf"
  fi
  HOME=$home A=$A B=$B BIVERA=$BIVERA WORK=$WORK BIVERA_SHELL_TEST_SCRIPT=$WORK/page.js timeout 400 \
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$WORK/drive.sh" 2>/dev/null || true
  if ! grep -q '^BIVERA_TEST_RESULT ' "$WORK/out.txt" 2>/dev/null; then
    grep -v dbus-daemon "$WORK/err.txt" >&2 || true
    fail "no result from the desktop window for the $pair pair"
  fi
  # One file per layout, named after the window title the print suggested.
  mapfile -t files < <(find "$home" -maxdepth 2 -name '*.pdf' | sort)
  [[ ${#files[@]} == 4 ]] || { echo "FAIL: $pair: want 4 printed files, found ${#files[@]}: ${files[*]}" >&2; bad=1; continue; }
  for f in "${files[@]}"; do
    base=$(basename "$f")
    info=$(pdfinfo "$f")
    pages=$(sed -n 's/^Pages: *//p' <<<"$info")
    size=$(stat -c %s "$f")
    # The side-by-side layout on landscape sheets, the others on portrait ones.
    if [[ $base == *" - con modifiche.pdf" || $base == *" - originale.pdf" || $base == *" - nuova versione.pdf" ]]; then
      grep -Eq '^Page size: *595(\.[0-9]+)? x 842' <<<"$info" || { echo "FAIL: $base: not portrait A4" >&2; bad=1; }
    else
      grep -Eq '^Page size: *842(\.[0-9]+)? x 595' <<<"$info" || { echo "FAIL: $base: not landscape A4" >&2; bad=1; }
    fi
    words=$(pdftotext "$f" - | grep -Eo '[[:alpha:]]{3,}' | wc -l)
    [[ $words -gt 20 ]] || { echo "FAIL: $base: pdftotext finds $words words" >&2; bad=1; }
    for k in $(seq "$pages"); do
      rm -f "$WORK"/ink*.pgm
      pdftoppm -r 20 -gray -f "$k" -l "$k" "$f" "$WORK/ink"
      node -e '
        const b = require("fs").readFileSync(process.argv[1]);
        const head = b.toString("latin1", 0, 40).split(/\s+/);
        const px = b.subarray(b.length - Number(head[1]) * Number(head[2]));
        const ink = px.filter((v) => v < 200).length;
        if (ink < 5) { console.error(`${process.argv[2]}: sheet ${process.argv[3]} is blank`); process.exit(1); }
      ' "$(ls "$WORK"/ink*.pgm | head -1)" "$base" "$k" || bad=1
    done
    report+="  $pair, $base: $pages sheets, $size bytes, $words words"$'\n'
  done
done
printf '%s' "$report"
[[ $bad == 0 ]] || fail "printing from the window's own dialog"
echo "desktop print through the dialog: ok"
