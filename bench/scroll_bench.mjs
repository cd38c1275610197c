#!/usr/bin/env node
// Timed browser run of scrolling a long comparison: a Word pair of about 300 pages with
// about 1,000 changes, drawn in headless Chromium against `bivera serve`, scrolled from end
// to end one step per animation frame, once with the left pane driving and once with the
// right; the time of every redraw (the current change, ribbons, page labels, ruler views)
// from the page's own "bivera:draw" performance measures. Lighting and J are timed by
// panel_bench.mjs. Not a test: it prints figures. Needs make build.
//
//   node bench/scroll_bench.mjs [PAGES]       PAGES defaults to 300

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setup, file, pick } from "../e2e/helpers.mjs";
import { DOCX_TYPE } from "../e2e/fixtures/make.mjs";
import { pair } from "./scroll_pair.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const OUT = join(ROOT, "build", "bench");
mkdirSync(OUT, { recursive: true });
const PAGES = Number(process.argv[2] || 300);
const SCROLL_STEP_PX = 240;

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

  // Scrolling: one step per frame, the left pane driving down, then the right one up.
  for (const [label, i, dir] of [["the left pane driving, down", 0, 1], ["the right pane driving, up", 1, -1]]) {
    const draws = await page.evaluate(
      async ({ i, dir, step }) => {
        const { S, timeDraws } = globalThis.__bivera;
        const sc = document.querySelector(`.pane[data-side="${i}"] .scroller`);
        S.driver = i;
        sc.scrollTop = dir > 0 ? 0 : sc.scrollHeight;
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        performance.clearMeasures("bivera:draw");
        timeDraws(true);
        await new Promise((ok) => {
          const tick = () => {
            const end = dir > 0 ? sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1 : sc.scrollTop <= 0;
            if (end) return ok();
            sc.scrollTop += dir * step;
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        });
        await new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok)));
        timeDraws(false);
        return performance.getEntriesByName("bivera:draw").map((m) => m.duration);
      },
      { i, dir, step: SCROLL_STEP_PX },
    );
    console.log(`  one redraw, ${label}: ${fmt(stats(draws))}`);
  }
  await page.close();
} finally {
  await env.close();
}
