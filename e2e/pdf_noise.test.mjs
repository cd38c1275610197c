// What a PDF pair shows when only the layout moved: generated pairs whose one version
// reflowed (page furniture in other places, a word hyphenated, a note number raised,
// pictures moved), compared in the page; the changes left must be the edits alone.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { dragFiles, file, openInspected, setup, workspaceShown } from "./helpers.mjs";
import { writePdf } from "./fixtures/make.mjs";

const PDF = "application/pdf";
const T = { timeout: 120_000 };

const esc = (s) => "(" + s.replace(/[\\()]/g, (c) => "\\" + c) + ")";

/** A 4 × 4 RGB picture of one colour with a mark of another in its corner. */
function picture([r, g, b]) {
  const px = Buffer.alloc(48);
  for (let i = 0; i < 16; i++) px.set(i === 0 ? [255 - r, 255 - g, 255 - b] : [r, g, b], i * 3);
  return px;
}

/**
 * A PDF of A4 pages in Helvetica: each page a list of items, [x, y, size, text] (y from the
 * bottom, as PDF writes it; a fifth entry raises the text by that much) or
 * {pic: colour, at: [x, y, w, h]}.
 */
function layout(pages) {
  const objs = [null, null, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"];
  const add = (o) => objs.push(o);
  const kids = [];
  for (const items of pages) {
    const pics = [];
    const ops = [];
    for (const it of items) {
      if (Array.isArray(it)) {
        const [x, y, size, text, rise = 0] = it;
        ops.push(`BT /F1 ${size} Tf ${rise} Ts 1 0 0 1 ${x} ${y} Tm ${esc(text)} Tj ET`);
      } else {
        add({ dict: `<< /Type /XObject /Subtype /Image /Width 4 /Height 4 /ColorSpace /DeviceRGB /BitsPerComponent 8 /Length 48 >>`, data: picture(it.pic) });
        pics.push(objs.length);
        const [x, y, w, h] = it.at;
        ops.push(`q ${w} 0 0 ${h} ${x} ${y} cm /Im${pics.length} Do Q`);
      }
    }
    const content = ops.join("\n");
    add({ dict: `<< /Length ${Buffer.byteLength(content, "latin1")} >>`, data: Buffer.from(content, "latin1") });
    const stream = objs.length;
    const xo = pics.map((n, i) => `/Im${i + 1} ${n} 0 R`).join(" ");
    add(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R >> /XObject << ${xo} >> >> /Contents ${stream} 0 R >>`);
    kids.push(objs.length);
  }
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[1] = `<< /Type /Pages /Kids [${kids.map((k) => `${k} 0 R`).join(" ")}] /Count ${kids.length} >>`;
  return writePdf(objs);
}

const WORDS = "alfa bravo charlie delta echo foxtrot golf hotel india juliett kilo lima mike november oscar papa".split(" ");

/**
 * Pages of body lines (each its own three words, so that none is a repeated line), `perPage` lines a page, the
 * first line `offset` lines down, with what `furniture(p)` adds to page p.
 */
function body(nLines, perPage, furniture, { offset = 0, first = 0 } = {}) {
  const pages = [];
  for (let k = first, slot = offset; k < nLines; k++, slot++) {
    const p = Math.floor(slot / perPage);
    while (pages.length <= p) pages.push([...furniture(pages.length)]);
    pages[p].push([72, 760 - (slot % perPage) * 20, 11, `line ${WORDS[k % 16]} ${WORDS[(k * 7 + (k >> 4)) % 16]} ${WORDS[(k * 3 + 5 * (k >> 4)) % 16]}`]);
  }
  return pages;
}

const RED = [220, 30, 30];
const GREEN = [30, 160, 60];
const BLUE = [30, 60, 200];

const CASES = [
  {
    name: "a line added at the top: the running footer at 0.84 of the page and the page numbers move through the text",
    a: () => layout(body(24, 6, (p) => [[72, 134, 9, "Manuale d'uso, revisione tecnica"], [p % 2 ? 72 : 500, 120, 9, String(p + 1)]])),
    b: () =>
      layout([
        ...body(24, 6, (p) => [[72, 134, 9, "Manuale d'uso, revisione tecnica"], [p % 2 ? 72 : 500, 120, 9, ["i", "1", "2", "3", "4"][p]]], { offset: 1 }).map((pg, p) =>
          p === 0 ? [...pg, [72, 760, 11, "Una riga nuova in cima"]] : pg,
        ),
      ]),
    text: 1,
    vis: [],
  },
  {
    name: "a word hyphenated at a line's end and a raised note number, against the same words on one line",
    a: () => layout([[[72, 700, 11, "the docu-"], [72, 686, 11, "ment supports"], [150, 690, 6, "4"], [72, 600, 11, "plain text"]]]),
    b: () => layout([[[72, 700, 11, "the document supports"], [200, 700, 11, "4"], [72, 600, 11, "plain text"]]]),
    text: 0,
    vis: [],
  },
  {
    name: "three pictures swapped and moved down the page",
    a: () => layout([[[72, 760, 11, "Figure"], { pic: RED, at: [72, 500, 100, 80] }, { pic: GREEN, at: [200, 500, 100, 80] }, { pic: BLUE, at: [330, 500, 100, 80] }]]),
    b: () => layout([[[72, 760, 11, "Figure"], { pic: GREEN, at: [72, 200, 100, 80] }, { pic: BLUE, at: [200, 200, 100, 80] }, { pic: RED, at: [330, 200, 100, 80] }]]),
    text: 0,
    vis: [],
  },
  {
    name: "a picture moved and another put where it stood",
    a: () => layout([[[72, 760, 11, "Figure"], { pic: RED, at: [72, 500, 100, 80] }]]),
    b: () => layout([[[72, 760, 11, "Figure"], { pic: BLUE, at: [72, 500, 100, 80] }, { pic: RED, at: [300, 150, 100, 80] }]]),
    text: 0,
    vis: ["add"],
  },
];

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

describe("reflowed PDFs show their edits only", () => {
  for (const c of CASES) {
    it(c.name, T, async () => {
      const page = await env.page();
      const answer = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/compare", { timeout: 110_000 });
      await dragFiles(page, "#landing", [file("a.pdf", c.a(), { type: PDF, mtime: 1000 }), file("b.pdf", c.b(), { type: PDF, mtime: 200_000 })], { x: 5, y: 80 });
      const res = await (await answer).json();
      const text = res.result.hunks.filter((h) => !h.vis);
      const vis = res.result.hunks.filter((h) => h.vis).map((h) => h.type);
      assert.equal(text.length, c.text, JSON.stringify(text));
      assert.deepEqual(vis, c.vis);
      await workspaceShown(page);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

describe("the badge of a visual change", () => {
  it("stands unblended above the page, not inside the multiplied box", T, async () => {
    const page = await env.page();
    const { corpus } = await import("./fixtures/make.mjs");
    await dragFiles(page, "#landing", [
      file("dummy.pdf", corpus("signpdf-w3dummy.pdf"), { type: PDF, mtime: 1000 }),
      file("firmato.pdf", corpus("signpdf-signed-twice.pdf"), { type: PDF, mtime: 200_000 }),
    ], { x: 5, y: 80 });
    await workspaceShown(page);
    const got = await page.evaluate(() =>
      [...document.querySelectorAll("#ws .vis-badge")].map((b) => ({
        text: b.textContent,
        blend: getComputedStyle(b).mixBlendMode,
        inLayer: b.parentElement.classList.contains("hl-layer"),
        boxBlend: getComputedStyle(document.querySelector("#ws .hl.vis")).mixBlendMode,
        pseudo: getComputedStyle(document.querySelector("#ws .hl.vis"), "::after").content,
      })),
    );
    assert.equal(got.length, 2, "one badge for each added signature box");
    for (const b of got) {
      assert.equal(b.text, "Aggiunta");
      assert.equal(b.blend, "normal");
      assert.ok(b.inLayer, "a child of the mark layer, beside the box");
      assert.equal(b.boxBlend, "multiply", "the box itself still lets the ink show through");
      assert.equal(b.pseudo, "none", "the box draws no label of its own");
    }
    await page.close();
  });
});

/**
 * One A4 page: a line in Helvetica, then a heading in a Type 3 font whose glyphs (boxes of
 * different widths) carry names that say nothing of what they draw and no ToUnicode map, so
 * its text reads as its bare character codes. `heading` gives those codes, A to E.
 */
function undecodable(body, heading) {
  const procs = [300, 400, 500, 600, 700].map((w) => `${w} 0 0 0 ${w - 50} 700 d1 0 0 ${w - 50} 700 re f`);
  const objs = [null, null, "<< /Type /Font /Subtype /Type1 /BaseFont /Helvetica /Encoding /WinAnsiEncoding >>"];
  for (const p of procs) objs.push({ dict: `<< /Length ${p.length} >>`, data: Buffer.from(p, "latin1") });
  const procRefs = procs.map((_, i) => `/x${i + 1} ${4 + i} 0 R`).join(" ");
  objs.push(
    `<< /Type /Font /Subtype /Type3 /FontBBox [0 0 700 700] /FontMatrix [0.001 0 0 0.001 0 0] ` +
      `/CharProcs << ${procRefs} >> /Encoding << /Type /Encoding /Differences [65 /x1 /x2 /x3 /x4 /x5] >> ` +
      `/FirstChar 65 /LastChar 69 /Widths [300 400 500 600 700] >>`,
  );
  const t3 = objs.length;
  const content = `BT /F1 11 Tf 72 760 Td ${esc(body)} Tj ET\nBT /F2 18 Tf 72 700 Td ${esc(heading)} Tj ET`;
  objs.push({ dict: `<< /Length ${content.length} >>`, data: Buffer.from(content, "latin1") });
  const stream = objs.length;
  objs.push(`<< /Type /Page /Parent 2 0 R /MediaBox [0 0 595 842] /Resources << /Font << /F1 3 0 R /F2 ${t3} 0 R >> >> /Contents ${stream} 0 R >>`);
  objs[0] = "<< /Type /Catalog /Pages 2 0 R >>";
  objs[1] = `<< /Type /Pages /Kids [${objs.length} 0 R] /Count 1 >>`;
  return writePdf(objs);
}

describe("text in a font that cannot be decoded", () => {
  it("is drawn but left out of the comparison, with a note on the pane head", T, async () => {
    const page = await openInspected(env);
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/compare", { timeout: 110_000 });
    await dragFiles(page, "#landing", [
      file("a.pdf", undecodable("alfa bravo charlie", "ABCDE"), { type: PDF, mtime: 1000 }),
      file("b.pdf", undecodable("alfa bravo delta", "EDCBA DA"), { type: PDF, mtime: 200_000 }),
    ], { x: 5, y: 80 });
    const res = await (await answer).json();
    const text = res.result.hunks.filter((h) => !h.vis);
    await workspaceShown(page);
    const got = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      return {
        models: S.sides.map((s) => ({ text: s.model.text, unreadable: s.model.unreadable })),
        notes: [...document.querySelectorAll(".unreadable")].map((e) => e.textContent),
      };
    });
    assert.equal(text.length, 1, JSON.stringify(text));
    assert.equal(text[0].type, "mod");
    assert.deepEqual(got.notes, ["testo non leggibile in questo carattere", "testo non leggibile in questo carattere"]);
    // The heading's codes stay in the text, where they are drawn, inside the spans left out.
    for (const [i, heading] of [[0, "ABCDE"], [1, "EDCBA DA"]]) {
      const m = got.models[i];
      const at = m.text.indexOf(heading);
      assert.ok(at >= 0, m.text);
      assert.deepEqual(m.unreadable, [at, at + heading.length]);
    }
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("leaves readable fonts alone: the same heading in Helvetica is compared", T, async () => {
    const page = await env.page();
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/compare", { timeout: 110_000 });
    await dragFiles(page, "#landing", [
      file("a.pdf", layout([[[72, 760, 11, "alfa bravo charlie"], [72, 700, 18, "ABCDE"]]]), { type: PDF, mtime: 1000 }),
      file("b.pdf", layout([[[72, 760, 11, "alfa bravo charlie"], [72, 700, 18, "EDCBA"]]]), { type: PDF, mtime: 200_000 }),
    ], { x: 5, y: 80 });
    const res = await (await answer).json();
    await workspaceShown(page);
    assert.equal(res.result.hunks.filter((h) => !h.vis).length, 1);
    assert.equal(await page.locator(".unreadable").count(), 0);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
