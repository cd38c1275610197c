#!/usr/bin/env node
// Timed browser run of the print copy: two 100-page PDFs side by side ("Affiancati"), from
// the menu item to the print dialog, in headless Chromium against `bivera serve`, with the
// page's performance marks telling where the time goes (recording every PDF page, waiting
// for the pictures' conversions and fonts, fitting the sheets). Then the saved PDF's size
// per page for a page of text and for a page with a photograph (printing the new version
// alone, each figure the growth from 1 to 11 pages over 10). Not a test: it prints figures.
// Needs make build and LibreOffice (the 100-page PDFs are the generated report of
// page_bench.mjs, a little longer, converted once into build/bench/).
//
//   node bench/print_bench.mjs

import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setup, file, pick, workspaceShown } from "../e2e/helpers.mjs";
import { longDocx } from "../e2e/fixtures/long.mjs";
import { libreofficePdf } from "../e2e/fixtures/convert.mjs";
import { photoPdf } from "../e2e/fixtures/photo.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const OUT = join(ROOT, "build", "bench");
mkdirSync(OUT, { recursive: true });
/** Sections of the generated report that LibreOffice sets on 100 pages (1.7 a page gives 89). */
const SECTIONS_100_PAGES = 193;
const RUNS = Number(process.env.RUNS || 3);

const toPdf = (path) => libreofficePdf(path, OUT);

function pdf100() {
  const pa = join(OUT, "print100-a.docx");
  const pb = join(OUT, "print100-b.docx");
  if (!existsSync(pa.replace(/docx$/, "pdf")) || !existsSync(pb.replace(/docx$/, "pdf"))) {
    const [a, b] = longDocx(SECTIONS_100_PAGES);
    writeFileSync(pa, a);
    writeFileSync(pb, b);
  }
  return [toPdf(pa), toPdf(pb)];
}

const PHASES = [
  ["record the PDF pages", "bivera:print-start", "bivera:print-recorded"],
  ["pictures, conversions, fonts", "bivera:print-recorded", "bivera:print-settled"],
  ["fit the sheets", "bivera:print-settled", "bivera:print-fitted"],
  ["to the dialog", "bivera:print-fitted", "bivera:print-dialog"],
];
const median = (xs) => xs.slice().sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const P = (p, data) => file(basename(p), data ?? readFileSync(p), { type: "application/pdf", mtime: 0 });

async function open(env, fa, fb) {
  const page = await env.page();
  await pick(page, 0, fa);
  await pick(page, 1, fb);
  await page.waitForFunction(() => !document.querySelector("#ws").hidden || !document.querySelector("#dlg").hidden, null, { timeout: 300_000 });
  if (await page.$eval("#dlg", (d) => !d.hidden)) await page.click("#dlgGo");
  await workspaceShown(page, 300_000);
  await page.evaluate(() => {
    window.__printed = 0;
    window.print = () => window.__printed++;
  });
  return page;
}

/** Chooses `layout`, waits for the dialog call; the marks and, with `save`, the saved PDF. */
async function print(page, layout, save) {
  await page.evaluate(() => performance.clearMarks());
  const t0 = Date.now();
  await page.click("#printBtn");
  await page.click(`#printMenu .pm-item[data-layout="${layout}"]`);
  await page.waitForFunction(() => window.__printed > 0, null, { timeout: 300_000 });
  const wall = Date.now() - t0;
  const marks = await page.evaluate(() => Object.fromEntries(performance.getEntriesByType("mark").map((m) => [m.name, m.startTime])));
  let saved = null;
  if (save) {
    const s0 = Date.now();
    const buf = await page.pdf({ preferCSSPageSize: true, printBackground: true });
    const path = join(OUT, `print-${layout}.pdf`);
    writeFileSync(path, buf);
    const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [path], { encoding: "utf8" }))[1]);
    saved = { bytes: buf.length, pages, ms: Date.now() - s0 };
  }
  await page.evaluate(() => (window.__printed = 0));
  await page.mouse.move(10, 10);
  await page.mouse.move(20, 20);
  return { wall, marks, saved };
}

const env = await setup();
try {
  const [pa, pb] = pdf100();
  const runs = [];
  for (let r = 0; r < RUNS; r++) {
    const page = await open(env, P(pa), P(pb));
    runs.push(await print(page, "both", r === RUNS - 1));
    await page.close();
  }
  const last = runs.at(-1);
  const dialog = median(runs.map((x) => x.marks["bivera:print-dialog"] - x.marks["bivera:print-start"]));
  const count = (p) => /^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [p], { encoding: "utf8" }))[1];
  console.log(`\nAffiancati, two PDFs of ${count(pa)} and ${count(pb)} pages: ${last.saved.pages} sheets in the saved PDF, the list included`);
  console.log(`  menu item → print dialog: ${dialog.toFixed(0)} ms (click to call, wall clock: ${median(runs.map((x) => x.wall))} ms), median of ${RUNS}`);
  for (const [label, a, b] of PHASES) {
    const ds = runs.map((x) => x.marks[b] - x.marks[a]).filter(Number.isFinite);
    if (ds.length) console.log(`  ${label.padEnd(30)} ${median(ds).toFixed(0).padStart(6)} ms`);
  }
  console.log(`  saved PDF: ${(last.saved.bytes / 1e6).toFixed(2)} MB, ${(last.saved.bytes / last.saved.pages / 1e3).toFixed(1)} KB a sheet (two pages each), written in ${last.saved.ms} ms`);

  // Size per page: the new version alone with 1 and with 11 pages of one kind.
  const lines = Array.from({ length: 40 }, (_, k) => `Line ${k + 1} of a page of ordinary prose, with enough words to fill the width.`);
  const kinds = {
    text: { lines },
    photograph: { lines: lines.slice(0, 12), photo: [1200, 900], smooth: true },
  };
  for (const [kind, pg] of Object.entries(kinds)) {
    const sizes = [];
    for (const n of [1, 11]) {
      const a = P(`a-${kind}.pdf`, photoPdf(Array.from({ length: n }, () => pg)));
      const bPages = Array.from({ length: n }, (_, k) => (k === 0 ? { ...pg, lines: [...pg.lines, "One more line."] } : pg));
      const b = P(`b-${kind}.pdf`, photoPdf(bPages));
      const page = await open(env, a, b);
      sizes.push((await print(page, "1", true)).saved.bytes);
      await page.close();
    }
    console.log(`  a ${kind} page in the saved PDF: ${((sizes[1] - sizes[0]) / 10 / 1e3).toFixed(1)} KB (1 page: ${(sizes[0] / 1e3).toFixed(0)} KB, 11 pages: ${(sizes[1] / 1e3).toFixed(0)} KB)`);
  }
} finally {
  await env.close();
}
