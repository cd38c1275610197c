// Marks on lines written right to left: two versions of an Arabic paragraph with a number
// and a Latin term in it, laid out by LibreOffice (right-to-left paragraphs, real shaping),
// compared in the page. Every mark of a change must cover the words of that change, as
// poppler finds them on the page (pdftotext -bbox), and the unchanged words must read alike.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { after, before, test } from "node:test";
import { drawingShown, file, openInspected, pick, setup } from "./helpers.mjs";
import { docx } from "./fixtures/make.mjs";
import { libreofficePdf } from "./fixtures/convert.mjs";

const RTL = (t) => ({
  xml: `<w:p><w:pPr><w:bidi/></w:pPr><w:r><w:rPr><w:rtl/><w:rFonts w:cs="Noto Naskh Arabic"/><w:sz w:val="28"/><w:szCs w:val="28"/></w:rPr><w:t xml:space="preserve">${t}</w:t></w:r></w:p>`,
});

const A = [
  "يقدم هذا المعيار قائمة شاملة من المتطلبات الأمنية للتطبيقات الحديثة",
  "صدر الإصدار 4.0.3 من معيار ASVS في شهر أكتوبر بعد مراجعة طويلة",
  "يجب على المطورين اختبار كل وحدة قبل النشر في بيئة الإنتاج",
];
const B = [
  "يقدم هذا المعيار قائمة شاملة من الضوابط الأمنية للتطبيقات الحديثة",
  "صدر الإصدار 4.0.3 من معيار ASVS في شهر نوفمبر بعد مراجعة طويلة",
  "يجب على المطورين اختبار كل وحدة قبل النشر في بيئة الإنتاج",
];

let env;
let dir;
before(async () => {
  env = await setup();
  dir = mkdtempSync(join(tmpdir(), "bivera-rtl-"));
});
after(async () => {
  await env?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

/** The words poppler finds on page 1 of `pdfPath`: text and box in points, y downwards. */
function popplerWords(pdfPath) {
  const html = execFileSync("pdftotext", ["-f", "1", "-l", "1", "-bbox", pdfPath, "-"], { encoding: "utf8" });
  return [...html.matchAll(/<word xMin="([\d.]+)" yMin="([\d.]+)" xMax="([\d.]+)" yMax="([\d.]+)">([^<]*)<\/word>/g)].map((m) => ({
    x0: +m[1],
    y0: +m[2],
    x1: +m[3],
    y1: +m[4],
    t: m[5],
  }));
}

test("the marks of changes on right-to-left lines cover their words", { timeout: 300_000 }, async () => {
  writeFileSync(join(dir, "a.docx"), docx(A.map(RTL)));
  writeFileSync(join(dir, "b.docx"), docx(B.map(RTL)));
  const pa = libreofficePdf(join(dir, "a.docx"), dir);
  const pb = libreofficePdf(join(dir, "b.docx"), dir);
  const page = await openInspected(env);
  await pick(page, 0, file("a.pdf", readFileSync(pa), { type: "application/pdf" }));
  await pick(page, 1, file("b.pdf", readFileSync(pb), { type: "application/pdf" }));
  await drawingShown(page);
  // Each text change: its words on both sides, and the boxes of its marks in page units.
  const got = await page.evaluate(() => {
    const { S } = globalThis.__bivera;
    const PX = 4 / 3;
    const out = [];
    for (const h of S.hunks) {
      if (h.vis) continue;
      const sides = [0, 1].map((i) => {
        const m = S.sides[i].model;
        const tk = S.result.sides?.[i]?.tk ?? m.tk;
        const [t0, t1] = i === 0 ? [h.a0, h.a1] : [h.b0, h.b1];
        const text = t1 > t0 ? m.text.slice(tk.s[t0], tk.e[t1 - 1]) : "";
        const marks = [...document.querySelectorAll(`#ws .pane[data-side="${i}"] .hl[data-h="${h.id}"]:not(.caretbox)`)].map((d) => ({
          x0: parseFloat(d.style.left) / PX + 1,
          x1: (parseFloat(d.style.left) + parseFloat(d.style.width)) / PX - 1,
          y0: parseFloat(d.style.top) / PX + 1,
          y1: (parseFloat(d.style.top) + parseFloat(d.style.height)) / PX - 1,
        }));
        return { text, marks };
      });
      out.push({ type: h.type, sides });
    }
    return out;
  });
  const words = [popplerWords(pa), popplerWords(pb)];
  const norm = (s) => s.normalize("NFKC");
  const reversed = (s) => [...s].reverse().join("");
  const changed = got.map((h) => h.sides.map((s) => s.text.trim()));
  assert.deepEqual(changed, [
    ["المتطلبات", "الضوابط"],
    ["أكتوبر", "نوفمبر"],
  ]);
  for (const h of got) {
    for (const [i, s] of h.sides.entries()) {
      assert.ok(s.marks.length > 0, `a mark for «${s.text}»`);
      for (const r of s.marks) {
        // The words under the mark, by most of their width.
        const under = words[i].filter((w) => {
          const over = Math.min(r.x1, w.x1) - Math.max(r.x0, w.x0);
          return over > 0.6 * (w.x1 - w.x0) && w.y1 > r.y0 && w.y0 < r.y1;
        });
        const t = norm(s.text);
        assert.ok(
          under.length > 0 && under.every((w) => t.includes(norm(w.t)) || t.includes(reversed(norm(w.t)))),
          `the mark of «${s.text}» ${JSON.stringify(r)} covers «${under.map((w) => w.t + JSON.stringify([w.x0, w.x1])).join(" ")}»`,
        );
      }
    }
  }
  assert.deepEqual(page.errors, []);
  await page.close();
});
