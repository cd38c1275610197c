#!/usr/bin/env bash
# The workspace's breakpoints in the desktop window (WebKitGTK): a comparison opened in a
# 1440-pixel window, then the window made 1000 wide, then its minimum, then 1300 wide. At
# each size the layout must be the one its width asks for (the change panel beside the panes
# only above 1180 pixels, the labelled buttons as icons only up to 1060), and the top bar
# must fit: its last button inside the window. The window is resized from outside, as a
# window manager does, and the page tells each size it has laid out through its title.
#
#   desktop_layout_test.sh BIVERA SOURCE_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup xdotool

# The window sizes the driver sets, after the first one.
SIZES=("1000 700" "820 560" "1300 800")

cat >"$WORK/page.js" <<'JS'
const wait = (ms) => new Promise((ok) => setTimeout(ok, ms));
const by = Date.now() + 60000;
while (document.querySelector("#ws").hidden && Date.now() < by) await wait(100);
if (document.querySelector("#ws").hidden) return { error: "the workspace did not open" };
// What the user sees, once the page has had two frames to lay the new size out.
const snap = async () => {
  await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
  const panel = document.querySelector(".ws .panel");
  const bar = document.querySelector(".topbar");
  const last = document.querySelector("#newBtn").getBoundingClientRect();
  return {
    width: innerWidth,
    narrow: matchMedia("(max-width: 1180px)").matches,
    panel: panel.getBoundingClientRect().width > 0 && getComputedStyle(panel).display !== "none",
    labels: getComputedStyle(document.querySelector("#newBtn .btn-label")).display !== "none",
    barFits: bar.scrollWidth <= bar.clientWidth,
    lastButtonIn: last.width > 0 && last.right <= innerWidth,
  };
};
const seen = [await snap()];
for (let step = 1; step <= 3; step++) {
  document.title = `bivera-layout-${step - 1}`;
  const before = innerWidth;
  const until = Date.now() + 20000;
  while (innerWidth === before && Date.now() < until) await wait(50);
  // The resize settles (the window may take two configure events) and the page refits.
  await wait(600);
  seen.push(await snap());
}
return { seen };
JS

cat >"$WORK/drive.sh" <<'SH'
#!/usr/bin/env bash
set -u
"$BIVERA" "$SOURCE/examples/original.docx" "$SOURCE/examples/revised.docx" >"$WORK/out.txt" 2>"$WORK/err.txt" &
app=$!
step=0
while read -r w h; do
  win=$(timeout 60 xdotool search --sync --name "^bivera-layout-$step\$" | head -1)
  [[ -n $win ]] || break
  xdotool windowsize "$win" "$w" "$h"
  step=$((step + 1))
done <"$WORK/sizes.txt"
wait "$app"
SH
chmod +x "$WORK/drive.sh"

printf '%s\n' "${SIZES[@]}" >"$WORK/sizes.txt"
BIVERA=$BIVERA SOURCE=$SOURCE WORK=$WORK BIVERA_SHELL_TEST_SCRIPT=$WORK/page.js timeout 150 \
  xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$WORK/drive.sh" 2>/dev/null || true
if ! grep -q '^BIVERA_TEST_RESULT ' "$WORK/out.txt" 2>/dev/null; then
  grep -v dbus-daemon "$WORK/err.txt" >&2 || true
  fail "no result from the desktop window"
fi
got=$(sed -n 's/^BIVERA_TEST_RESULT //p' "$WORK/out.txt")
node -e '
  const g = JSON.parse(process.argv[1]);
  if (g.error) { console.error(g.error); process.exit(1); }
  const bad = [];
  // Each size as the page measured it, against what its width asks for.
  g.seen.forEach((s, i) => {
    const what = `size ${i} (${s.width} px)`;
    const narrow = s.width <= 1180;
    if (s.narrow !== narrow) bad.push(`${what}: the media query says narrow=${s.narrow}`);
    if (s.panel === narrow) bad.push(`${what}: the panel is ${s.panel ? "shown" : "hidden"}`);
    if (s.labels !== s.width > 1060) bad.push(`${what}: the button labels are ${s.labels ? "shown" : "hidden"}`);
    if (!s.barFits || !s.lastButtonIn) bad.push(`${what}: the top bar is cut off`);
  });
  const widths = g.seen.map((s) => s.width);
  if (!(widths[0] > 1180 && widths[1] <= 1060 && widths[1] > 900 && widths[2] < widths[1] && widths[3] > 1180))
    bad.push(`the window did not take the sizes asked: ${widths.join(", ")}`);
  if (bad.length) { console.error(bad.join("\n") + "\n" + JSON.stringify(g.seen)); process.exit(1); }
' "$got" || fail "the layout at the sizes the window was given"
echo "desktop layout at each window size: ok ($(node -e "console.log(JSON.parse(process.argv[1]).seen.map((s) => s.width).join(\", \"))" "$got") px)"
