#!/usr/bin/env node
// A long Word pair drawn in both engines: headless Chromium against `bivera serve`, and the
// desktop window (WebKitGTK on Xvfb) opened on the same two files, with the page's own
// performance marks saying where the time goes, and how the pages came out (page counts,
// pages more than 10 % taller than the paper). Not a test: it prints figures.
//
//   node bench/window_bench.mjs [PAGES ...]      default 145; RUNS (3) runs each
//   node bench/window_bench.mjs A.docx B.docx    a pair of real files instead

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setup, file, pick } from "../e2e/helpers.mjs";
import { DOCX_TYPE } from "../e2e/fixtures/make.mjs";
import { longDocx } from "../e2e/fixtures/long.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const OUT = join(ROOT, "build", "bench");
const BIVERA = process.env.BIVERA || join(ROOT, "build", "shell", "bivera");
mkdirSync(OUT, { recursive: true });
/** Sections of the generated report per page as drawn in both engines (measured: 117 pages for 1.7 a page asked). */
const SECTIONS_PER_PAGE = 2.1;
const RUNS = Number(process.env.RUNS || 3);

const PHASES = [
  ["compare (core + answer)", "bivera:compare-sent", "bivera:compared"],
  ["build left pages", "bivera:render-start", "bivera:built-0"],
  ["paginate left", "bivera:built-0", "bivera:paginated-0"],
  ["finish left", "bivera:paginated-0", "bivera:laid-0"],
  ["build right pages", "bivera:laid-0", "bivera:built-1"],
  ["paginate right", "bivera:built-1", "bivera:paginated-1"],
  ["finish right", "bivera:paginated-1", "bivera:laid-1"],
  ["heads and panel", "bivera:laid-1", "bivera:render-drawn"],
  ["fonts ready", "bivera:render-drawn", "bivera:fonts"],
  ["layout before the zoom", "bivera:fonts", "bivera:zoom-laid"],
  ["zoom and measure", "bivera:zoom-laid", "bivera:measured"],
  ["render in all", "bivera:render-start", "bivera:render-done"],
  ["start → drawn", "bivera:start", "bivera:render-done"],
];

/** What the page reports once drawn: its marks and the shape of its pages. */
const REPORT = `
  const marks = Object.fromEntries(performance.getEntriesByType("mark").map((m) => [m.name, m.startTime]));
  const shape = [0, 1].map((i) => {
    const pages = [...document.querySelectorAll('.pane[data-side="' + i + '"] .page')];
    let tall = 0;
    for (const p of pages) {
      const min = parseFloat(p.style.minHeight) || 0;
      if (min && p.offsetHeight > 1.1 * min) tall++;
    }
    return { pages: pages.length, tall };
  });
  return { marks, shape };
`;

const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function chromiumRuns(env, pa, pb) {
  const runs = [];
  for (let r = 0; r < RUNS; r++) {
    const page = await env.page();
    const f = (p) => file(basename(p), readFileSync(p), { type: DOCX_TYPE, mtime: 0 });
    await pick(page, 0, f(pa));
    await pick(page, 1, f(pb));
    await page.waitForFunction(() => performance.getEntriesByName("bivera:render-done").length > 0, null, { timeout: 300_000 });
    runs.push(await page.evaluate(new Function(`return (async () => {${REPORT}})()`)));
    await page.close();
  }
  return runs;
}

function windowRuns(pa, pb) {
  const runs = [];
  for (let r = 0; r < RUNS; r++) {
    const work = mkdtempSync(join(tmpdir(), "bivera-window-bench-"));
    try {
      const script = join(work, "page.js");
      writeFileSync(
        script,
        `const by = Date.now() + 300000;
         while (!performance.getEntriesByName("bivera:render-done").length) {
           if (Date.now() > by) return { error: "not drawn within 300 s" };
           await new Promise((ok) => setTimeout(ok, 50));
         }
         ${REPORT}`,
      );
      const out = execFileSync("xvfb-run", ["-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--", BIVERA, pa, pb], {
        env: { ...process.env, BIVERA_SHELL_TEST_SCRIPT: script, XDG_CONFIG_HOME: join(work, "c"), XDG_CACHE_HOME: join(work, "k"), XDG_DATA_HOME: join(work, "d") },
        stdio: ["ignore", "pipe", "ignore"],
        timeout: 400_000,
      }).toString();
      const line = /^BIVERA_TEST_RESULT (.*)$/m.exec(out);
      if (!line) throw new Error("no result from the desktop window");
      runs.push(JSON.parse(line[1]));
    } finally {
      rmSync(work, { recursive: true, force: true });
    }
  }
  return runs;
}

function report(name, runs) {
  console.log(`  ${name}: pages ${runs[0].shape.map((s) => s.pages).join(" + ")}, more than 10 % taller than the paper ${runs[0].shape.map((s) => s.tall).join(" + ")}`);
  const out = {};
  for (const [label, a, b] of PHASES) {
    const ds = runs.map((x) => (x.marks[b] ?? NaN) - (x.marks[a] ?? NaN)).filter(Number.isFinite);
    if (!ds.length) continue;
    out[label] = median(ds);
    console.log(`    ${label.padEnd(34)} ${median(ds).toFixed(0).padStart(6)} ms`);
  }
  return out;
}

const args = process.argv.slice(2);
const files = args.filter((a) => a.endsWith(".docx"));
const sizes = args.map(Number).filter((n) => n > 0);
const env = await setup();
try {
  if (files.length === 2) {
    console.log(`\n${basename(files[0])} and ${basename(files[1])}, median of ${RUNS}:`);
    const c = report("Chromium", await chromiumRuns(env, files[0], files[1]));
    const w = report("desktop window", windowRuns(files[0], files[1]));
    for (const k of ["render in all", "start → drawn"]) if (c[k] && w[k]) console.log(`  ${k}: window / Chromium ${(w[k] / c[k]).toFixed(2)}`);
  }
  for (const n of sizes.length || files.length ? sizes : [145]) {
    const [a, b] = longDocx(Math.round(n * SECTIONS_PER_PAGE));
    const pa = join(OUT, `window${n}-a.docx`);
    const pb = join(OUT, `window${n}-b.docx`);
    writeFileSync(pa, a);
    writeFileSync(pb, b);
    console.log(`\nWord pair of about ${n} pages, median of ${RUNS}:`);
    const c = report("Chromium", await chromiumRuns(env, pa, pb));
    const w = report("desktop window", windowRuns(pa, pb));
    for (const k of ["render in all", "start → drawn"]) if (c[k] && w[k]) console.log(`  ${k}: window / Chromium ${(w[k] / c[k]).toFixed(2)}`);
  }
} finally {
  await env.close();
}
