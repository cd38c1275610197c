// What the page extracts from a PDF, checked on pdf.js stand-ins: the extraction module is
// bundled with esbuild and run in node (no canvas there, so every character measures 1 and
// the edges are spread evenly over the run's width).
import assert from "node:assert/strict";
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as esbuild from "esbuild";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
let ex;
let dir;

before(async () => {
  const out = await esbuild.build({
    entryPoints: [join(ROOT, "pdf", "extract.ts")],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "silent",
  });
  dir = mkdtempSync(join(tmpdir(), "bivera-extract-"));
  const file = join(dir, "extract.mjs");
  writeFileSync(file, out.outputFiles[0].text);
  ex = await import(pathToFileURL(file).href);
});
after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

const mul = (m, n) => [
  m[0] * n[0] + m[2] * n[1],
  m[1] * n[0] + m[3] * n[1],
  m[0] * n[2] + m[2] * n[3],
  m[1] * n[2] + m[3] * n[3],
  m[0] * n[4] + m[2] * n[5] + m[4],
  m[1] * n[4] + m[3] * n[5] + m[5],
];
const OPS = {
  save: 10,
  restore: 11,
  transform: 12,
  paintFormXObjectBegin: 74,
  paintFormXObjectEnd: 75,
  paintImageMaskXObject: 83,
  paintImageXObject: 85,
  paintInlineImageXObject: 86,
  paintImageXObjectRepeat: 88,
  fill: 22,
};
/** The library as far as extraction uses it; applyTransform changes the point in place, as pdf.js 5 does. */
const LIB = {
  OPS,
  AnnotationMode: { DISABLE: 0 },
  Util: {
    transform: mul,
    applyTransform(p, m) {
      const [x, y] = p;
      p[0] = x * m[0] + y * m[2] + m[4];
      p[1] = x * m[1] + y * m[3] + m[5];
    },
  },
};
const H = 800;
/** A viewport at scale 1 of a 600 × 800 page: y downwards. */
const VP = {
  width: 600,
  height: H,
  transform: [1, 0, 0, -1, 0, H],
  convertToViewportRectangle: ([x0, y0, x1, y1]) => [x0, H - y0, x1, H - y1],
};

function page({ items = [], styles = {}, annots = [], ops = [], annotsFail = false, opsFail = false } = {}) {
  return {
    getViewport: () => VP,
    getTextContent: async () => ({ items, styles }),
    getAnnotations: async () => {
      if (annotsFail) throw new Error("broken annotations");
      return annots;
    },
    getOperatorList: async () => {
      if (opsFail) throw new Error("broken content");
      return { fnArray: ops.map((o) => o[0]), argsArray: ops.map((o) => o[1] ?? null) };
    },
  };
}
const doc = (pages, info = {}) => ({
  numPages: pages.length,
  getPage: async (n) => pages[n - 1],
  getMetadata: async () => ({ info }),
});
const near = (a, b, what) => assert.ok(Math.abs(a - b) < 1e-6, `${what}: ${a} ≠ ${b}`);

describe("runs", () => {
  it("line boxes from the style's ascent and descent, 0.8 and −0.2 when missing or zero", async () => {
    const cases = [
      // [style, ascent used, descent used]
      [{ fontFamily: "serif", ascent: 0.9, descent: -0.3 }, 0.9, -0.3],
      [{ fontFamily: "serif", ascent: 0, descent: 0 }, 0.8, -0.2],
      [{ fontFamily: "serif" }, 0.8, -0.2],
      [undefined, 0.8, -0.2],
    ];
    for (const [style, asc, desc] of cases) {
      const items = [{ str: "Ab", transform: [10, 0, 0, 10, 100, 700], width: 20, fontName: "F1", hasEOL: false }];
      const { record } = await ex.extractPdf(LIB, doc([page({ items, styles: style ? { F1: style } : {} })]));
      const r = record.pages[0].runs[0];
      const what = JSON.stringify(style);
      near(r.fh, 10, what);
      near(r.base, 100, what);
      near(r.top, 100 - 10 * asc, what);
      near(r.h, 10 * (asc - desc), what);
      assert.equal(r.font, style?.fontFamily ?? "", what);
    }
  });

  it("font height is the length of the matrix's vertical axis, 1 when that is 0", async () => {
    const items = [
      { str: "r", transform: [0, 12, -12, 0, 50, 50], width: 5, fontName: "F", hasEOL: false },
      { str: "z", transform: [0, 0, 0, 0, 50, 50], width: 5, fontName: "F", hasEOL: false },
    ];
    const { record } = await ex.extractPdf(LIB, doc([page({ items })]));
    near(record.pages[0].runs[0].fh, 12, "rotated");
    near(record.pages[0].runs[1].fh, 1, "degenerate");
  });

  it("keeps empty items only as line-end markers and leaves out items without a string", async () => {
    const items = [
      { str: "one", transform: [10, 0, 0, 10, 0, 700], width: 30, fontName: "F", hasEOL: false },
      { str: "", transform: [1, 0, 0, 1, 0, 0], width: 0, fontName: "F", hasEOL: true },
      { str: "", transform: [1, 0, 0, 1, 0, 0], width: 0, fontName: "F", hasEOL: false },
      { type: "beginMarkedContent", id: "mc0" },
      { str: "two", transform: [10, 0, 0, 10, 40, 700], width: 30, fontName: "F", hasEOL: true },
    ];
    const { record } = await ex.extractPdf(LIB, doc([page({ items })]));
    const runs = record.pages[0].runs;
    assert.deepEqual(
      runs.map((r) => [r.str, r.hasEOL]),
      [
        ["one", false],
        ["", true],
        ["two", true],
      ],
    );
    assert.equal(runs[1].xs.length, 1);
  });

  it("spreads the character edges over the run's width, unscaled when the width is 0", async () => {
    const cases = [
      ["abcd", 10, 20, [10, 15, 20, 25, 30]],
      ["abc", 10, 0, [10, 11, 12, 13]],
      // Written right to left: the first character at the right end.
      ["abcd", 10, 20, [30, 25, 20, 15, 10], true],
      ["abc", 10, 0, [13, 12, 11, 10], true],
    ];
    for (const [str, x, w, xs, rtl] of cases) {
      const got = ex.charEdges(str, "serif", x, w, rtl);
      assert.equal(got.length, xs.length, str);
      got.forEach((v, q) => near(v, xs[q], `${str}[${q}]`));
    }
  });

  it("hands on the information dates as written", async () => {
    const { record } = await ex.extractPdf(LIB, doc([page()], { ModDate: "D:20240305090700+01'00'", CreationDate: 5 }));
    assert.deepEqual(record.info, { ModDate: "D:20240305090700+01'00'", CreationDate: null });
  });
});

describe("reading a document", () => {
  /** A document of `n` pages whose text says the page number; page `failAt` cannot be read. */
  function numbered(n, { failAt = 0, delay = 0 } = {}) {
    const cleaned = [];
    const pages = Array.from({ length: n }, (_, i) => {
      const p = page({ items: [{ str: `p${i + 1}`, transform: [10, 0, 0, 10, 0, 700], width: 20, fontName: "F" }] });
      p.getTextContent = async () => {
        // Later pages answer sooner: the order must come from the page numbers.
        await new Promise((ok) => setTimeout(ok, delay * (n - i)));
        if (i + 1 === failAt) throw new Error(`page ${failAt} is broken`);
        return { items: [{ str: `p${i + 1}`, transform: [10, 0, 0, 10, 0, 700], width: 20, fontName: "F" }], styles: {} };
      };
      p.cleanup = () => cleaned.push(i + 1);
      return p;
    });
    return { doc: doc(pages), pages, cleaned };
  }

  it("keeps the pages in order however pdf.js answers, and releases each once read", async () => {
    const { doc: d, pages, cleaned } = numbered(7, { delay: 2 });
    const { record, pages: handles } = await ex.extractPdf(LIB, d);
    assert.deepEqual(record.pages.map((p) => p.runs[0].str), ["p1", "p2", "p3", "p4", "p5", "p6", "p7"]);
    assert.deepEqual(handles, pages, "the page handles, in order, for drawing");
    assert.deepEqual([...cleaned].sort((a, b) => a - b), [1, 2, 3, 4, 5, 6, 7]);
  });

  it("counts the pages of documents read at the same time together", async () => {
    const seen = [];
    const a = numbered(3, { delay: 1 });
    const b = numbered(2, { delay: 1 });
    await Promise.all([
      ex.extractPdf(LIB, a.doc, (n, total) => seen.push([n, total])),
      ex.extractPdf(LIB, b.doc, (n, total) => seen.push([n, total])),
    ]);
    assert.deepEqual(seen.map(([n]) => n), [1, 2, 3, 4, 5], "one count, one page at a time");
    assert.ok(seen.every(([, total]) => total === 5), JSON.stringify(seen));
    // A reading that starts when none runs starts its own count.
    const again = [];
    await ex.extractPdf(LIB, numbered(2).doc, (n, total) => again.push([n, total]));
    assert.deepEqual(again, [
      [1, 2],
      [2, 2],
    ]);
  });

  it("fails with the page that cannot be read, and the next reading counts afresh", async () => {
    const stray = [];
    const onStray = (e) => stray.push(e);
    process.on("unhandledRejection", onStray);
    try {
      await assert.rejects(ex.extractPdf(LIB, numbered(6, { failAt: 2, delay: 1 }).doc), /page 2 is broken/);
      await new Promise((ok) => setTimeout(ok, 30));
      assert.deepEqual(stray, [], "pages asked ahead leave no stray rejection");
      const seen = [];
      await ex.extractPdf(LIB, numbered(1).doc, (n, total) => seen.push([n, total]));
      assert.deepEqual(seen, [[1, 1]]);
    } finally {
      process.off("unhandledRejection", onStray);
    }
  });
});

describe("visual elements", () => {
  const vis = async (p) => (await ex.extractPdf(LIB, doc([page(p)]))).record.pages[0].vis;

  it("takes annotations but links, pop-ups and widgets other than signatures; visible above 2 units", async () => {
    const annots = [
      { subtype: "Link", rect: [0, 0, 50, 50] },
      { subtype: "Popup", rect: [0, 0, 50, 50] },
      { subtype: "Widget", fieldType: "Tx", fieldName: "name", rect: [0, 0, 50, 50] },
      { subtype: "Widget", fieldType: "Sig", fieldName: "Firma1", rect: [100, 100, 200, 150] },
      { subtype: "Stamp", rect: [300, 500, 250, 400], contentsObj: { str: "Approvato" } },
      { subtype: "Square", rect: [0, 0, 2, 50] },
      { subtype: "Circle", rect: [0, 0, 2.5, 2.5] },
      { subtype: "Widget", fieldType: "Sig", rect: [0, 0, 0, 0] },
    ];
    const got = await vis({ annots });
    assert.deepEqual(
      got.map((v) => [v.kind, v.field ?? null, v.text, v.visible]),
      [
        ["sig", "Firma1", "", true],
        ["Stamp", null, "Approvato", true],
        ["Square", null, "", false],
        ["Circle", null, "", true],
        ["sig", null, "", false],
      ],
    );
    assert.deepEqual(got[0].r, { x0: 100, y0: 650, x1: 200, y1: 700 });
    assert.deepEqual(got[1].r, { x0: 250, y0: 300, x1: 300, y1: 400 }, "normalised");
    assert.ok(got.every((v) => v.page === 0));
  });

  it("asks the document once for its annotations but links and pop-ups, and a page only when it holds a widget", async () => {
    const TYPES = { TEXT: 1, LINK: 2, SQUARE: 5, HIGHLIGHT: 9, STAMP: 13, POPUP: 16, WIDGET: 20 };
    const lib = { ...LIB, AnnotationType: TYPES };
    const listed = [
      // [page, what the document lists]: flags and quadPoints as pdf.js's data has them
      [0, { subtype: "Stamp", annotationType: 13, annotationFlags: 4, rect: [300, 500, 250, 400], contentsObj: { str: "Approvato" } }],
      [0, { subtype: "Text", annotationType: 1, annotationFlags: 0, rect: [10, 10, 30, 30] }],
      [0, { subtype: "Square", annotationType: 5, annotationFlags: 2, rect: [0, 0, 40, 50] }], // hidden but viewable
      [0, { subtype: "Text", annotationType: 1, annotationFlags: 32, rect: [0, 0, 50, 50] }], // NoView
      [0, { subtype: "Text", annotationType: 1, annotationFlags: 1, rect: [0, 0, 50, 50] }], // Invisible
      [0, { subtype: "Highlight", annotationType: 9, annotationFlags: 4, quadPoints: null, rect: [0, 0, 50, 50] }],
      [0, { subtype: "Frobnicate", annotationFlags: 0, rect: [0, 0, 60, 60] }], // a subtype pdf.js does not know
      [0, { subtype: "Link", annotationType: 2, rect: [0, 0, 50, 50] }], // as pdf.js's cached list may give it
      [1, { subtype: "Widget", annotationType: 20, annotationFlags: 4, fieldType: "Sig", rect: [0, 0, 50, 50] }],
    ];
    let asked = null;
    const pages = [
      { ...page(), getAnnotations: async () => assert.fail("page 1 asked for its own annotations") },
      page({ annots: [{ subtype: "Widget", fieldType: "Sig", fieldName: "Firma1", rect: [100, 100, 200, 150] }] }),
      { ...page(), getAnnotations: async () => assert.fail("page 3 asked for its own annotations") },
    ];
    const d = {
      ...doc(pages),
      getAnnotationsByType: async (types, skip) => {
        asked = [[...types].sort(), skip];
        return listed.map(([pageIndex, a]) => ({ ...a, pageIndex }));
      },
    };
    const { record } = await ex.extractPdf(lib, d);
    assert.deepEqual(asked, [[1, 13, 20, 5, 9, undefined].sort(), null], "every type but links and pop-ups, and unknown ones");
    assert.deepEqual(
      record.pages[0].vis.map((v) => [v.kind, v.text, v.visible]),
      [
        ["Stamp", "Approvato", true],
        ["Text", "", true],
        ["Square", "", true],
        ["Frobnicate", "", true],
      ],
    );
    assert.deepEqual(record.pages[0].vis[0].r, { x0: 250, y0: 300, x1: 300, y1: 400 });
    assert.deepEqual(
      record.pages[1].vis.map((v) => [v.kind, v.field]),
      [["sig", "Firma1"]],
      "the page with a widget reads its own list",
    );
    assert.deepEqual(record.pages[2].vis, []);

    // A document that cannot list them so: each page is asked.
    const broken = { ...doc([page({ annots: [{ subtype: "Ink", rect: [0, 0, 10, 10] }] })]), getAnnotationsByType: async () => { throw new Error("no"); } };
    const errors = console.error;
    console.error = () => {};
    try {
      const got = (await ex.extractPdf(lib, broken)).record.pages[0].vis;
      assert.deepEqual(got.map((v) => v.kind), ["Ink"]);
    } finally {
      console.error = errors;
    }
  });

  it("finds pictures above 14 units both ways, following the matrix through save, restore and forms", async () => {
    const cm = (a, d, e, f) => [OPS.transform, [a, 0, 0, d, e, f]];
    const ops = [
      [OPS.save],
      cm(100, 50, 10, 20),
      [OPS.paintImageXObject, ["img1", 1, 1]],
      [OPS.restore],
      [OPS.restore], // an unbalanced restore keeps the current matrix
      [OPS.save],
      cm(14, 100, 0, 0),
      [OPS.paintInlineImageXObject, [{}]], // 14 wide: a rule, not a picture
      [OPS.restore],
      [OPS.save],
      cm(15, 15, 0, 0),
      [OPS.paintImageMaskXObject, [{}]],
      [OPS.restore],
      [OPS.paintFormXObjectBegin, [[2, 0, 0, 2, 100, 100], [0, 0, 10, 10]]],
      cm(20, 30, 0, 0),
      [OPS.paintImageXObjectRepeat, ["img2", 1, 1, []]],
      [OPS.paintFormXObjectEnd, []],
      cm(20, 20, 0, 0),
      [OPS.fill, []],
      [OPS.paintImageXObject, ["img3", 1, 1]],
    ];
    const got = await vis({ ops, annots: [{ subtype: "Ink", rect: [0, 0, 10, 10] }] });
    assert.deepEqual(
      got.map((v) => [v.kind, v.r, v.visible]),
      [
        ["Ink", { x0: 0, y0: 790, x1: 10, y1: 800 }, true],
        ["img", { x0: 10, y0: 730, x1: 110, y1: 780 }, true],
        ["img", { x0: 0, y0: 785, x1: 15, y1: 800 }, true],
        ["img", { x0: 100, y0: 640, x1: 140, y1: 700 }, true],
        ["img", { x0: 0, y0: 780, x1: 20, y1: 800 }, true],
      ],
    );
  });

  it("never fails: broken annotations give nothing, a broken content keeps the annotations", async () => {
    const img = [[OPS.transform, [50, 0, 0, 50, 0, 0]], [OPS.paintImageXObject, ["i", 1, 1]]];
    const logged = [];
    const log = console.error;
    console.error = (e) => logged.push(String(e));
    try {
      assert.deepEqual(await vis({ annotsFail: true, ops: img }), []);
      const got = await vis({ annots: [{ subtype: "Stamp", rect: [0, 0, 30, 30] }], opsFail: true });
      assert.deepEqual(got.map((v) => v.kind), ["Stamp"]);
    } finally {
      console.error = log;
    }
    assert.equal(logged.length, 2, "each failure is logged");
  });
});
