#!/usr/bin/env bash
# The desktop window end to end, on a virtual display with its own session bus
# and a fresh configuration folder:
#   1. the page loads from the embedded assets (index.html as built; an unknown
#      path gets index.html; the content-security policy is on the page); the
#      host script and the message handler are there; the launch files reach
#      the page and their bytes, sent back as a request body, reach the router
#      intact; a navigation off the page is refused;
#   2. the window-state file is written at exit with its ten fields;
#   3. local storage survives a restart; a second start restores size and
#      position, a third one maximised, a fourth full screen; SIGTERM writes
#      the state as quitting does; the menu bar and its actions are on the
#      session bus, and its quit action writes the state; a foreign file
#      changes nothing;
#   4. under a locale with a decimal comma the core still reads numbers as the
#      page writes them;
#   5. pdf.js reads fonts a file does not embed with its own data (a CMap, a
#      standard font) from the page's files.
#
#   desktop_test.sh BIVERA SOURCE_DIR CORPUS_DIR
#
# Each start runs a test script in the page (BIVERA_SHELL_TEST_SCRIPT), which
# prints its result and quits the application. Without Xvfb or dbus this test
# fails: it must never pass without having run.
set -euo pipefail

BIVERA=$1
SOURCE=$2
CORPUS=$3
DIST=$SOURCE/dist

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

for tool in xvfb-run dbus-run-session node; do
  command -v "$tool" >/dev/null || fail "$tool is missing (scripts/setup installs it)"
done
[[ -x $BIVERA ]] || fail "no executable at $BIVERA"

WORK=$(mktemp -d)
# The web view's helper processes may still be writing their caches for a
# moment after the window is gone.
cleanup() { rm -rf "$WORK" 2>/dev/null || { sleep 1; rm -rf "$WORK" 2>/dev/null; } || true; }
trap cleanup EXIT
export XDG_CONFIG_HOME=$WORK/config XDG_DATA_HOME=$WORK/data XDG_CACHE_HOME=$WORK/cache
STATE=$XDG_CONFIG_HOME/app.bivera.Bivera/.window-state.json
unset BIVERA_DEVTOOLS

# start SCRIPT [FILES...]: runs the window with SCRIPT as the page's test
# script; its result line goes to $WORK/result.json.
start() {
  local script=$1
  shift
  rm -f "$WORK/out.txt" "$WORK/result.json"
  local rc=0
  BIVERA_SHELL_TEST_SCRIPT=$script timeout 120 \
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$BIVERA" "$@" >"$WORK/out.txt" 2>"$WORK/err.txt" || rc=$?
  if ! grep -q '^BIVERA_TEST_RESULT ' "$WORK/out.txt"; then
    echo "--- stdout" >&2
    cat "$WORK/out.txt" >&2
    echo "--- stderr" >&2
    grep -v dbus-daemon "$WORK/err.txt" >&2 || true
    fail "no result from the page (exit status $rc)"
  fi
  [[ $rc -eq 0 ]] || fail "bivera exited with status $rc"
  sed -n 's/^BIVERA_TEST_RESULT //p' "$WORK/out.txt" >"$WORK/result.json"
}

# check JS: evaluates JS with `r` the page's result, `s` the state file's
# content (null when missing), and the helper eq(name, got, want).
check() {
  node -e '
    const fs = require("fs");
    const [resultFile, stateFile, code] = process.argv.slice(1);
    const r = JSON.parse(fs.readFileSync(resultFile, "utf8"));
    const s = fs.existsSync(stateFile) ? JSON.parse(fs.readFileSync(stateFile, "utf8")) : null;
    let bad = 0;
    const eq = (name, got, want) => {
      if (JSON.stringify(got) !== JSON.stringify(want)) {
        console.error(`  ${name}: got ${JSON.stringify(got)}, want ${JSON.stringify(want)}`);
        bad++;
      }
    };
    eval(code);
    process.exit(bad ? 1 : 0);
  ' "$WORK/result.json" "$STATE" "$1" || fail "$2"
}

# --- 1. the page, the bridge and the launch files --------------------------
A=$CORPUS/poi-ComplexNumberedLists.docx
B=$CORPUS/pdfjs-rotation.pdf
[[ -f $A && -f $B ]] || fail "corpus files missing under $CORPUS"
if [[ -f $DIST/index.html ]]; then
  cp "$DIST/index.html" "$WORK/expected-index.html"
else
  printf '' >"$WORK/expected-index.html"  # no page built: the shell's own notice
fi

cat >"$WORK/page.js" <<'EOF'
const r = {};
r.href = location.href;
r.host = window.biveraHost;
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers.bivera;
r.handler = !!h;
r.fullscreen = await h.postMessage({cmd: "fullscreen", window: "main"});
r.unknownCmd = await h.postMessage({cmd: "nonsense"}).then(() => "answered", () => "refused");
// No button is held and no window manager runs: both are answered and change nothing.
r.moves = [await h.postMessage({cmd: "drag"}).then(() => "answered", () => "refused"),
           await h.postMessage({cmd: "maximize"}).then(() => "answered", () => "refused")];
r.otherWindow = await h.postMessage({cmd: "fullscreen", window: "other"}).then(() => "answered", () => "refused");
const index = await fetch("index.html");
r.indexType = index.headers.get("content-type");
r.csp = index.headers.get("content-security-policy") || "";
r.index = await index.text();
const other = await fetch("no/such/page/file.js");
r.otherStatus = other.status;
r.other = await other.text();
const launch = await (await fetch("api/launch")).json();
r.launch = launch.files.map((f) => [f.name, f.size]);
r.uploads = [];
for (let i = 0; i < launch.files.length; i++) {
  const f = launch.files[i];
  const bytes = await (await fetch(`api/launch/${i}`)).arrayBuffer();
  const q = new URLSearchParams({name: f.name, type: f.type || "", mtime: String(f.mtime || 0)});
  // The first as raw bytes, the second as a File (a Blob body).
  const body = i === 0 ? bytes : new File([bytes], f.name, {type: f.type || ""});
  const up = await fetch(`api/docs?${q}`, {method: "POST", body});
  const answer = await up.json();
  r.uploads.push([bytes.byteLength, up.status, answer.kind || answer.error]);
}
r.appClass = document.documentElement.classList.contains("app");
// pdf.js as the page uses it: the module and its worker from the page's own
// files, under the page's policy, reading the second launch file.
r.pdfPages = null;
if ((await fetch("vendor/pdfjs/pdf.min.mjs", {method: "HEAD"})).headers.get("content-type").includes("javascript")) {
  // Loaded as a module element, as the policy allows it; the library names
  // itself on globalThis.
  await new Promise((ok, no) => {
    const el = Object.assign(document.createElement("script"), {type: "module", src: "vendor/pdfjs/pdf.min.mjs"});
    el.onload = ok;
    el.onerror = () => no(new Error("pdf.min.mjs did not load"));
    document.head.append(el);
  });
  const pdfjs = globalThis.pdfjsLib;
  pdfjs.GlobalWorkerOptions.workerSrc = new URL("vendor/pdfjs/pdf.worker.min.mjs", location.href).href;
  const bytes = await (await fetch("api/launch/1")).arrayBuffer();
  const doc = await pdfjs.getDocument({data: new Uint8Array(bytes)}).promise;
  r.pdfPages = doc.numPages;
  await doc.destroy();
}
location.href = "https://example.invalid/elsewhere";
await new Promise((ok) => setTimeout(ok, 500));
r.after = location.href;
r.size = [innerWidth, innerHeight];
localStorage.setItem("bivera-theme", "dark");
return r;
EOF
start "$WORK/page.js" "$A" "$B"
SIZE_A=$(stat -c %s "$A")
SIZE_B=$(stat -c %s "$B")
PDF_PAGES=null
if [[ -f $DIST/vendor/pdfjs/pdf.min.mjs ]]; then
  command -v qpdf >/dev/null || fail "qpdf is missing (scripts/setup installs it)"
  PDF_PAGES=$(qpdf --show-npages "$B")
fi
INDEX=$(node -e 'process.stdout.write(JSON.stringify(require("fs").readFileSync(process.argv[1], "utf8")))' "$WORK/expected-index.html")
check "
  eq('address', r.href, 'bivera://app/index.html');
  eq('host object', [r.host.platform, r.host.overlayButtons], ['gtk', true]);
  eq('message handler', r.handler, true);
  eq('full screen at start', r.fullscreen, false);
  eq('unknown host command', r.unknownCmd, 'refused');
  eq('drag and maximise', r.moves, ['answered', 'answered']);
  eq('full screen of another window', r.otherWindow, 'refused');
  eq('index type', r.indexType, 'text/html; charset=utf-8');
  eq('policy on the page', r.csp.includes(\"default-src 'self'\"), true);
  const want = $INDEX;
  if (want) {
    eq('index.html as built', r.index === want, true);
    eq('the page script ran under the policy', r.appClass, true);
    eq('pdf.js and its worker read the PDF', r.pdfPages, $PDF_PAGES);
  } else {
    eq('notice without a page', r.index.includes('page not built: run make build'), true);
  }
  eq('unknown path status', r.otherStatus, 200);
  eq('unknown path gets index.html', r.other === r.index, true);
  eq('launch files', r.launch, [['$(basename "$A")', $SIZE_A], ['$(basename "$B")', $SIZE_B]]);
  eq('uploads', r.uploads, [[$SIZE_A, 200, 'docx'], [$SIZE_B, 200, 'pdf']]);
  eq('navigation refused', r.after, 'bivera://app/index.html');
  eq('first size', r.size, [1440, 900]);
" "the page and the bridge"

# --- 2. the state file at exit ---------------------------------------------
[[ -f $STATE ]] || fail "no window-state file at $STATE"
check "
  eq('fields', Object.keys(s), ['main']);
  eq('main fields', Object.keys(s.main),
     ['width', 'height', 'x', 'y', 'prev_x', 'prev_y', 'maximized', 'visible', 'decorated', 'fullscreen']);
  eq('size', [s.main.width, s.main.height], [1440, 900]);
  eq('flags', [s.main.maximized, s.main.visible, s.main.decorated, s.main.fullscreen], [false, true, true, false]);
  eq('whole numbers', ['x', 'y', 'prev_x', 'prev_y'].every((k) => Number.isInteger(s.main[k])), true);
" "the window-state file after the first start"
grep -q '^    "width": 1440,$' "$STATE" || fail "the window-state file is not indented"

cat >"$WORK/size.js" <<'EOF'
const h = window.webkit.messageHandlers.bivera;
return {size: [innerWidth, innerHeight], fullscreen: await h.postMessage({cmd: "fullscreen", window: "main"}),
        theme: localStorage.getItem("bivera-theme")};
EOF
write_state() {
  cat >"$STATE" <<EOF
{"main": {"width": $1, "height": $2, "x": $3, "y": $4, "prev_x": $3, "prev_y": $4,
  "maximized": $5, "visible": true, "decorated": true, "fullscreen": $6}}
EOF
}

# --- 3. restoring ----------------------------------------------------------
write_state 1000 700 120 90 false false
start "$WORK/size.js"
check "
  eq('restored size', r.size, [1000, 700]);
  eq('local storage kept between starts', r.theme, 'dark');
  eq('size kept', [s.main.width, s.main.height], [1000, 700]);
  eq('position kept', [s.main.x, s.main.y], [120, 90]);
  eq('not maximised', s.main.maximized, false);
" "restoring size and position"

write_state 1000 700 120 90 true false
start "$WORK/size.js"
check "
  eq('maximised kept', s.main.maximized, true);
  eq('plain size kept while maximised', [s.main.width, s.main.height], [1000, 700]);
" "restoring the maximised window"

write_state 1000 700 120 90 false true
start "$WORK/size.js"
check "
  eq('full screen answered', r.fullscreen, true);
  eq('full screen kept', s.main.fullscreen, true);
" "restoring full screen"

# Below the minimum the window keeps its minimum size.
write_state 300 200 0 0 false false
start "$WORK/size.js"
check "eq('minimum size', r.size, [820, 560]);" "the minimum size"

# SIGTERM ends the application as quitting does: the state is written. The
# page's script never finishes here, so only the signal can end the run.
write_state 1100 720 60 40 false false
# The shell says when the page is up and its test script starts.
printf 'await new Promise(() => {});\n' >"$WORK/forever.js"
rc=0
BIVERA_SHELL_TEST_SCRIPT=$WORK/forever.js timeout 60 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  bash -c '"$1" >"$2" & pid=$!
    for _ in $(seq 300); do grep -q BIVERA_TEST_RUNNING "$2" && break; sleep 0.1; done
    kill -TERM "$pid"; wait "$pid"' _ "$BIVERA" "$WORK/out.txt" 2>"$WORK/err.txt" || rc=$?
grep -q BIVERA_TEST_RUNNING "$WORK/out.txt" || fail "the page never came up for the SIGTERM run"
[[ $rc -eq 0 ]] || fail "after SIGTERM bivera exited with status $rc"
echo '{}' >"$WORK/result.json"
check "
  eq('written on SIGTERM', [s.main.width, s.main.height, s.main.x, s.main.y], [1100, 720, 60, 40]);
" "the state after SIGTERM"

# The menu bar and its actions on the session bus, as desktops that show an
# application's menus read them; its quit action ends the application and
# the state is written.
write_state 1000 700 30 20 false false
rc=0
BIVERA_SHELL_TEST_SCRIPT=$WORK/forever.js timeout 60 xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- \
  bash -c '"$1" >"$2" & pid=$!
    for _ in $(seq 300); do grep -q BIVERA_TEST_RUNNING "$2" && break; sleep 0.1; done
    name=$(sed -n "s/^BIVERA_TEST_RUNNING //p" "$2")
    gdbus call --session --dest "$name" --object-path /app/bivera/Bivera --method org.gtk.Actions.List >"$3/actions.txt"
    gdbus call --session --dest "$name" --object-path /app/bivera/Bivera/menus/menubar \
      --method org.gtk.Menus.Start "[0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10]" >"$3/menus.txt"
    gdbus call --session --dest "$name" --object-path /app/bivera/Bivera --method org.gtk.Actions.Activate \
      quit "[]" "{}" >/dev/null
    wait "$pid"' _ "$BIVERA" "$WORK/out.txt" "$WORK" 2>"$WORK/err.txt" || rc=$?
[[ $rc -eq 0 ]] || fail "after the quit action bivera exited with status $rc: $(grep -v dbus-daemon "$WORK/err.txt")"
for action in quit close about undo redo cut copy paste select-all fullscreen minimize maximize; do
  grep -q "'$action'" "$WORK/actions.txt" || fail "action $action is not exported: $(cat "$WORK/actions.txt")"
done
for target in app.about app.quit app.close app.undo app.redo app.cut app.copy app.paste app.select-all \
  app.fullscreen app.minimize app.maximize; do
  grep -q "'$target'" "$WORK/menus.txt" || fail "the menu bar has no item for $target"
done
grep -q "<Primary>c" "$WORK/menus.txt" || fail "the menu does not show the copy shortcut: $(cat "$WORK/menus.txt")"
check "
  eq('written after quit', [s.main.width, s.main.height, s.main.x, s.main.y], [1000, 700, 30, 20]);
" "the state after the quit action"

printf '{"main": {"width": "wide"}}' >"$STATE"
start "$WORK/size.js"
check "
  eq('foreign file: first size', r.size, [1440, 900]);
  eq('rewritten', [s.main.width, s.main.height, s.main.maximized], [1440, 900, false]);
" "a foreign window-state file"

# The user's locale names months and menus, never numbers: under a locale
# that writes "1,5" the core still reads "1.5" as the page sends it.
if mkdir -p "$WORK/locale" && localedef -i it_IT -f UTF-8 "$WORK/locale/it_IT.UTF-8" >/dev/null 2>&1; then
  cat >"$WORK/numbers.js" <<'EOF'
const r = await fetch("api/docs?name=x.png&type=&mtime=1.5", {method: "POST", body: new Uint8Array([1])});
return {status: r.status, body: await r.json()};
EOF
  LOCPATH=$WORK/locale LC_ALL=it_IT.UTF-8 start "$WORK/numbers.js"
  check "
  eq('fractional time read as sent', r.status, 422);
  eq('the refusal of the kind', r.body.user, true);
" "numbers under a locale with a decimal comma"
else
  echo "desktop_test: no it_IT locale could be built; the decimal comma check is skipped"
fi

# --- 5. pdf.js's own data --------------------------------------------------
# Fonts the files leave out, read in this web view as the page reads them: a
# Japanese font on a predefined CMap and the standard Symbol font. Their data
# comes from the page's own files through the custom scheme; the text the core
# gets back must be the documents'.
if [[ -f $DIST/vendor/pdfjs/pdf.min.mjs ]]; then
  node --input-type=module -e '
    const m = await import(process.argv[1]);
    const b64 = (b) => b.toString("base64");
    const files = [["giapponese.pdf", b64(m.cjkPdf())], ["simboli.pdf", b64(m.symbolPdf())]];
    process.stdout.write(`const files = ${JSON.stringify(files)};\n`);
  ' "$SOURCE/e2e/fixtures/fonts.mjs" >"$WORK/fonts.js"
  cat >>"$WORK/fonts.js" <<'EOF'
// The core's answers to the PDF models, caught on their way to the page.
const answers = [];
const send = window.fetch;
window.fetch = async (input, init) => {
  const res = await send(input, init);
  if (init && init.method === "PUT" && /\/pdf(\?|$)/.test(String(input)))
    res.clone().json().then((j) => answers.push(j.text ?? `error: ${j.error}`));
  return res;
};
// pdf.js asks the page for its data files by XMLHttpRequest on this scheme.
const data = [];
const open = XMLHttpRequest.prototype.open;
XMLHttpRequest.prototype.open = function (method, url, ...rest) {
  const m = /\/vendor\/pdfjs\/((?:cmaps|standard_fonts|wasm)\/.+)$/.exec(String(url));
  if (m) this.addEventListener("loadend", () => data.push(`${m[1]} ${this.status}`));
  return open.call(this, method, url, ...rest);
};
// The start screen as the page wires it, with its own start-up requests done.
for (let i = 0; i < 100 && !document.querySelector(".drop[data-side='1']"); i++) await new Promise((ok) => setTimeout(ok, 100));
await new Promise((ok) => setTimeout(ok, 1000));
const dt = new DataTransfer();
for (const [name, b64] of files) {
  const bytes = Uint8Array.from(atob(b64), (c) => c.charCodeAt(0));
  dt.items.add(new File([bytes], name, {type: "application/pdf"}));
}
const target = document.querySelector("#landing");
for (const type of ["dragenter", "dragover", "drop"])
  target.dispatchEvent(new DragEvent(type, {bubbles: true, cancelable: true, dataTransfer: dt, clientX: 5, clientY: 80}));
const t0 = Date.now();
while (answers.length < 2 && Date.now() - t0 < 60000) {
  const toast = document.querySelector("#toast.show");
  if (toast) return {toast: toast.textContent, texts: answers};
  await new Promise((ok) => setTimeout(ok, 100));
}
// What the page showed, to tell a drop that was never taken from a read that never ended.
const state = {veil: !document.querySelector("#busy").hidden, text: document.querySelector("#busyText").textContent,
  slots: [...document.querySelectorAll(".drop")].map((d) => d.className)};
return {texts: answers.sort(), data: data.sort(), state};
EOF
  start "$WORK/fonts.js"
  check "
  eq('no refusal', r.toast, undefined);
  if (r.texts.length < 2) console.error('  the page: ' + JSON.stringify(r.state));
  eq('texts', r.texts, ['αβγδπ\\n34\\nTesto in Helvetica.\\n', '日本語の文書です。\\n東京都\\n']);
  for (const f of ['cmaps/90ms-RKSJ-H.bcmap', 'cmaps/Adobe-Japan1-UCS2.bcmap', 'standard_fonts/FoxitSymbol.pfb'])
    eq('fetched ' + f, r.data.includes(f + ' 200'), true);
" "pdf.js's data in the desktop window"
fi

# --- 6. the file picker ---------------------------------------------------
# The page's file picker is the shell's, titled in the application's language
# (WebKit's own says "Select File"). The page opens it from a slot; the names of
# the display's windows show its title while it is open.
command -v xwininfo >/dev/null || fail "xwininfo is missing (scripts/setup installs x11-utils)"
cat >"$WORK/pick.js" <<'EOF'
document.querySelector('.drop[data-side="0"] input[type=file]').click();
// Long enough for the title to be read; the picker goes with the application.
await new Promise((done) => setTimeout(done, 6000));
return "picked";
EOF
cat >"$WORK/titles.sh" <<'EOF'
"$1" >/dev/null 2>&1 &
for _ in $(seq 60); do
  xwininfo -root -tree 2>/dev/null | grep -o '"Scegli un file"' && break
  sleep 0.25
done
wait
EOF
BIVERA_SHELL_TEST_SCRIPT=$WORK/pick.js timeout 60 xvfb-run -a -s "-screen 0 1920x1080x24" \
  dbus-run-session -- bash "$WORK/titles.sh" "$BIVERA" >"$WORK/titles.txt" 2>/dev/null || true
grep -q 'Scegli un file' "$WORK/titles.txt" || fail "the file picker is not titled «Scegli un file»"

echo "desktop_test: every check passed"
