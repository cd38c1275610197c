// Real pages scanned and compared with their typed original: a few pages of corpus PDFs are
// drawn by pdftoppm at 300 dpi, wrapped as a scan, and compared in the page with the pages
// they came from, the scan's text recognised. Prints per document the similarity, the
// changes by type and their words, and the seconds the recognition took.
//   BIVERA=build/shell/bivera node bench/scan_corpus_bench.mjs
import { spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, readFileSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { dialogShown, file, openInspected, pick, setup, workspaceShown } from "../e2e/helpers.mjs";
import { scanOf } from "../e2e/fixtures/scan.mjs";

const HERE = dirname(fileURLToPath(import.meta.url));
/** The shared corpus beside the repository, else the tests' copies of some of its files. */
const CORPUS = [process.env.BIVERA_CORPUS, join(HERE, "..", "..", "shared", "corpus"), join(HERE, "..", "testdata", "corpus")].find(
  (d) => d && existsSync(d),
);

const DOCS = [
  ["sf-pdflatex-4-pages.pdf", "1-2"],
  ["pdfjs-tracemonkey.pdf", "1-2"],
  ["asvs-v4-en.v2019-03.pdf", "9-10"],
  ["signpdf-w3dummy.pdf", "1"],
];

function pagesOf(name, range) {
  const dir = mkdtempSync(join(tmpdir(), "bivera-scanbench-"));
  try {
    const out = join(dir, "p.pdf");
    // qpdf's status 3 is success with warnings (a damaged cross-reference it repaired).
    const r = spawnSync("qpdf", [join(CORPUS, name), "--pages", ".", range, "--", out]);
    if (r.status !== 0 && r.status !== 3) throw new Error(`qpdf failed on ${name}: ${r.stderr}`);
    return readFileSync(out);
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

const env = await setup();
try {
  for (const [name, range] of DOCS) {
    if (!CORPUS || !existsSync(join(CORPUS, name))) {
      console.log(`${name}: not in the corpus, left out`);
      continue;
    }
    const typed = pagesOf(name, range);
    const scan = scanOf(typed);
    const page = await openInspected(env);
    await pick(page, 0, file(`typed-${name}`, typed, { type: "application/pdf" }));
    await pick(page, 1, file(`scan-${name}`, scan, { type: "application/pdf" }));
    await dialogShown(page, 120_000);
    const t0 = Date.now();
    await page.click("#dlgGo");
    // A low similarity asks once more.
    await page.waitForFunction(() => (!document.querySelector("#ws").hidden && document.querySelector("#busy").hidden) || (!document.querySelector("#dlg").hidden && document.querySelector("#dlgGo").textContent !== "Riconosci"), null, { timeout: 600_000 });
    const secs = (Date.now() - t0) / 1000;
    if (await page.$eval("#dlg", (d) => !d.hidden)) await page.click("#dlgGo");
    await workspaceShown(page, 120_000);
    const r = await page.evaluate(() => {
      const S = globalThis.__bivera.S;
      const [a, b] = S.sides.map((s) => s.model);
      const words = (m, s, e) => (s < e ? m.text.slice(m.tk.s[s], m.tk.e[e - 1]).replace(/\s+/g, " ") : "");
      const by = {};
      const list = [];
      for (const h of S.hunks) {
        by[h.type] = (by[h.type] ?? 0) + 1;
        if (h.vis) list.push(`${h.type} [${h.vis.label}]`);
        else list.push(`${h.type} «${words(a, h.a0, h.a1)}» → «${words(b, h.b0, h.b1)}»`);
      }
      return { sim: S.result.sim, by, list, conf: b.ocr?.conf ?? null, tokens: [a.tk.s.length, b.tk.s.length] };
    });
    console.log(`${name} pages ${range}: similarity ${(r.sim * 100).toFixed(1)}%, tokens ${r.tokens.join("/")}, ` +
      `changes ${JSON.stringify(r.by)}, mean confidence ${r.conf?.toFixed(1)}, recognition and comparison ${secs.toFixed(1)} s`);
    for (const l of r.list.slice(0, 40)) console.log(`    ${l}`);
    if (r.list.length > 40) console.log(`    … ${r.list.length - 40} more`);
    await page.close();
  }
} finally {
  await env.close();
}
