#!/usr/bin/env node
// Timed browser run of reading a long comparison: a Word pair of about 300 pages with about
// 1,000 changes, drawn in headless Chromium against `bivera serve`, then
//   - scrolled from top to bottom one step per animation frame (the left pane drives, the
//     right follows): the time of every redraw (ribbons, page labels, ruler views, the
//     current change), from the page's own "bivera:draw" performance measures;
//   - hovered: the pointer moved onto the marks of changes all through the document, one
//     after the other, timed around the event (lighting is synchronous; its redraw comes
//     with the next frame and is counted above);
//   - stepped with J from one change to the next, timed from the key to the page's
//     "bivera:goto" mark, set once the change's elements pulse.
// Not a test: it prints figures. Needs make build.
//
//   node bench/scroll_bench.mjs [PAGES]       PAGES defaults to 300

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setup, file, pick } from "../e2e/helpers.mjs";
import { DOCX_TYPE } from "../e2e/fixtures/make.mjs";
import { para, run, wordDoc } from "../e2e/fixtures/long.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const OUT = join(ROOT, "build", "bench");
mkdirSync(OUT, { recursive: true });
const PAGES = Number(process.argv[2] || 300);
/** Paragraphs of about 60 words per page as drawn (measured: 300 pages from 2,100). */
const PARAS_PER_PAGE = 7;
const SCROLL_STEP_PX = 240;
const HOVERS = 300;
const STEPS = 200;

const WORDS = (
  "il fornitore si impegna a garantire la continuità del servizio secondo i livelli concordati nel presente " +
  "documento tecnico e nelle sue appendici con particolare riguardo alla sicurezza dei dati trattati alla " +
  "disponibilità degli impianti e alla tempestività degli interventi di manutenzione ordinaria e straordinaria"
).split(" ");

function words(seed, n) {
  let x = (seed * 2654435761) >>> 0;
  const out = [];
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out.push(WORDS[x % WORDS.length]);
  }
  return out;
}

/**
 * Two versions of a long report: every third paragraph has one word changed, every 40th is
 * removed and a new one follows every 45th, so the changes are spread over every page.
 */
function pair(pages) {
  const a = [];
  const b = [];
  const n = pages * PARAS_PER_PAGE;
  const P = (ws) => para(run(ws.join(" ") + "."), '<w:jc w:val="both"/><w:spacing w:after="160"/>');
  for (let k = 0; k < n; k++) {
    const w = words(k + 1, 60);
    w[0] = `${k + 1}.`;
    a.push(P(w));
    if (k % 40 === 39) continue;
    const v = w.slice();
    if (k % 3 === 1) v[20 + (k % 30)] = "variato";
    b.push(P(v));
    if (k % 45 === 44) b.push(P(["Paragrafo", "nuovo", ...words(k + 7, 30)]));
  }
  return [wordDoc(a), wordDoc(b)];
}

const stats = (xs) => {
  const s = xs.slice().sort((p, q) => p - q);
  const at = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))];
  const mean = s.reduce((x, y) => x + y, 0) / Math.max(1, s.length);
  return { n: s.length, mean, p50: at(0.5), p99: at(0.99), max: s[s.length - 1] };
};
const fmt = (st) =>
  `${st.n} samples: mean ${st.mean.toFixed(2)} ms, median ${st.p50.toFixed(2)} ms, 99th percentile ${st.p99.toFixed(2)} ms, max ${st.max.toFixed(2)} ms`;

const [da, db] = pair(PAGES);
const pa = join(OUT, `scroll${PAGES}-a.docx`);
const pb = join(OUT, `scroll${PAGES}-b.docx`);
writeFileSync(pa, da);
writeFileSync(pb, db);

const env = await setup();
try {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(`${env.serve.url}&inspect`);
  await page.waitForSelector(".drop[data-side='1']");
  const f = (p) => file(basename(p), readFileSync(p), { type: DOCX_TYPE, mtime: 0 });
  await pick(page, 0, f(pa));
  await pick(page, 1, f(pb));
  await page.waitForFunction(() => performance.getEntriesByName("bivera:render-done").length > 0 && globalThis.__bivera, null, {
    timeout: 600_000,
  });
  const info = await page.evaluate(() => {
    const { S } = globalThis.__bivera;
    return {
      pages: S.layout.R.map((r) => r.pages.length),
      hunks: S.hunks.length,
      listed: S.view.length,
      height: document.querySelector('.pane[data-side="0"] .scroller').scrollHeight,
    };
  });
  console.log(`scroll${PAGES}: pages ${info.pages.join(" + ")}, ${info.hunks} changes (${info.listed} listed), left pane ${info.height} px tall`);

  // Scrolling: one step per frame, the left pane driving.
  const draws = await page.evaluate(async (step) => {
    const { S, timeDraws } = globalThis.__bivera;
    const sc = document.querySelector('.pane[data-side="0"] .scroller');
    performance.clearMeasures("bivera:draw");
    timeDraws(true);
    S.driver = 0;
    sc.scrollTop = 0;
    await new Promise((ok) => {
      const tick = () => {
        if (sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1) return ok();
        sc.scrollTop += step;
        requestAnimationFrame(tick);
      };
      requestAnimationFrame(tick);
    });
    await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    timeDraws(false);
    return performance.getEntriesByName("bivera:draw").map((m) => m.duration);
  }, SCROLL_STEP_PX);
  console.log(`  one redraw while scrolling: ${fmt(stats(draws))}`);

  // Hovering: onto the first mark of changes spread through the document, one after another.
  const hovers = await page.evaluate(async (count) => {
    const { S } = globalThis.__bivera;
    const marks = [...document.querySelectorAll('.pane[data-side="1"] mark.mk[data-h]')];
    const byId = new Map();
    for (const m of marks) if (!byId.has(m.dataset.h)) byId.set(m.dataset.h, m);
    const pick = [...byId.values()];
    const out = [];
    for (let k = 0; k < count && pick.length; k++) {
      const m = pick[Math.floor((k * pick.length) / count)];
      const r = m.getBoundingClientRect();
      const t0 = performance.now();
      m.dispatchEvent(new PointerEvent("pointermove", { bubbles: true, clientX: r.left + 2, clientY: r.top + 2 }));
      out.push(performance.now() - t0);
      if (S.hover !== Number(m.dataset.h)) throw new Error(`hovering change ${m.dataset.h} lit ${S.hover}`);
      await new Promise((ok) => requestAnimationFrame(ok));
    }
    return out;
  }, HOVERS);
  console.log(`  hovering a change (lighting it and unlighting the last): ${fmt(stats(hovers))}`);

  // J: from one change to the next, to the pulse.
  const steps = await page.evaluate(async (count) => {
    const { S } = globalThis.__bivera;
    const out = [];
    S.cur = -1;
    for (let k = 0; k < count; k++) {
      const before = performance.getEntriesByName("bivera:goto").length;
      const t0 = performance.now();
      document.dispatchEvent(new KeyboardEvent("keydown", { key: "j", bubbles: true, cancelable: true }));
      const marks = performance.getEntriesByName("bivera:goto");
      if (marks.length !== before + 1) throw new Error("J did not navigate");
      out.push(marks[marks.length - 1].startTime - t0);
      await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
    }
    return out;
  }, STEPS);
  console.log(`  J to the next change, to the pulse: ${fmt(stats(steps))}`);
  await page.close();
} finally {
  await env.close();
}
