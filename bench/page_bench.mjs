#!/usr/bin/env node
// Timed browser runs of the page: from the second file chosen to the drawn and measured
// workspace, in headless Chromium against `bivera serve`, with the page's own performance
// marks telling where the time goes (the start delay, reading, comparing, building the
// pages, pagination, finishing, fonts, measuring). Also the page's memory (JS heap and DOM
// nodes) once drawn. Not a test: it prints figures. Needs make build and LibreOffice (for
// the PDF cases, converted once into build/bench/).
//
//   node bench/page_bench.mjs [CASE ...]      cases: small word100 word500 pdf100

import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setup, file, pick } from "../e2e/helpers.mjs";
import { docx, DOCX_TYPE } from "../e2e/fixtures/make.mjs";
import { longDocx } from "../e2e/fixtures/long.mjs";
import { libreofficePdf } from "../e2e/fixtures/convert.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const OUT = join(ROOT, "build", "bench");
mkdirSync(OUT, { recursive: true });
/** Sections of the generated report per page, as drawn (measured: about 1.7). */
const SECTIONS_PER_PAGE = 1.7;
const RUNS = Number(process.env.RUNS || 3);

function writePair(name, [a, b]) {
  const pa = join(OUT, `${name}-a.docx`);
  const pb = join(OUT, `${name}-b.docx`);
  writeFileSync(pa, a);
  writeFileSync(pb, b);
  return [pa, pb];
}

const toPdf = (path) => libreofficePdf(path, OUT);

const CASES = {
  small: () => writePair("small", [docx(Array.from({ length: 60 }, (_, k) => `Clausola ${k}: il fornitore garantisce il servizio.`)), docx(Array.from({ length: 60 }, (_, k) => `Clausola ${k}: il fornitore ${k % 7 ? "garantisce" : "assicura"} il servizio.`))]),
  word100: () => writePair("word100", longDocx(Math.round(100 * SECTIONS_PER_PAGE))),
  word500: () => writePair("word500", longDocx(Math.round(500 * SECTIONS_PER_PAGE))),
  pdf100: () => {
    const [a, b] = writePair("pdf100", longDocx(Math.round(100 * SECTIONS_PER_PAGE)));
    return [toPdf(a), toPdf(b)];
  },
};

const PHASES = [
  ["start delay", "bivera:chosen", "bivera:start"],
  ["reading (upload, PDF extraction)", "bivera:start", "bivera:read"],
  ["to the comparison request", "bivera:read", "bivera:compare-sent"],
  ["compare (core + answer)", "bivera:compare-sent", "bivera:compared"],
  ["to the drawing", "bivera:compared", "bivera:render-start"],
  ["build left pages", "bivera:render-start", "bivera:built-0"],
  ["paginate left", "bivera:built-0", "bivera:paginated-0"],
  ["finish left", "bivera:paginated-0", "bivera:laid-0"],
  ["build right pages", "bivera:laid-0", "bivera:built-1"],
  ["paginate right", "bivera:built-1", "bivera:paginated-1"],
  ["finish right", "bivera:paginated-1", "bivera:laid-1"],
  ["fonts ready", "bivera:render-drawn", "bivera:fonts"],
  ["zoom and measure", "bivera:fonts", "bivera:measured"],
];

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

const want = process.argv.slice(2);
const env = await setup();
try {
  for (const [name, make] of Object.entries(CASES)) {
    if (want.length && !want.includes(name)) continue;
    const [pa, pb] = make();
    const runs = [];
    let mem = null;
    for (let r = 0; r < RUNS; r++) {
      const page = await env.page();
      const f = (p) => file(basename(p), readFileSync(p), { type: p.endsWith(".pdf") ? "application/pdf" : DOCX_TYPE, mtime: 0 });
      await pick(page, 0, f(pa));
      await pick(page, 1, f(pb));
      await page.waitForFunction(() => performance.getEntriesByName("bivera:render-done").length > 0, null, { timeout: 300_000 });
      const marks = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType("mark").map((m) => [m.name, m.startTime])));
      const info = await page.evaluate(() => ({
        pages: [0, 1].map((i) => document.querySelectorAll(`.pane[data-side="${i}"] .page`).length),
        changes: document.querySelectorAll("#ws [data-h]").length,
      }));
      if (r === RUNS - 1) {
        const cdp = await page.context().newCDPSession(page);
        await cdp.send("HeapProfiler.collectGarbage");
        const heap = await cdp.send("Runtime.getHeapUsage");
        const dom = await cdp.send("Memory.getDOMCounters");
        mem = { heapMB: (heap.usedSize / 1e6).toFixed(1), nodes: dom.nodes };
      }
      runs.push({ marks, info });
      await page.close();
    }
    const total = median(runs.map((x) => x.marks["bivera:render-done"] - x.marks["bivera:chosen"]));
    const afterDelay = median(runs.map((x) => x.marks["bivera:render-done"] - x.marks["bivera:start"]));
    console.log(`\n${name}: pages ${runs[0].info.pages.join(" + ")}, ${runs[0].info.changes} marked elements`);
    console.log(`  second file chosen → drawn and measured: ${total.toFixed(0)} ms (after the start delay: ${afterDelay.toFixed(0)} ms), median of ${RUNS}`);
    for (const [label, a, b] of PHASES) {
      const ds = runs.map((x) => (x.marks[b] ?? NaN) - (x.marks[a] ?? NaN)).filter(Number.isFinite);
      if (ds.length) console.log(`  ${label.padEnd(34)} ${median(ds).toFixed(0).padStart(6)} ms`);
    }
    if (mem) console.log(`  memory once drawn: JS heap ${mem.heapMB} MB, ${mem.nodes} DOM nodes`);
  }
} finally {
  await env.close();
}
