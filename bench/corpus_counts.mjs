// The changes the page shows on the corpus's real version pairs, counted by kind: for every
// pair, both files are dropped on the page (the older on the left) and the comparison's
// changes are read from the inspected state. Besides the counts by type it reports the
// changes made only of leader characters and numbers (a table of contents' noise), the
// moves, and the longest token inside a change.
//
//   node bench/corpus_counts.mjs [--only NAME] [--dump] > counts.json     (after make build)
//
// --dump adds every change's text on both sides.
//
// BIVERA picks the executable (another build's, to compare before and after).

import { readFileSync } from "node:fs";
import { join, dirname } from "node:path";
import { fileURLToPath } from "node:url";
import { dragFiles, drawingShown, file, openInspected, setup } from "../e2e/helpers.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const CORPUS = process.env.BIVERA_CORPUS || join(ROOT, "..", "..", "shared", "corpus");

const PAIRS = [
  ["poi-Numbering.v2010.docx", "poi-Numbering.v2015.docx"],
  ["pydocx-tbl-props.v2018.docx", "pydocx-tbl-props.v2024.docx"],
  ["poi-bug56075-changeTracking_on.docx", "poi-bug56075-changeTracking_off.docx"],
  ["poi-hello-world-unsigned.docx", "poi-hello-world-signed.docx"],
  ["asvs-v3-en.v2015-06.docx", "asvs-v3-en.v2015-07.docx"],
  ["asvs-v2-en.v2014-10.docx", "asvs-v2-en.v2015-03.docx"],
  ["pdfjs-tracemonkey.pdf", "pdfjs-tracemonkey_with_annotations.pdf"],
  ["signpdf-w3dummy.pdf", "signpdf-signed-once.pdf"],
  ["signpdf-signed-once.pdf", "signpdf-signed-twice.pdf"],
  ["pdfjs-issue9972-1.pdf", "pdfjs-issue9972-2.pdf"],
  ["sf-habibi.pdf", "sf-habibi-rotated.pdf"],
  ["latexindent-manual.v2017-02-14.pdf", "latexindent-manual.v2017-02-19.pdf"],
  ["asvs-v4-en.v2019-03.pdf", "asvs-v4-en.v2019-05.pdf"],
  ["ucasthesis-guide.v2019-03.pdf", "ucasthesis-guide.v2019-04.pdf"],
  ["sb2nov-resume.v2017-10.pdf", "sb2nov-resume.v2018-09.pdf"],
  ["asvs-v403-ar.v2022-01-26.pdf", "asvs-v403-ar.v2022-01-30.pdf"],
  ["asvs-v3-en.v2015-07.docx", "asvs-v3-en.v2015-07.pdf"],
];

const only = process.argv.includes("--only") ? process.argv[process.argv.indexOf("--only") + 1] : null;
const dump = process.argv.includes("--dump");
const T0 = Date.UTC(2024, 0, 1);
const env = await setup();
const out = {};
try {
  for (const [a, b] of PAIRS) {
    if (only && !a.includes(only)) continue;
    let pa, pb;
    try {
      pa = readFileSync(join(process.env.BIVERA_EXTRA || CORPUS, a));
    } catch {
      pa = readFileSync(join(CORPUS, a));
    }
    try {
      pb = readFileSync(join(CORPUS, b));
    } catch {
      try {
        pb = readFileSync(join(process.env.BIVERA_EXTRA || "/tmp/i20", b));
      } catch {
        continue;
      }
    }
    const type = (n) => (n.endsWith(".pdf") ? "application/pdf" : "application/vnd.openxmlformats-officedocument.wordprocessingml.document");
    const page = await openInspected(env);
    try {
      await dragFiles(page, "#landing", [file(a, pa, { type: type(a), mtime: T0 }), file(b, pb, { type: type(b), mtime: T0 + 86400e3 })], { x: 5, y: 80 });
      await drawingShown(page);
      out[`${a} → ${b}`] = await page.evaluate((dump) => {
        const { S } = globalThis.__bivera;
        const sides = [S.sides[0].model, S.sides[1].model];
        const text = (i, t0, t1) => (t1 > t0 ? sides[i].text.slice(sides[i].tk.s[t0], sides[i].tk.e[t1 - 1]) : "");
        const count = { add: 0, del: 0, mod: 0, move: 0, edited: 0, vis: 0 };
        const out = {};
        let leaderOrNumber = 0, maxTok = 0, tokens = 0;
        const LEAD = /^[\s.…·_\-\d]*$/u;
        for (const h of S.hunks) {
          if (h.vis) { count.vis++; continue; }
          count[h.type]++;
          if (h.edits) count.edited++;
          const ta = text(0, h.a0, h.a1), tb = text(1, h.b0, h.b1);
          if (LEAD.test(ta) && LEAD.test(tb)) leaderOrNumber++;
          tokens += h.a1 - h.a0 + h.b1 - h.b0;
          for (const [i, t0, t1] of [[0, h.a0, h.a1], [1, h.b0, h.b1]])
            for (let t = t0; t < t1; t++) maxTok = Math.max(maxTok, sides[i].tk.e[t] - sides[i].tk.s[t]);
        }
        if (dump) out.list = S.hunks.filter((h) => !h.vis).map((h) => `${h.type}${h.edits ? "*" : ""} «${text(0, h.a0, h.a1).slice(0, 80)}» «${text(1, h.b0, h.b1).slice(0, 80)}»`);
        count.move /= 2;
        count.edited /= 2;
        return { ...count, total: S.hunks.length - count.move, leaderOrNumber, changedTokens: tokens, maxTok, tokensA: sides[0].tk.s.length, tokensB: sides[1].tk.s.length, ...out };
      }, dump);
      console.error(a, JSON.stringify(out[`${a} → ${b}`]));
    } catch (e) {
      out[`${a} → ${b}`] = { error: String(e).slice(0, 200) };
      console.error(a, String(e).slice(0, 200));
    } finally {
      await page.close();
    }
  }
} finally {
  await env.close();
}
console.log(JSON.stringify(out, null, 1));
