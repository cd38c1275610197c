#!/usr/bin/env bash
# Navigation and ribbons in the desktop window (WebKitGTK) on a virtual display, driven by
# real X key presses: at the fit zoom and two others, J through the changes of a Word pair
# and a PDF pair; after each J the current change's mark stands on the reading line and its
# ribbon's ends meet its boxes, and its ruler ticks stand where it is in the pane's content;
# then the same after real clicks on changes in the list.
# The pairs, zooms, measuring and limits are the browser
# test's (e2e/fixtures/geometry.mjs). With BIVERA_GEOMETRY_SHOTS set to a folder, a
# picture of the window after the first J at each zoom is kept there.
#
#   desktop_geometry_test.sh BIVERA SOURCE_DIR
set -euo pipefail

BIVERA=$1
SOURCE=$2

# shellcheck source=desktop_common.sh
source "$(dirname "$0")/desktop_common.sh"
desktop_setup xdotool xwd

GEOMETRY=$SOURCE/e2e/fixtures/geometry.mjs

# The pairs' files, and the page's part: it asks for each key through the window title
# ("bivera-geo <n> <key>"), waits for the key to arrive, and measures after each J.
node --input-type=module -e '
  import { writeFileSync } from "node:fs";
  import { geometryPairs, probeGeometry, ZOOMS, MAX_STEPS } from "'"$GEOMETRY"'";
  const dir = process.argv[1];
  for (const p of geometryPairs()) {
    writeFileSync(`${dir}/${p.name}-a-${p.a.name}`, p.a.data);
    writeFileSync(`${dir}/${p.name}-b-${p.b.name}`, p.b.data);
  }
  writeFileSync(`${dir}/page.js`, `
    const probe = ${probeGeometry.toString()};
    const ZOOMS = ${JSON.stringify(ZOOMS)};
    const deadline = Date.now() + 90000;
    const ready = () => {
      const ws = document.querySelector("#ws"), busy = document.querySelector("#busy");
      return ws && !ws.hidden && busy && busy.hidden && document.querySelector("#ribG .rib");
    };
    while (!ready()) {
      const dlg = document.querySelector("#dlg");
      if (dlg && !dlg.hidden) document.querySelector("#dlgGo").click();
      if (Date.now() > deadline) return { error: "no drawing within 90 s" };
      await new Promise((ok) => setTimeout(ok, 100));
    }
    await new Promise((ok) => setTimeout(ok, 300));
    const total = Number(/di (\\d+)/.exec(document.querySelector("#counter").textContent)?.[1]);
    let seq = 0;
    const keys = { minus: "-", plus: "+", j: "j" };
    // Asks the driver for one key and resolves once the page has seen it.
    const press = (k) => new Promise((ok, no) => {
      const t = setTimeout(() => no(new Error("the key " + k + " never came")), 20000);
      const on = (e) => {
        if (e.key.toLowerCase() !== keys[k]) return;
        document.removeEventListener("keydown", on, true);
        clearTimeout(t);
        setTimeout(ok, 50);
      };
      document.addEventListener("keydown", on, true);
      document.title = "bivera-geo " + ++seq + " " + k;
    });
    const probes = [];
    try {
      for (const z of ZOOMS) {
        for (const k of z.keys) {
          await press(k);
          await new Promise((ok) => setTimeout(ok, 300));
        }
        for (let n = 0; n < Math.min(total, ${MAX_STEPS}); n++) {
          await press("j");
          probes.push({ ...(await probe()), at: z.name });
          if (n === 0) {
            document.title = "bivera-geo " + ++seq + " shot-" + z.name;
            await new Promise((ok) => setTimeout(ok, 1500));
          }
        }
      }
      // A click on a change in the list, as the user makes it: last first, then the first.
      const items = [...document.querySelectorAll("#list .chg")];
      for (const n of [items.length - 1, 0, Math.floor(items.length / 2)]) {
        const item = items[n];
        item.scrollIntoView({ block: "nearest" });
        await new Promise((ok) => setTimeout(ok, 300));
        const r = item.getBoundingClientRect();
        await new Promise((ok, no) => {
          const t = setTimeout(() => no(new Error("the click on item " + (n + 1) + " never came")), 20000);
          item.addEventListener("click", () => { clearTimeout(t); setTimeout(ok, 50); }, { once: true });
          document.title = "bivera-geo " + ++seq + " click-" + Math.round(r.left + 20) + "-" + Math.round(r.top + r.height / 2);
        });
        probes.push({ ...(await probe()), at: "in, item " + (n + 1) });
      }
    } catch (e) {
      return { total, probes, error: String(e) };
    }
    return { total, probes };
  `);
' "$WORK"

cat >"$WORK/drive.sh" <<'SH'
#!/usr/bin/env bash
# Presses, in the window, each key the page asks for in its title, until the window closes.
set -u
"$BIVERA" "$A" "$B" >"$WORK/out.txt" 2>"$WORK/err.txt" &
app=$!
win=$(timeout 90 xdotool search --sync --name '^bivera-geo ' | head -1)
last=""
while [[ -n $win ]] && kill -0 "$app" 2>/dev/null; do
  name=$(xdotool getwindowname "$win" 2>/dev/null) || break
  if [[ $name == bivera-geo\ * && $name != "$last" ]]; then
    last=$name
    key=${name##* }
    if [[ $key == shot-* ]]; then
      [[ -n ${SHOTS:-} ]] && xwd -root -silent >"$SHOTS/$PAIR-${key#shot-}.xwd"
    elif [[ $key == click-* ]]; then
      IFS=- read -r _ x y <<<"$key"
      xdotool mousemove --window "$win" "$x" "$y" click 1
    else
      xdotool windowfocus --sync "$win" 2>/dev/null
      xdotool key --window "$win" "$key"
    fi
  fi
  sleep 0.05
done
wait "$app"
SH
chmod +x "$WORK/drive.sh"

bad=0
for pair in word pdf; do
  A=$(ls "$WORK/$pair-a-"*)
  B=$(ls "$WORK/$pair-b-"*)
  A=$A B=$B PAIR=$pair SHOTS=${BIVERA_GEOMETRY_SHOTS:-} BIVERA=$BIVERA WORK=$WORK BIVERA_SHELL_TEST_SCRIPT=$WORK/page.js timeout 200 \
    xvfb-run -a -s "-screen 0 1920x1080x24" dbus-run-session -- "$WORK/drive.sh" 2>/dev/null || true
  if ! grep -q '^BIVERA_TEST_RESULT ' "$WORK/out.txt" 2>/dev/null; then
    grep -v dbus-daemon "$WORK/err.txt" >&2 || true
    fail "no result from the desktop window for the $pair pair"
  fi
  sed -n 's/^BIVERA_TEST_RESULT //p' "$WORK/out.txt" >"$WORK/$pair.json"
  node --input-type=module -e '
    import { readFileSync } from "node:fs";
    import { geometryFaults } from "'"$GEOMETRY"'";
    const [file, pair] = process.argv.slice(1);
    const r = JSON.parse(readFileSync(file, "utf8"));
    const faults = r.error ? [`${pair}: ${r.error}`] : [];
    for (const p of r.probes ?? []) faults.push(...geometryFaults(p, `${pair} at ${p.at}`));
    if (!(r.total >= 3)) faults.push(`${pair}: the pair has changes to step through (${r.total})`);
    for (const f of faults) console.error("FAIL: " + f);
    console.log(`${pair}: ${r.probes?.length ?? 0} probes, ${faults.length} wrong; zooms ${[...new Set((r.probes ?? []).map((p) => `${p.at} ${p.zoom}`))].join(", ")}`);
    process.exit(faults.length ? 1 : 0);
  ' "$WORK/$pair.json" "$pair" || bad=1
done
if [[ -n ${BIVERA_GEOMETRY_SHOTS:-} ]]; then
  node "$SOURCE/shell/tests/xwd_png.mjs" "$BIVERA_GEOMETRY_SHOTS"/*.xwd && rm -f "$BIVERA_GEOMETRY_SHOTS"/*.xwd
fi
[[ $bad == 0 ]] || fail "navigation or ribbons in the desktop window"
echo "desktop navigation and ribbons: ok"
