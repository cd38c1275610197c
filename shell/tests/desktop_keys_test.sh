#!/usr/bin/env bash
# The desktop window (WebKitGTK) on a virtual display, driven by real X key presses:
#   1. the workspace's shortcuts reach the page as in a browser: K goes to the last change,
#      S turns synchronised scrolling off, + zooms in, Shift+J wraps to the first change,
#      Control+J does nothing, J steps on, Control+P opens the download menu with its
#      first item shown focused and the download button's tooltip taken off;
#   2. the window buttons the shell draws over the page sit on the top bar's midline.
#
#   desktop_keys_test.sh BIVERA SOURCE_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup xdotool xwd

# In the page: wait for the drawing, say so in the window title, then note what each key
# (modifiers aside) left in the counter, the sync button and the zoom read-out.
cat >"$WORK/page.js" <<'JS'
  const deadline = Date.now() + 60000;
  const ready = () => {
    const ws = document.querySelector("#ws"), busy = document.querySelector("#busy");
    return ws && !ws.hidden && busy && busy.hidden && document.querySelector("#ribG .rib");
  };
  while (!ready()) {
    if (Date.now() > deadline) return { error: "no drawing within 60 s" };
    await new Promise((ok) => setTimeout(ok, 100));
  }
  await new Promise((ok) => setTimeout(ok, 300));
  const snap = () => ({
    counter: document.querySelector("#counter").textContent,
    sync: document.querySelector("#syncBtn").getAttribute("aria-pressed"),
    zoom: parseInt(document.querySelector("#zoomVal").textContent),
    menu: !document.querySelector("#printMenu").hidden,
    focused: document.activeElement?.closest("#printMenu") ? document.activeElement.dataset.layout ?? "?" : null,
    focusShown: document.activeElement?.matches(".pm-item") ? getComputedStyle(document.activeElement).backgroundColor : null,
    plain: getComputedStyle(document.querySelector('#printMenu .pm-item[data-layout="1"]')).backgroundColor,
    tip: document.querySelector("#printBtn").getAttribute("title"),
  });
  const start = snap();
  const seen = [];
  window.addEventListener("keydown", (e) => {
    if (["Shift", "Control", "Alt", "Meta"].includes(e.key)) return;
    const key = (e.ctrlKey ? "ctrl+" : "") + e.key;
    setTimeout(() => seen.push({ key, ...snap() }), 50);
  }, true);
  document.title = "bivera-keys-ready";
  const by = Date.now() + 30000;
  while (seen.length < 7 && Date.now() < by) await new Promise((ok) => setTimeout(ok, 100));
  return { start, seen };
JS

cat >"$WORK/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
"$BIVERA" "$SOURCE/examples/original.docx" "$SOURCE/examples/revised.docx" >"$WORK/out.txt" 2>"$WORK/err.txt" &
app=$!
win=$(timeout 60 xdotool search --sync --name '^bivera-keys-ready$' | head -1)
if [[ -n $win ]]; then
  # A few pictures a moment apart: the first frames of the window may still be empty.
  for n in 1 2 3 4; do
    sleep 0.5
    xwd -root -silent >"$WORK/shot$n.xwd"
  done
  xdotool windowfocus --sync "$win"
  for k in k s plus shift+j ctrl+j j ctrl+p; do
    xdotool key --window "$win" "$k"
    sleep 0.3
  done
fi
wait "$app"
SH
chmod +x "$WORK/drive.sh"

BIVERA=$BIVERA SOURCE=$SOURCE WORK=$WORK BIVERA_SHELL_TEST_SCRIPT=$WORK/page.js timeout 150 \
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$WORK/drive.sh" 2>/dev/null || true
if ! grep -q '^BIVERA_TEST_RESULT ' "$WORK/out.txt" 2>/dev/null; then
  grep -v dbus-daemon "$WORK/err.txt" >&2 || true
  fail "no result from the desktop window"
fi
[[ -s $WORK/shot1.xwd ]] || fail "the page never said it was ready"
sed -n 's/^BIVERA_TEST_RESULT //p' "$WORK/out.txt" >"$WORK/result.json"

node "$SOURCE/shell/tests/keys_check.mjs" "$WORK/result.json" "$WORK"/shot[1-4].xwd
echo "desktop keys and window buttons: ok"
