// Checks what desktop_keys_test.sh gathered: the page's notes after each real key press, and
// a screenshot of the virtual display (XWD, as `xwd -root` writes it) in which the red close
// button must sit on the top bar's midline.
//
//   node keys_check.mjs RESULT.json SHOT.xwd [SHOT.xwd ...]
//
// Several screenshots may be given, taken a moment apart: the window's first frames can
// still be empty, so the last one that shows the top bar is the one checked.

import { readFileSync } from "node:fs";

const [resultFile, ...shotFiles] = process.argv.slice(2);
const r = JSON.parse(readFileSync(resultFile, "utf8"));
let bad = 0;
const check = (ok, what) => {
  if (!ok) {
    console.error(`FAIL: ${what}`);
    bad++;
  }
};

if (r.error) {
  console.error(`FAIL: ${r.error}`);
  process.exit(1);
}
const total = Number(/di (\d+)/.exec(r.start.counter)?.[1]);
check(total > 1, `the comparison has changes to step through (counter ${r.start.counter})`);
const keys = r.seen.map((s) => s.key);
const KEYS = ["k", "s", "+", "J", "ctrl+j", "j", "ctrl+p"];
check(JSON.stringify(keys) === JSON.stringify(KEYS), `the page saw the keys ${KEYS.join(" ")}, it saw ${keys.join(" ")}`);
if (keys.length === KEYS.length) {
  const [k, s, plus, J, ctrlJ, j, ctrlP] = r.seen;
  check(ctrlP.menu && ctrlP.focused === "redline", `Control+P opens the download menu with its first item focused: ${JSON.stringify(ctrlP)}`);
  check(ctrlP.focusShown !== null && ctrlP.focusShown !== ctrlP.plain, `the focused item is shown: ${ctrlP.focusShown} against ${ctrlP.plain}`);
  check(ctrlP.tip === null && j.tip === "Scarica", `the download button's tooltip is off while the menu is open: ${j.tip} → ${ctrlP.tip}`);
  check(k.counter === `${total} di ${total}`, `K goes to the last change: ${k.counter}`);
  check(s.sync === "false", "S turns synchronised scrolling off");
  check(plus.zoom > s.zoom, `+ zooms in: ${s.zoom} → ${plus.zoom}`);
  check(J.counter === `1 di ${total}`, `Shift+J on the last change wraps to the first: ${J.counter}`);
  check(ctrlJ.counter === J.counter, `Control+J does nothing: ${ctrlJ.counter}`);
  check(j.counter === `2 di ${total}`, `J steps on: ${j.counter}`);
}

/** The pixels of an XWD image of 24 or 32 bits per pixel, as [r, g, b]. */
function readXwd(path) {
  const b = readFileSync(path);
  const u = (i) => b.readUInt32BE(i * 4);
  const [hsize, width, height, order, bpp, bpl, ncolors] = [u(0), u(4), u(5), u(7), u(11), u(12), u(19)];
  if (bpp !== 24 && bpp !== 32) throw new Error(`an XWD image of ${bpp} bits per pixel`);
  const n = bpp / 8;
  const off = hsize + ncolors * 12;
  const px = (x, y) => {
    const i = off + y * bpl + x * n;
    return order === 0 ? [b[i + 2], b[i + 1], b[i]] : [b[i + n - 3], b[i + n - 2], b[i + n - 1]];
  };
  return { width, height, px };
}

const near = (c, want, tol = 6) => c.every((v, i) => Math.abs(v - want[i]) <= tol);
const CHROME = [0xf8, 0xf9, 0xfb];
const LINE = [0xd5, 0xdb, 0xe4];
const CLOSE = [0xff, 0x5f, 0x57];
// The top bar, down a column right of the window buttons: its first chrome row and its
// bottom border.
const X = 400;
function topBar(img) {
  let top = -1;
  let border = -1;
  for (let y = 0; y < 200 && border < 0; y++) {
    const c = img.px(X, y);
    if (top < 0 && near(c, CHROME, 1)) top = y;
    else if (top >= 0 && near(c, LINE, 1)) border = y;
  }
  return { top, border };
}
let img = readXwd(shotFiles[0]);
let { top, border } = topBar(img);
for (const f of shotFiles.slice(1)) {
  const next = readXwd(f);
  const bar = topBar(next);
  if (bar.top >= 0 && bar.border >= 0) ({ img, top, border } = { img: next, ...bar });
}
check(top >= 0 && border - top === 55, `the top bar is 55 rows above its border (from ${top} to ${border})`);
// The close button: the rows holding its full colour, left of the brand.
let y0 = Infinity;
let y1 = -Infinity;
for (let y = Math.max(0, top); y < border; y++) {
  for (let x = 0; x < 80; x++) {
    if (near(img.px(x, y), CLOSE)) {
      y0 = Math.min(y0, y);
      y1 = Math.max(y1, y);
    }
  }
}
check(Number.isFinite(y0), "the close button is drawn on the top bar");
if (Number.isFinite(y0)) {
  const mid = (top + border - 1) / 2;
  const centre = (y0 + y1) / 2;
  check(Math.abs(centre - mid) <= 1, `the window buttons' middle (${centre - top}) is on the top bar's (${mid - top})`);
  console.log(`window buttons: rows ${y0 - top} to ${y1 - top} of the top bar, middle ${centre - top} (bar ${mid - top})`);
}
console.log(`keys: ${r.seen.map((s) => `${s.key} → ${s.counter}, sync ${s.sync}, ${s.zoom}%`).join("; ")}`);
process.exit(bad ? 1 : 0);
