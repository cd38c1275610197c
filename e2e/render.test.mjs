// The drawing of a comparison: marks on the right words in Word and PDF pages, carets,
// pagination, header and footer, anchored pictures, the zoom, the mapping between the panes
// and lazy painting. Documents are real files made here or taken from the corpus; the page
// is the built one under `bivera serve`, read through its "inspect" hook.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { setup, file, pick, openInspected, drawingShown } from "./helpers.mjs";
import { docx, pdf, DOCX_TYPE } from "./fixtures/make.mjs";
import { longDocx, noteXml, para, run, textBox, wordDoc } from "./fixtures/long.mjs";

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const W = (name, data) => file(name, data, { type: DOCX_TYPE });
const P = (name, data) => file(name, data, { type: "application/pdf" });

/** Compares two files in a new page and waits for the measured drawing. */
async function compare(fa, fb, viewport) {
  const page = await openInspected(env, { viewport });
  await pick(page, 0, fa);
  await pick(page, 1, fb);
  await drawingShown(page);
  return page;
}

/**
 * Per change, the characters the core reports on each side (white space aside) and the
 * characters under the change's marks in each pane: Word marks by their text, PDF marks by
 * the characters whose centres they cover.
 */
async function marksAndWords(page) {
  return page.evaluate(() => {
    const { S } = globalThis.__bivera;
    const squash = (s) => s.replace(/[\s\u00a0\u2003]+/g, "");
    const out = [];
    for (const h of S.hunks) {
      if (h.vis) continue;
      const row = { id: h.id, type: h.type, sides: [] };
      for (const i of [0, 1]) {
        const m = S.sides[i].model;
        const [t0, t1] = i === 0 ? [h.a0, h.a1] : [h.b0, h.b1];
        const want = t1 > t0 ? squash(m.text.slice(m.tk.s[t0], m.tk.e[t1 - 1])) : "";
        const pane = document.querySelector(`.pane[data-side="${i}"] .scroller`);
        let got = "";
        if (m.kind === "docx") {
          for (const e of pane.querySelectorAll(`mark.mk[data-h="${h.id}"]`)) got += e.textContent;
        } else {
          const boxes = [...pane.querySelectorAll(`.hl[data-h="${h.id}"]:not(.caretbox)`)].map((e) => ({
            page: Number(e.closest(".page").dataset.i),
            x0: parseFloat(e.style.left) / (4 / 3),
            y0: parseFloat(e.style.top) / (4 / 3),
            x1: (parseFloat(e.style.left) + parseFloat(e.style.width)) / (4 / 3),
            y1: (parseFloat(e.style.top) + parseFloat(e.style.height)) / (4 / 3),
          }));
          for (let c = 0; c < m.text.length; c++) {
            const it = m.cItem[c];
            if (it < 0) continue;
            const g = m.items[it];
            const k = m.cIdx[c];
            const cx = (g.xs[k] + g.xs[k + 1]) / 2;
            const cy = g.top + g.h / 2;
            if (boxes.some((b) => b.page === g.page && cx >= b.x0 && cx <= b.x1 && cy >= b.y0 && cy <= b.y1)) got += m.text[c];
          }
          got = squash(got);
        }
        row.sides.push({ want, got: m.kind === "docx" ? squash(got) : got });
      }
      out.push(row);
    }
    return out;
  });
}

function assertMarksOnWords(rows) {
  assert.ok(rows.length > 0, "the pair has text changes");
  for (const r of rows) {
    for (const i of [0, 1]) {
      const s = r.sides[i];
      assert.equal(s.got, s.want, `change ${r.id} (${r.type}), side ${i}: marked text`);
    }
  }
}

const CONTRACT_A = [
  "Contratto di servizio",
  "Il Fornitore presta i servizi di manutenzione descritti nell'Allegato A.",
  "Il contratto dura dodici mesi e si rinnova tacitamente.",
  "Il canone mensile è di 1.200 euro, da pagare entro trenta giorni.",
  "Le parti mantengono riservate le informazioni ricevute.",
];
const CONTRACT_B = [
  "Contratto di servizio",
  "Il Fornitore presta i servizi di manutenzione e assistenza descritti nell'Allegato A.",
  "Il contratto dura ventiquattro mesi e si rinnova tacitamente.",
  "Il canone mensile è di 1.350 euro, da pagare entro sessanta giorni.",
  "Ciascuna parte può recedere con un preavviso di novanta giorni.",
];
const pdfOf = (lines) => pdf([lines.map((t, k) => [72, 760 - k * 24, 12, t])]);

describe("marks land on the words the core reports", () => {
  for (const [name, fa, fb] of [
    ["Word and Word", () => W("a.docx", docx(CONTRACT_A)), () => W("b.docx", docx(CONTRACT_B))],
    ["PDF and PDF", () => P("a.pdf", pdfOf(CONTRACT_A)), () => P("b.pdf", pdfOf(CONTRACT_B))],
    ["Word and PDF", () => W("a.docx", docx(CONTRACT_A)), () => P("b.pdf", pdfOf(CONTRACT_B))],
  ]) {
    test(name, async () => {
      const page = await compare(fa(), fb());
      assertMarksOnWords(await marksAndWords(page));
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }

  test("a long report with moved and added paragraphs, saved page breaks", async () => {
    const [a, b] = longDocx(12, { breaks: true });
    const page = await compare(W("r1.docx", a), W("r2.docx", b));
    assertMarksOnWords(await marksAndWords(page));
    await page.close();
  });
});

describe("Word pages", () => {
  test("a change across a page break is marked on both pages and belongs to the first", async () => {
    const brk = '<w:r><w:br w:type="page"/></w:r>';
    const a = wordDoc([para(run("Primo paragrafo fisso.")), para(run("Prima parte alfa") + brk + run("beta seconda parte.")), para(run("Fine."))]);
    const b = wordDoc([para(run("Primo paragrafo fisso.")), para(run("Prima parte gamma") + brk + run("delta seconda parte.")), para(run("Fine."))]);
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const r = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const h = S.hunks.find((x) => !x.vis);
      const pane = document.querySelector('.pane[data-side="1"]');
      const pages = [...pane.querySelectorAll(".page")];
      const on = pages.map((p) => [...p.querySelectorAll(`mark[data-h="${h.id}"]`)].map((m) => m.textContent).join("|"));
      return { n: S.hunks.length, pages: pages.length, on, first: S.layout.R[1].hunkPage.get(h.id) };
    });
    assert.equal(r.pages, 2);
    assert.equal(r.n, 1, "one change");
    assert.match(r.on[0], /gamma/);
    assert.match(r.on[1], /delta/);
    assert.equal(r.first, 1);
    await page.close();
  });

  test("paragraph borders: neighbours with the same borders share one box, with the between line inside it", async () => {
    const side = (k, sz, space, color) => `<w:${k} w:val="single" w:sz="${sz}" w:space="${space}" w:color="${color}"/>`;
    const box =
      "<w:pBdr>" +
      side("top", 12, 4, "1F4E79") +
      side("left", 8, 6, "auto") +
      side("bottom", 12, 4, "1F4E79") +
      side("right", 8, 6, "auto") +
      side("between", 4, 2, "FF0000") +
      "</w:pBdr>";
    const only = `<w:pBdr>${side("bottom", 24, 1, "00AA00")}</w:pBdr>`;
    const doc = (last) =>
      wordDoc([
        para(run("Sopra, senza bordi.")),
        para(run("Primo nel riquadro."), box),
        para(run("Secondo nel riquadro."), box),
        para(run(`Terzo nel riquadro ${last}.`), box),
        para(run("Sottolineato da solo."), only),
        para(run("Sotto, senza bordi.")),
      ]);
    const page = await compare(W("a.docx", doc("alfa")), W("b.docx", doc("beta")));
    const r = await page.evaluate(() => {
      const ps = [...document.querySelectorAll('.pane[data-side="0"] .page-body > p')];
      return ps.map((p) => {
        const cs = getComputedStyle(p);
        const rect = p.getBoundingClientRect();
        const scale = rect.width / p.offsetWidth;
        return {
          lines: (cs.backgroundImage.match(/linear-gradient/g) ?? []).length,
          colours: [...new Set(cs.backgroundImage.match(/rgb\([^)]*\)/g) ?? [])].sort(),
          padT: parseFloat(cs.paddingTop),
          padB: parseFloat(cs.paddingBottom),
          // Where the text column starts, unscaled, from the page body's left edge.
          textLeft: (rect.left - p.parentElement.getBoundingClientRect().left) / scale + parseFloat(cs.paddingLeft),
          top: rect.top / scale,
          bottom: rect.bottom / scale,
        };
      });
    });
    assert.equal(r.length, 6);
    const pt = (x) => (x * 4) / 3;
    // The box: top and sides on the first, the between line and sides on the next, the between, bottom and sides on the last.
    assert.deepEqual(
      r.map((x) => x.lines),
      [0, 3, 3, 4, 1, 0],
    );
    assert.deepEqual(r[1].colours, ["rgb(0, 0, 0)", "rgb(31, 78, 121)"]);
    assert.deepEqual(r[2].colours, ["rgb(0, 0, 0)", "rgb(255, 0, 0)"]);
    assert.deepEqual(r[4].colours, ["rgb(0, 170, 0)"]);
    // A border's width and distance are added to the paragraph's height, not drawn over the text.
    assert.ok(Math.abs(r[1].padT - pt(1.5 + 4)) < 0.01, `top ${r[1].padT}`);
    assert.ok(Math.abs(r[2].padT - pt(0.5 + 2)) < 0.01, `between ${r[2].padT}`);
    assert.ok(Math.abs(r[3].padB - pt(1.5 + 4)) < 0.01, `bottom ${r[3].padB}`);
    assert.ok(Math.abs(r[4].padB - pt(3 + 1)) < 0.01, `lone bottom ${r[4].padB}`);
    // The sides stand outside the text column, which stays where an unbordered paragraph has it.
    for (const x of r) assert.ok(Math.abs(x.textLeft - r[0].textLeft) < 0.5, JSON.stringify(r.map((y) => y.textLeft)));
    // One box: the bordered paragraphs follow on with no gap between them.
    assert.ok(Math.abs(r[2].top - r[1].bottom) < 0.5 && Math.abs(r[3].top - r[2].bottom) < 0.5);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("a text box placed as a share of the page stands there, whatever length its fallback gives", async () => {
    const doc = (word) =>
      wordDoc([para(run(`Corpo ${word}.`) + textBox(para(run("Nel riquadro")), { w: 100, h: 30, anchor: { px: 25000, py: 10000 } }))], {
        header: null,
        footer: null,
      });
    const page = await compare(W("a.docx", doc("alfa")), W("b.docx", doc("beta")));
    const r = await page.evaluate(() => {
      const pg = document.querySelector('.pane[data-side="0"] .page');
      const box = pg.querySelector(".txbx.anchored");
      if (!box) return null;
      const p = pg.getBoundingClientRect();
      const b = box.getBoundingClientRect();
      const scale = p.width / pg.offsetWidth;
      const pt = (v) => (v / scale) * 0.75;
      return { x: pt(b.left - p.left), y: pt(b.top - p.top) };
    });
    assert.ok(r, "the box is anchored on its page");
    // A quarter of the A4 page's width across, a tenth of its height down.
    assert.ok(Math.abs(r.x - (11906 / 20) * 0.25) < 1, `x ${r.x}`);
    assert.ok(Math.abs(r.y - (16838 / 20) * 0.1) < 1, `y ${r.y}`);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("carets at the very start and end of the original", async () => {
    const page = await compare(W("a.docx", docx(["alfa beta gamma"])), W("b.docx", docx(["zero alfa beta gamma omega"])));
    const r = await page.evaluate(() => {
      const body = document.querySelector('.pane[data-side="0"] .page-body');
      const carets = [...body.querySelectorAll(".caret")];
      const walker = document.createTreeWalker(body, NodeFilter.SHOW_TEXT);
      const texts = [];
      for (let n = walker.nextNode(); n; n = walker.nextNode()) if (n.data.trim()) texts.push(n);
      const pos = (a, b) => a.compareDocumentPosition(b);
      return {
        n: carets.length,
        cls: carets.map((c) => c.className),
        firstBefore: carets.length ? Boolean(pos(carets[0], texts[0]) & Node.DOCUMENT_POSITION_FOLLOWING) : false,
        lastAfter: carets.length ? Boolean(pos(texts[texts.length - 1], carets[carets.length - 1]) & Node.DOCUMENT_POSITION_FOLLOWING) : false,
      };
    });
    assert.equal(r.n, 2);
    assert.deepEqual(r.cls, ["caret new", "caret new"]);
    assert.ok(r.firstBefore, "the first caret stands before the first word");
    assert.ok(r.lastAfter, "the last caret stands after the last word");
    await page.close();
  });

  test("pagination: split by height without saved breaks, at the saved breaks with them", async () => {
    for (const breaks of [false, true]) {
      const [a, b] = longDocx(8, { breaks });
      const page = await compare(W("a.docx", a), W("b.docx", b));
      const r = await page.evaluate(() => {
        const R = globalThis.__bivera.S.layout.R[0];
        const pages = R.pages.map((p) => {
          const body = p.querySelector(".page-body");
          const last = body.lastElementChild;
          return { kids: body.children.length, h: last ? last.offsetTop + last.offsetHeight : 0 };
        });
        return { contentH: R.contentH, paginate: R.paginate, pages, nos: R.pages.map((p) => p.querySelector(".page-no").textContent) };
      });
      assert.equal(r.paginate, !breaks);
      assert.ok(r.pages.length >= 4, `${r.pages.length} pages for an 8-section report`);
      const limit = r.contentH * (breaks ? 1.5 : 1.12);
      for (const p of r.pages) assert.ok(p.h <= limit || p.kids === 1, `a page runs ${p.h} px of ${r.contentH}`);
      assert.deepEqual(r.nos, r.pages.map((_, k) => String(k + 1)));
      await page.close();
    }
  });

  test("text boxes, notes and headers: each change found and drawn where the document has it", async () => {
    const version = (v) => {
      const body = [
        para(run("Testo del corpo prima ") + textBox(para(run(`Versione ${v.box} del riquadro`))) + run(" e dopo.") + '<w:r><w:footnoteReference w:id="1"/></w:r>'),
        para(run("Altro testo") + '<w:r><w:endnoteReference w:id="1"/></w:r>'),
      ];
      const header =
        para(textBox(para(run(`Edizione ${v.year}`)), { w: 120, h: 30, anchor: { x: 400, y: 20 } })) +
        para(run(`Intestazione riga ${v.head}`)) +
        para(run("Seconda riga dell'intestazione")) +
        para(run("Terza riga dell'intestazione"));
      return wordDoc(body, {
        header,
        page: { top: 567, header: 283 },
        notes: { foot: noteXml("footnote", 1, `Nota a piè di pagina ${v.foot}.`), end: noteXml("endnote", 1, `Nota di chiusura ${v.end}.`) },
      });
    };
    const a = version({ box: "uno", year: "2017", head: "prima", foot: "vecchia", end: "breve" });
    const b = version({ box: "due", year: "2018", head: "seconda", foot: "nuova", end: "lunga" });
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const r = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const pane = document.querySelector('.pane[data-side="1"]');
      const where = S.hunks.map((h) => {
        const e = pane.querySelector(`[data-h="${h.id}"]`);
        if (!e) return null;
        const place = e.closest('.page-head .txbx, .txbx[data-part="head"]')
          ? "header box"
          : e.closest(".page-head")
            ? "header"
            : e.closest(".page-notes")
              ? "footnote"
              : e.closest(".page-endnotes")
                ? "endnote"
                : e.closest(".page-body .txbx")
                  ? "body box"
                  : "body";
        return { place, text: e.textContent.trim() };
      });
      const pages = [...pane.querySelectorAll(".page")].map((p) => {
        const head = p.querySelector(".page-head")?.getBoundingClientRect();
        const first = p.querySelector(".page-body > *")?.getBoundingClientRect();
        return { headBottom: head ? head.bottom : null, bodyTop: first ? first.top : null };
      });
      const ref = pane.querySelector(".page-body [data-note]")?.closest(".page");
      const note = pane.querySelector(".page-notes .wnote")?.closest(".page");
      return { where, pages, sameNotePage: !!ref && ref === note, rule: !!pane.querySelector(".page-notes") };
    });
    assert.deepEqual(
      r.where.map((w) => w && w.place).sort(),
      ["body box", "endnote", "footnote", "header", "header box"],
      JSON.stringify(r.where),
    );
    assert.ok(r.sameNotePage, "the footnote stands on the page of its reference");
    for (const p of r.pages) if (p.headBottom !== null && p.bodyTop !== null) assert.ok(p.headBottom <= p.bodyTop + 0.5, `the header (to ${p.headBottom}) runs over the text (from ${p.bodyTop})`);
    await page.close();
  });

  test("tab stops with leaders, automatic colour, the fonts that stand in for the document's", async () => {
    const toc = (n) =>
      para(run("Introduzione") + "<w:r><w:tab/></w:r>" + run(String(n)), '<w:tabs><w:tab w:val="right" w:leader="dot" w:pos="9638"/></w:tabs>');
    const body = (n) => [
      toc(n),
      para(run("Testo automatico", '<w:color w:val="auto"/>') + run(" e viola", '<w:color w:val="7030A0"/>')),
      para(run("codice()", '<w:rFonts w:ascii="Consolas" w:hAnsi="Consolas"/>')),
    ];
    const page = await compare(W("a.docx", wordDoc(body(3))), W("b.docx", wordDoc(body(4))));
    const r = await page.evaluate(() => {
      const pane = document.querySelector('.pane[data-side="1"]');
      const [p1, p2, p3] = pane.querySelectorAll(".page-body > p");
      const tab = p1.querySelector(".tab");
      const body = pane.querySelector(".page-body").getBoundingClientRect();
      const scale = body.width / pane.querySelector(".page-body").offsetWidth;
      const holder = (p, text) => {
        const w = document.createTreeWalker(p, NodeFilter.SHOW_TEXT);
        for (let t = w.nextNode(); t; t = w.nextNode()) if (t.data.includes(text)) return t;
        return null;
      };
      const range = document.createRange();
      range.selectNodeContents(holder(p1, "4"));
      return {
        leader: tab.className,
        numRight: (range.getBoundingClientRect().right - body.left) / scale,
        autoColor: getComputedStyle(holder(p2, "automatico").parentElement).color,
        purple: getComputedStyle(holder(p2, "viola").parentElement).color,
        font: getComputedStyle(p1).fontFamily,
        mono: getComputedStyle(p3.querySelector("span") ?? p3).fontFamily,
      };
    });
    assert.match(r.leader, /ld-dot/);
    // The stop at 9638 twips from the text's left edge: 642.5 px.
    assert.ok(Math.abs(r.numRight - 9638 / 15) < 3, `the page number ends at ${r.numRight}`);
    assert.equal(r.autoColor, "rgb(17, 17, 17)");
    assert.equal(r.purple, "rgb(112, 48, 160)");
    assert.match(r.font, /Carlito/);
    assert.match(r.mono, /Liberation Mono.*monospace/);
    await page.close();
  });

  test("a font the file embeds, obfuscated as Word does, draws its pages", async () => {
    const { readFileSync } = await import("node:fs");
    const font = readFileSync("/usr/share/fonts/truetype/liberation2/LiberationMono-Regular.ttf");
    const guid = "{0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9}";
    const hex = guid.replace(/[{}-]/g, "");
    const key = Array.from({ length: 16 }, (_, k) => parseInt(hex.slice(30 - 2 * k, 32 - 2 * k), 16));
    const stored = Buffer.from(font);
    for (let k = 0; k < 32; k++) stored[k] ^= key[k % 16];
    const W_NS = "http://schemas.openxmlformats.org/wordprocessingml/2006/main";
    const R_NS = "http://schemas.openxmlformats.org/officeDocument/2006/relationships";
    const extra = [
      {
        name: "word/fontTable.xml",
        data: `<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:fonts xmlns:w="${W_NS}" xmlns:r="${R_NS}"><w:font w:name="Casa Mono"><w:embedRegular r:id="rIdF1" w:fontKey="${guid}"/></w:font></w:fonts>`,
      },
      {
        name: "word/_rels/fontTable.xml.rels",
        data: '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><Relationships xmlns="http://schemas.openxmlformats.org/package/2006/relationships"><Relationship Id="rIdF1" Type="http://schemas.openxmlformats.org/officeDocument/2006/relationships/font" Target="fonts/font1.odttf"/></Relationships>',
      },
      { name: "word/fonts/font1.odttf", data: stored },
    ];
    const body = (w) => [para(run(`Testo nel carattere incorporato, ${w}.`, '<w:rFonts w:ascii="Casa Mono" w:hAnsi="Casa Mono"/>'))];
    const page = await compare(W("a.docx", wordDoc(body("uno"), { extra })), W("b.docx", wordDoc(body("due"), { extra })));
    const r = await page.evaluate(() => ({
      loaded: document.fonts.check('16px "Casa Mono"') && [...document.fonts].some((f) => f.family.replace(/"/g, "") === "Casa Mono" && f.status === "loaded"),
      family: getComputedStyle(document.querySelector('.pane[data-side="1"] .page-body p span')).fontFamily,
    }));
    assert.ok(r.loaded, "the embedded face is loaded");
    assert.match(r.family, /^"Casa Mono"/);
    await page.close();
  });

  test("header changes are marked on page 1 only; page numbers fill in", async () => {
    const body = [];
    for (let k = 0; k < 3; k++) body.push(para(run(`Pagina di testo numero ${k}.`) + '<w:r><w:br w:type="page"/></w:r>'));
    const a = wordDoc(body, { header: para(run("Intestazione versione uno")) });
    const b = wordDoc(body, { header: para(run("Intestazione versione due")) });
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const r = await page.evaluate(() => {
      const pages = [...document.querySelectorAll('.pane[data-side="1"] .page')];
      return pages.map((p) => ({
        head: p.querySelector(".page-head")?.textContent ?? null,
        marked: p.querySelectorAll(".page-head [data-h]").length,
        tinted: p.querySelectorAll(".page-head mark").length,
        foot: p.querySelector(".page-foot")?.textContent ?? null,
      }));
    });
    assert.ok(r.length >= 3);
    assert.ok(r[0].marked > 0, "page 1's header holds the change");
    for (const p of r.slice(1)) {
      assert.equal(p.marked, 0, "later headers are quiet copies");
      assert.ok(p.tinted > 0, "but show the same tint");
      assert.equal(p.head, r[0].head);
    }
    assert.deepEqual(
      r.map((p) => p.foot),
      r.map((_, k) => `Pagina ${k + 1}`),
    );
    await page.close();
  });

  test("a picture anchored to the page's right sits flush with the page's right edge", async () => {
    // A 1×1 PNG.
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
    const pic = (rel) =>
      `<w:r><w:drawing><wp:anchor behindDoc="0"><wp:positionH relativeFrom="${rel}"><wp:align>right</wp:align></wp:positionH>` +
      '<wp:positionV relativeFrom="page"><wp:posOffset>1270000</wp:posOffset></wp:positionV><wp:extent cx="1270000" cy="635000"/>' +
      '<wp:docPr id="1" name="logo" descr="logo"/><a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:anchor></w:drawing></w:r>';
    const media = [{ id: "rIdImg", name: "logo.png", data: png }];
    const a = wordDoc([para(pic("page") + run("Testo accanto al logo.")), para(pic("margin") + run("Secondo logo."))], { media });
    const b = wordDoc([para(pic("page") + run("Testo accanto al logo, rivisto.")), para(pic("margin") + run("Secondo logo."))], { media });
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const r = await page.evaluate(() => {
      const pg = document.querySelector('.pane[data-side="0"] .page');
      const pr = pg.getBoundingClientRect();
      const z = globalThis.__bivera.S.layout.R[0].zoom;
      const pics = [...pg.querySelectorAll(":scope > .imgw.anchored")].map((e) => e.getBoundingClientRect());
      return { right: pr.right, pics: pics.map((q) => ({ right: q.right, top: q.top - pr.top, w: q.width })), z, margin: (1134 / 15) * z };
    });
    assert.equal(r.pics.length, 2);
    assert.ok(Math.abs(r.pics[0].right - r.right) < 1, `flush right: ${r.pics[0].right} vs ${r.right}`);
    assert.ok(Math.abs(r.pics[1].right - (r.right - r.margin)) < 1, "the margin-anchored one stops at the right margin");
    assert.ok(Math.abs(r.pics[0].top - 100 * (4 / 3) * r.z) < 1, "100 pt from the top");
    await page.close();
  });
});

describe("the view frame", () => {
  test("the fit stops at 150 % and the zoom never goes below 25 %", async () => {
    const small = wordDoc([para(run("Una pagina piccola."))], { header: null, footer: null, page: { w: 5953, h: 8391, top: 720, bottom: 720, left: 720, right: 720 } });
    const small2 = wordDoc([para(run("Una pagina piccola, cambiata."))], { header: null, footer: null, page: { w: 5953, h: 8391, top: 720, bottom: 720, left: 720, right: 720 } });
    let page = await compare(W("a.docx", small), W("b.docx", small2), { width: 1900, height: 900 });
    assert.equal(await page.textContent("#zoomVal"), "150%");
    await page.close();
    const wide = { w: 23811, h: 16838, top: 720, bottom: 720, left: 720, right: 720 };
    const big = wordDoc([para(run("Una pagina molto larga."))], { header: null, footer: null, page: wide });
    const big2 = wordDoc([para(run("Una pagina molto larga, cambiata."))], { header: null, footer: null, page: wide });
    page = await compare(W("a.docx", big), W("b.docx", big2), { width: 820, height: 600 });
    assert.equal(await page.textContent("#zoomVal"), "25%");
    await page.close();
  });

  test("one zoom for a Word page and a landscape PDF page, set by the side that needs less", async () => {
    const land = pdf([[[72, 500, 12, "Il contratto dura dodici mesi."]]]).toString("latin1").replace("/MediaBox [0 0 595 842]", "/MediaBox [0 0 1190 842]");
    const page = await compare(W("a.docx", docx(["Il contratto dura ventiquattro mesi."])), P("b.pdf", Buffer.from(land, "latin1")));
    const r = await page.evaluate(() => {
      const L = globalThis.__bivera.S.layout;
      const sc = document.querySelector('.pane[data-side="1"] .scroller');
      return { z0: L.R[0].zoom, z1: L.R[1].zoom, want: (sc.clientWidth - 40) / L.R[1].pageW };
    });
    assert.equal(r.z0, r.z1);
    assert.ok(Math.abs(r.z1 - r.want) < 1e-6, `zoom ${r.z1}, the landscape page needs ${r.want}`);
    await page.close();
  });

  test("the mapping between the panes stays monotone with a moved paragraph", async () => {
    const [a, b] = longDocx(10);
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const r = await page.evaluate(() => {
      const { S, mapY } = globalThis.__bivera;
      const [A, B] = S.layout.anchors;
      let okA = true;
      let okB = true;
      for (let k = 1; k < A.length; k++) {
        if (!(A[k] > A[k - 1])) okA = false;
        if (B[k] < B[k - 1]) okB = false;
      }
      const H = document.querySelector('.pane[data-side="0"] .scroller').scrollHeight;
      let mono = true;
      let prev = -Infinity;
      for (let y = -50; y < H + 50; y += 7) {
        const v = mapY(y, 0);
        if (v < prev - 1e-9) mono = false;
        prev = v;
      }
      return { n: A.length, okA, okB, mono, moves: S.hunks.filter((h) => h.type === "move").length, beyond: mapY(A[A.length - 1] + 100, 0) - B[B.length - 1] };
    });
    assert.equal(r.moves, 2, "the pair has a moved paragraph");
    assert.ok(r.n > 20, `${r.n} anchors`);
    assert.ok(r.okA && r.okB, "left rising, right never falling");
    assert.ok(r.mono, "mapY is monotone");
    assert.ok(Math.abs(r.beyond - 100) < 1e-6, "a plain shift past the last anchor");
    await page.close();
  });
});

describe("PDF pages", () => {
  test("only pages near the view are painted, and a failed paint is tried again", async () => {
    const pages = [];
    for (let p = 0; p < 30; p++) pages.push([[72, 760, 12, `Pagina ${p + 1} del documento di prova.`], [72, 700, 12, "Testo che resta uguale."]]);
    const pages2 = pages.map((p, k) => (k === 0 ? [[72, 760, 12, "Pagina 1 del documento rivisto."], p[1]] : p));
    const page = await compare(P("a.pdf", pdf(pages)), P("b.pdf", pdf(pages2)));
    await page.waitForTimeout(1500);
    const painted = () =>
      page.$$eval('.pane[data-side="1"] .page.pdf', (ps) => ps.map((p) => p.querySelector("canvas").width !== 300 || p.querySelector("canvas").height !== 150));
    const first = await painted();
    assert.ok(first[0], "the first page is painted");
    assert.ok(!first[29], "the last page is not");
    assert.ok(first.filter(Boolean).length < 15, `${first.filter(Boolean).length} of 30 painted`);
    // The next paint of the last page fails once; the pass after it paints the page. Scrolling
    // there paints by itself once the pane is still, so the page's state is noted at the
    // second try, whichever pass makes it.
    await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const proxy = S.sides[1].model.pages[29].page;
      const real = proxy.render.bind(proxy);
      const el = document.querySelectorAll('.pane[data-side="1"] .page.pdf')[29];
      globalThis.__paintTries = [];
      proxy.render = (p) => {
        const c = el.querySelector("canvas");
        globalThis.__paintTries.push(c.width !== 300 || c.height !== 150);
        if (globalThis.__paintTries.length === 1) return { promise: Promise.reject(new Error("paint fails once")), cancel() {} };
        return real(p);
      };
      const sc = document.querySelector('.pane[data-side="1"] .scroller');
      sc.scrollTop = sc.scrollHeight;
      globalThis.__bivera.paintPdfPages(1);
    });
    await page.waitForTimeout(500);
    await page.evaluate(() => globalThis.__bivera.paintPdfPages(1));
    const tries = await page.evaluate(() => globalThis.__paintTries);
    assert.ok(tries.length >= 2, `the failed paint was tried again (${tries.length} tries)`);
    assert.equal(tries[1], false, "the failed paint left the page blank");
    await page.waitForFunction(() => document.querySelectorAll('.pane[data-side="1"] .page.pdf')[29].querySelector("canvas").width !== 300);
    await page.close();
  });
});

describe("documents the core let go", () => {
  test("a re-run after the core forgot both documents uploads them again, unseen", async () => {
    const page = await compare(W("a.docx", docx(CONTRACT_A)), P("b.pdf", pdfOf(CONTRACT_B)));
    const before = await page.evaluate(async () => {
      const { S } = globalThis.__bivera;
      const token = new URLSearchParams(location.search).get("token");
      const ids = S.sides.map((s) => s.id);
      for (const id of ids) await fetch(`api/docs/${id}`, { method: "DELETE", headers: { "X-Bivera-Token": token } });
      return { ids, changes: S.hunks.length };
    });
    await page.click("#invertBtn");
    await page.waitForFunction((ids) => {
      const { S } = globalThis.__bivera;
      const busy = document.querySelector("#busy");
      return busy.hidden && S.sides.every((s) => !ids.includes(s.id)) && S.layout;
    }, before.ids, { timeout: 30_000 });
    const after = await page.evaluate(() => ({
      changes: globalThis.__bivera.S.hunks.length,
      names: globalThis.__bivera.S.sides.map((s) => s.file.name),
      toast: document.querySelector("#toast").textContent,
      pages: document.querySelectorAll("#ws .page").length,
    }));
    assert.equal(after.changes, before.changes);
    assert.deepEqual(after.names, ["b.pdf", "a.docx"]);
    assert.match(after.toast, /destra.*a\.docx/, "the swap's own toast, no error");
    assert.ok(after.pages >= 2);
    await page.close();
  });
});

describe("long words", () => {
  test("a word of 100,000 letters in a run per letter is drawn as one, under the veil to the end", { timeout: 120_000 }, async () => {
    let x = 7;
    const word = Array.from({ length: 100_000 }, () => "abcdefghijklmnopqrstuvwxyz"[(x = (x * 1103515245 + 12345) >>> 0) % 26]).join("");
    const perLetter = (w) => ({ xml: `<w:p>${Array.from(w, (c) => `<w:r><w:t>${c}</w:t></w:r>`).join("")}</w:p>` });
    const page = await openInspected(env);
    // The veil's hidden flag as the page sets it, with what was drawn and measured by then.
    await page.evaluate(() => {
      const v = document.querySelector("#busy");
      const flag = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "hidden");
      globalThis.__veil = [];
      Object.defineProperty(v, "hidden", {
        get() {
          return flag.get.call(this);
        },
        set(h) {
          const S = globalThis.__bivera.S;
          globalThis.__veil.push({ h: !!h, drawn: !!S.layout && S.layout.boxes[1].size > 0 });
          flag.set.call(this, h);
        },
      });
    });
    await pick(page, 0, W("a.docx", docx(["Prima.", perLetter(word)])));
    await pick(page, 1, W("b.docx", docx(["Prima.", perLetter(word.slice(0, -1) + "Z")])));
    await drawingShown(page);
    // The word runs over many pages, which break it between lines: its marks, one per page,
    // are all of the one change and hold the whole word.
    const got = await page.evaluate(() => ({
      marks: [0, 1].map((i) => {
        const ms = [...document.querySelectorAll(`.pane[data-side="${i}"] mark`)];
        return { changes: new Set(ms.map((m) => m.dataset.h)).size, text: ms.map((m) => m.textContent).join("") };
      }),
      pages: document.querySelectorAll('.pane[data-side="0"] .page').length,
      veil: globalThis.__veil,
    }));
    assert.deepEqual(
      got.marks.map((m) => m.changes),
      [1, 1],
      "one change per pane for the changed word",
    );
    assert.equal(got.marks[0].text, word, "the original's mark holds its whole word");
    assert.equal(got.marks[1].text, word.slice(0, -1) + "Z", "the new version's mark holds its whole word");
    const hides = got.veil.filter((e) => e.h);
    assert.ok(hides.length > 0);
    assert.ok(
      hides.every((e) => e.drawn),
      `the veil goes only once the drawing is measured: ${JSON.stringify(got.veil)}`,
    );
    await page.close();
  });
});
