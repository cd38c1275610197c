// pdf.js extraction in the page, timed in both engines the application runs in: headless
// Chromium against `bivera serve`, and the desktop window (WebKitGTK) on a virtual display.
// The same pair of long PDFs is read by the page's own code, as a user's two files are; the
// page records one performance measure per document ("bivera:pdf-extract", from its first
// page to its last), and the pair's time is from the first measure's start to the last one's
// end (the two documents are read at the same time).
//
// Two pairs, made once under bench/.out/: the corpus's 352-page book (pdfjs-freeculture.pdf)
// with a copy qpdf rewrote (object streams, so the bytes differ and the pages do not), and a
// generated report (e2e/fixtures/long.mjs) in two versions converted by LibreOffice. Usage
// (after make build):
//
//   node bench/pdf_extract.mjs [--runs N] [--size S] [--only chromium|desktop] [--pair A,B]
//
// --size is the report's length as longDocx takes it (670 gives about 352 pages a file);
// --pair times two PDFs of your own instead.

import { spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { dragFiles, file, setup, BIVERA } from "../e2e/helpers.mjs";
import { longDocx } from "../e2e/fixtures/long.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const OUT = join(ROOT, "bench", ".out");

function arg(name, dflt) {
  const i = process.argv.indexOf(`--${name}`);
  return i > 0 && i + 1 < process.argv.length ? process.argv[i + 1] : dflt;
}
const RUNS = Number(arg("runs", "3"));
const SIZE = Number(arg("size", "670"));
const ONLY = arg("only", "");
const CORPUS = process.env.BIVERA_CORPUS || join(ROOT, "testdata", "corpus");

function sh(cmd, args, opts = {}) {
  const r = spawnSync(cmd, args, { encoding: "utf8", ...opts });
  if (r.error) throw r.error;
  return r;
}

/** The corpus book and its rewritten copy. */
function bookPair() {
  const dir = join(OUT, "pdf-pair-book");
  const a = join(CORPUS, "pdfjs-freeculture.pdf");
  const b = join(dir, "freeculture-rewritten.pdf");
  if (!existsSync(a)) throw new Error(`no ${a} (set BIVERA_CORPUS)`);
  if (!existsSync(b)) {
    mkdirSync(dir, { recursive: true });
    const r = sh("qpdf", ["--object-streams=generate", a, b]);
    if (r.status !== 0 && r.status !== 3) throw new Error(`qpdf failed: ${r.stderr}`);
  }
  return [a, b];
}

/** The two versions of the report, made with LibreOffice the first time. */
function reportPair() {
  const dir = join(OUT, `pdf-pair-${SIZE}`);
  const pdfs = ["a.pdf", "b.pdf"].map((n) => join(dir, n));
  if (pdfs.every(existsSync)) return pdfs;
  mkdirSync(dir, { recursive: true });
  const [a, b] = longDocx(SIZE);
  writeFileSync(join(dir, "a.docx"), a);
  writeFileSync(join(dir, "b.docx"), b);
  const profile = join(dir, "lo-profile");
  const r = sh("soffice", [
    "--headless",
    `-env:UserInstallation=file://${profile}`,
    "--convert-to",
    "pdf",
    "--outdir",
    dir,
    join(dir, "a.docx"),
    join(dir, "b.docx"),
  ]);
  rmSync(profile, { recursive: true, force: true });
  if (!pdfs.every(existsSync)) throw new Error(`LibreOffice made no PDF: ${r.stderr}`);
  return pdfs;
}

function pages(pdf) {
  return Number(sh("qpdf", ["--show-npages", pdf]).stdout.trim());
}

/** What the page measured, once both documents are read: run in the page. */
const COLLECT = `
  const t0 = Date.now();
  for (;;) {
    const m = performance.getEntriesByName("bivera:pdf-extract");
    const put = performance.getEntriesByName("bivera:pdf-put");
    if (m.length >= 2 && put.length >= 2) {
      return {docs: m.map((e) => ({ms: e.duration, pages: e.detail && e.detail.pages, start: e.startTime})),
              put: put.map((e) => ({ms: e.duration, write: e.detail.write, bytes: e.detail.bytes})),
              pair: Math.max(...m.map((e) => e.startTime + e.duration)) - Math.min(...m.map((e) => e.startTime))};
    }
    // The book's picture-only pages are offered for recognition: answer as a user who accepts,
    // so the record is sent (the extraction's own figures come before the question).
    const dlg = document.querySelector("#dlg");
    if (dlg && !dlg.hidden) document.querySelector("#dlgGo").click();
    const toast = document.querySelector("#toast.show");
    if (toast) return {error: toast.textContent};
    if (Date.now() - t0 > 300000) return {error: "timed out"};
    await new Promise((ok) => setTimeout(ok, 50));
  }
`;

async function chromium(pdfs) {
  const env = await setup();
  const out = [];
  try {
    for (let i = 0; i < RUNS; i++) {
      const page = await env.page();
      const files = pdfs.map((p, k) => file(k ? "nuova.pdf" : "vecchia.pdf", readFileSync(p), { type: "application/pdf" }));
      await dragFiles(page, "#landing", files, { x: 5, y: 80 });
      out.push(await page.evaluate(`(async () => {${COLLECT}})()`));
      await page.close();
    }
  } finally {
    await env.close();
  }
  return out;
}

function desktop(pdfs) {
  const desk = join(dirname(BIVERA), "bivera-desktop");
  if (!existsSync(desk)) throw new Error(`no desktop window at ${desk} (built with BIVERA_DESKTOP=ON?)`);
  const work = join(OUT, "desktop-run");
  const out = [];
  for (let i = 0; i < RUNS; i++) {
    rmSync(work, { recursive: true, force: true });
    mkdirSync(work, { recursive: true });
    const script = join(work, "collect.js");
    writeFileSync(script, COLLECT);
    const r = sh(
      "xvfb-run",
      ["-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--", desk, ...pdfs],
      {
        env: {
          ...process.env,
          BIVERA_SHELL_TEST_SCRIPT: script,
          XDG_CONFIG_HOME: join(work, "config"),
          XDG_DATA_HOME: join(work, "data"),
          XDG_CACHE_HOME: join(work, "cache"),
        },
        timeout: 400_000,
        maxBuffer: 64 << 20,
      },
    );
    const line = r.stdout.split("\n").find((l) => l.startsWith("BIVERA_TEST_RESULT "));
    if (!line) throw new Error(`the desktop window gave no result: ${r.stdout.slice(-2000)} ${r.stderr.slice(-2000)}`);
    out.push(JSON.parse(line.slice("BIVERA_TEST_RESULT ".length)));
  }
  rmSync(work, { recursive: true, force: true });
  return out;
}

const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  return s.length % 2 ? s[(s.length - 1) / 2] : (s[s.length / 2 - 1] + s[s.length / 2]) / 2;
};

function report(name, runs) {
  const bad = runs.find((r) => r.error);
  if (bad) throw new Error(`${name}: ${bad.error}`);
  const n = runs[0].docs.reduce((a, d) => a + d.pages, 0);
  const pair = median(runs.map((r) => r.pair));
  const best = Math.min(...runs.map((r) => r.pair));
  const perPage = median(runs.map((r) => r.docs.reduce((a, d) => a + d.ms, 0) / n));
  console.log(
    `${name.padEnd(9)} pair ${(pair / 1000).toFixed(2)} s, best ${(best / 1000).toFixed(2)} s (runs: ${runs.map((r) => (r.pair / 1000).toFixed(2)).join(", ")}), ` +
      `${perPage.toFixed(2)} ms a page per document, ${(pair / n).toFixed(2)} ms a page of the pair`,
  );
  const put = runs.map((r) => r.put.reduce((a, p) => a + p.ms, 0));
  const write = runs.map((r) => r.put.reduce((a, p) => a + p.write, 0));
  console.log(
    `${"".padEnd(9)} records ${runs[0].put.map((p) => `${(p.bytes / 1e6).toFixed(2)} MB`).join(" + ")}: ` +
      `written ${median(write).toFixed(0)} ms, written + sent + model back ${median(put).toFixed(0)} ms (both documents)`,
  );
  return pair;
}

const PAIR = arg("pair", "");
const pairs = PAIR ? [["given", PAIR.split(",")]] : [["book", bookPair()], ["report", reportPair()]];
for (const [what, pdfs] of pairs) {
  console.log(
    `${what} pair: ${pdfs.map((p) => `${pages(p)} pages`).join(" + ")} (${pdfs.map((p) => `${(readFileSync(p).length / 1e6).toFixed(2)} MB`).join(", ")})`,
  );
  const res = {};
  if (ONLY !== "desktop") res.chromium = report("chromium", await chromium(pdfs));
  if (ONLY !== "chromium") res.desktop = report("desktop", desktop(pdfs));
  if (res.chromium && res.desktop) console.log(`desktop / chromium: ${(res.desktop / res.chromium).toFixed(2)}`);
}
