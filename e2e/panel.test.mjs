// The change panel and the navigation through the changes, driven as a user would: the list's
// title, words line, chips and items; going to a change from the list and the top-bar arrows;
// lighting a change from its marks; the tooltip; the filter's fallback after a re-run; the
// article before a low share in the question. The page is the built one under `bivera serve`,
// read through its "inspect" hook.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { setup, file, pick, workspaceShown, openInspected, drawingShown } from "./helpers.mjs";
import { corpus, docx, DOCX_TYPE } from "./fixtures/make.mjs";
import { longDocx, para, run, wordDoc } from "./fixtures/long.mjs";

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const T = { timeout: 120_000 };
const W = (name, data) => file(name, data, { type: DOCX_TYPE });

const open = (viewport) => openInspected(env, { viewport });

/** Compares two files in a new page (past the low-similarity question) and waits for the measured drawing. */
async function compare(fa, fb, viewport) {
  const page = await open(viewport);
  await pick(page, 0, fa);
  await pick(page, 1, fb);
  await drawingShown(page);
  return page;
}

/** What the panel shows. */
function panel(page) {
  return page.evaluate(() => ({
    title: document.querySelector("#panelTitle").textContent,
    words: document.querySelector("#words").textContent,
    chips: [...document.querySelectorAll("#chips .chip")].map((c) => ({
      text: c.textContent,
      pressed: c.getAttribute("aria-pressed") === "true",
    })),
    items: [...document.querySelectorAll("#list > li")].map((li) => ({
      cls: li.className,
      h: li.dataset.h === undefined ? null : Number(li.dataset.h),
      n: li.querySelector(".n")?.textContent ?? null,
      kind: li.querySelector(".kind")?.textContent ?? null,
      where: li.querySelector(".where")?.textContent ?? null,
      body: li.querySelector(".chg-body")?.textContent ?? li.textContent,
      del: [...li.querySelectorAll(".chg-body del")].map((e) => e.textContent),
      ins: [...li.querySelectorAll(".chg-body ins")].map((e) => e.textContent),
      visT: li.querySelector(".vis-t")?.textContent ?? null,
    })),
  }));
}

/** Waits until both panes have stopped scrolling after a smooth scroll. */
async function settled(page) {
  await page.waitForTimeout(900);
  await page.waitForFunction(
    () =>
      new Promise((res) => {
        const sc = [...document.querySelectorAll("#ws .scroller")];
        const a = sc.map((s) => s.scrollTop);
        setTimeout(() => res(sc.every((s, i) => s.scrollTop === a[i])), 150);
      }),
    null,
    { timeout: 10_000 },
  );
}

/** Where a change's box stands against each pane's reading line, px (null without a box). */
function offReadingLine(page, ids) {
  return page.evaluate(([a, b]) => {
    const { S } = globalThis.__bivera;
    return [a, b].map((id, i) => {
      const box = id === null ? null : S.layout.boxes[i].get(id);
      if (!box) return null;
      const sc = document.querySelector(`.pane[data-side="${i}"] .scroller`);
      const want = Math.max(0, Math.min(sc.scrollHeight - sc.clientHeight, box.y0 - 0.35 * sc.clientHeight));
      return Math.abs(sc.scrollTop - want);
    });
  }, ids);
}

const LONG_WORDS = (n, seed) =>
  Array.from({ length: n }, (_, k) => ["servizio", "contratto", "fornitore", "cliente", "durata", "canone"][(k * 7 + seed) % 6] + (k % 5)).join(" ");

describe("the list", () => {
  test("a move counts once in the title and has its own chip; every other kind has its chip and its words", T, async () => {
    const [a, b] = longDocx(4);
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const s = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const words = (i, t0, t1) => {
        const m = S.sides[i].model;
        let n = 0;
        for (let k = t0; k < t1; k++) if (/[\p{L}\p{N}]/u.test(m.text.slice(m.tk.s[k], m.tk.e[k]))) n++;
        return n;
      };
      let plus = 0;
      let minus = 0;
      const count = { add: 0, del: 0, mod: 0, move: 0 };
      for (const h of S.hunks) {
        count[h.type]++;
        if (h.type === "move") continue;
        minus += words(0, h.a0, h.a1);
        plus += words(1, h.b0, h.b1);
      }
      return { n: S.hunks.length, count, plus, minus, view: S.view.slice(), types: S.hunks.map((h) => h.type) };
    });
    assert.equal(s.count.move, 2, "the generated report has one moved paragraph");
    const total = s.n - 1;
    const p = await panel(page);
    assert.equal(p.title, `${total} differenze`);
    assert.equal(p.words, `+${s.plus} parole aggiunte, \u2212${s.minus} tolte`);
    const want = [["Tutte", total], ["Modifiche", s.count.mod], ["Aggiunte", s.count.add], ["Eliminazioni", s.count.del], ["Spostamenti", 1]]
      .filter(([, c], k) => k === 0 || c > 0)
      .map(([l, c]) => `${l} ${c}`);
    assert.deepEqual(
      p.chips.map((c) => c.text),
      want,
    );
    assert.deepEqual(
      p.chips.map((c) => c.pressed),
      want.map((_, k) => k === 0),
    );
    // One item per change, the move's second half left out, numbered in order.
    assert.equal(p.items.length, total);
    assert.deepEqual(
      p.items.map((it) => it.h),
      s.view,
    );
    assert.deepEqual(
      p.items.map((it) => it.n),
      p.items.map((_, k) => String(k + 1)),
    );
    const kinds = { add: "Aggiunta", del: "Eliminazione", mod: "Modifica", move: "Spostamento" };
    for (const it of p.items) {
      assert.equal(it.kind, kinds[s.types[it.h]]);
      assert.match(it.where, /^pag\. (\d+|–)( → (\d+|–))?$/);
    }
    const move = p.items.find((it) => s.types[it.h] === "move");
    assert.ok(move.body.length > 40, "the moved words are shown");
    // Filtering by a kind lists that kind only.
    await page.click('#chips .chip[data-f="move"]');
    const f = await panel(page);
    assert.deepEqual(
      f.items.map((it) => it.h),
      [move.h],
    );
    assert.equal(f.chips.find((c) => c.pressed).text, "Spostamenti 1");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("only a picture added: one change, the text is identical, the item shows the picture's label", T, async () => {
    const png = Buffer.from("iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mNk+M9QDwADhgGAWjR9awAAAABJRU5ErkJggg==", "base64");
    const pic =
      '<w:r><w:drawing><wp:inline><wp:extent cx="1270000" cy="635000"/><wp:docPr id="1" name="logo" descr="Il logo"/>' +
      '<a:graphic><a:graphicData><pic:pic><pic:blipFill><a:blip r:embed="rIdImg"/></pic:blipFill></pic:pic></a:graphicData></a:graphic></wp:inline></w:drawing></w:r>';
    const media = [{ id: "rIdImg", name: "logo.png", data: png }];
    const text = [para(run("Il fornitore garantisce la continuità del servizio.")), para(run("Le parti firmano il contratto."))];
    const a = wordDoc(text, { media });
    const b = wordDoc([text[0], para(pic), text[1]], { media });
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const p = await panel(page);
    assert.equal(p.title, "1 differenza");
    assert.equal(p.words, "Il testo è identico");
    assert.deepEqual(
      p.chips.map((c) => c.text),
      ["Tutte 1", "Aggiunte 1"],
    );
    assert.equal(p.items.length, 1);
    const label = await page.evaluate(() => globalThis.__bivera.S.hunks[0].vis.label);
    assert.ok(label);
    assert.equal(p.items[0].visT, label);
    assert.deepEqual(p.items[0].ins, [label], "an added picture is added text");
    await page.close();
  });

  test("two identical texts: no changes, the empty state and no words line", T, async () => {
    const text = ["Il contratto decorre dal primo giorno del mese.", "Le parti si impegnano."];
    const page = await compare(W("a.docx", docx(text)), W("b.docx", docx(text)));
    const p = await panel(page);
    assert.equal(p.title, "Nessuna differenza");
    assert.equal(p.words, "");
    assert.deepEqual(
      p.chips.map((c) => c.text),
      ["Tutte 0"],
    );
    assert.equal(p.items.length, 1);
    assert.equal(p.items[0].cls, "empty-list");
    assert.equal(p.items[0].body, "I due testi sono identiciNon ci sono parole aggiunte, tolte o modificate.");
    await page.close();
  });

  test("a removed passage longer than 220 characters shows its first 132, an ellipsis and its last 66", T, async () => {
    const keep = ["Il contratto decorre dal primo giorno del mese.", "Le parti si impegnano a rispettare le condizioni."];
    const gone = `Clausola soppressa ${LONG_WORDS(40, 1)} fine della clausola.`;
    const page = await compare(W("a.docx", docx([keep[0], gone, keep[1]])), W("b.docx", docx(keep)));
    const p = await panel(page);
    const del = p.items.find((it) => it.del.length);
    assert.ok(del, "the removal is listed");
    assert.ok(gone.length > 220);
    assert.equal(del.del[0], `${gone.slice(0, 132)} … ${gone.slice(gone.length - 66)}`);
    // The words around it, from the original.
    assert.ok(del.body.startsWith("…"), del.body);
    assert.ok(del.body.includes("mese."), del.body);
    assert.ok(del.body.endsWith("…"), del.body);
    await page.close();
  });

  test("a filter with no matches after a re-run falls back to All, shown pressed", T, async () => {
    const a = ["Il contratto decorre dal primo giorno del mese.", "Questa frase viene tolta del tutto.", "Le parti firmano."];
    const b = ["Il contratto decorre dal primo giorno del mese.", "Le parti firmano."];
    const page = await compare(W("a.docx", docx(a)), W("b.docx", docx(b)));
    await page.click('#chips .chip[data-f="del"]');
    let p = await panel(page);
    assert.equal(p.chips.find((c) => c.pressed).text, "Eliminazioni 1");
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.filter), "del");
    // Swapping the documents turns the removal into an addition.
    await page.click("#invertBtn");
    await page.waitForFunction(() => globalThis.__bivera.S.hunks[0]?.type === "add" && document.querySelector("#busy").hidden);
    await page.waitForFunction(() => document.querySelector("#list .chg"));
    p = await panel(page);
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.filter), "all");
    assert.deepEqual(
      p.chips.map((c) => [c.text, c.pressed]),
      [
        ["Tutte 1", true],
        ["Aggiunte 1", false],
      ],
    );
    assert.equal(p.items.length, 1);
    await page.close();
  });
});

describe("navigation", () => {
  test("the arrows wrap: previous with no current change goes to the last, next on the last to the first", T, async () => {
    const [a, b] = longDocx(6);
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const n = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      S.cur = -1;
      return S.view.length;
    });
    assert.ok(n >= 4);
    await page.click("#prev");
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.cur), n - 1);
    // The counter and the list follow.
    assert.deepEqual(
      await page.evaluate(() => [document.querySelector("#counter").textContent, document.querySelector("#list .chg.cur")?.dataset.h]),
      [`${n} di ${n}`, String(await page.evaluate(() => globalThis.__bivera.S.view.at(-1)))],
    );
    await settled(page);
    const last = await page.evaluate(() => globalThis.__bivera.S.view.at(-1));
    const lastH = await page.evaluate((id) => globalThis.__bivera.S.hunks[id], last);
    if (lastH.type !== "move") {
      const [off] = await offReadingLine(page, [last, null]);
      assert.ok(off < 2, `the last change stands on the left reading line (off by ${off} px)`);
    }
    await page.click("#next");
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.cur), 0);
    await settled(page);
    const first = await page.evaluate(() => globalThis.__bivera.S.view[0]);
    const [off] = await offReadingLine(page, [first, null]);
    assert.ok(off < 2, `the first change stands on the left reading line (off by ${off} px)`);
    await page.close();
  });

  test("going to a move scrolls each pane to its own half, even with synchronised panes", T, async () => {
    const [a, b] = longDocx(4);
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const m = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const id = S.view.find((k) => S.hunks[k].type === "move");
      return { id, partner: S.hunks[id].partner, sync: S.sync };
    });
    assert.equal(m.sync, true);
    await page.click(`#list .chg[data-h="${m.id}"]`);
    const now = await page.evaluate(({ id, partner }) => {
      const { S } = globalThis.__bivera;
      const els = [...S.layout.boxes[0].get(id).els, ...S.layout.boxes[1].get(partner).els];
      return { driver: S.driver, pulse: els.every((e) => e.classList.contains("pulse")) };
    }, m);
    assert.deepEqual(now, { driver: -1, pulse: true }, "neither pane drives; both halves pulse");
    await settled(page);
    const [offA, offB] = await offReadingLine(page, [m.id, m.partner]);
    assert.ok(offA < 2, `left: its old place (off by ${offA} px)`);
    assert.ok(offB < 2, `right: its new place (off by ${offB} px)`);
    await page.waitForFunction(() => !document.querySelector("#ws .pulse"), null, { timeout: 3000 });
    await page.close();
  });

  test("a list item pulses its change; with reduced motion the panes jump at once", T, async () => {
    const [a, b] = longDocx(8);
    const page = await open();
    await page.emulateMedia({ reducedMotion: "reduce" });
    await pick(page, 0, W("a.docx", a));
    await pick(page, 1, W("b.docx", b));
    await workspaceShown(page, 60_000);
    await page.waitForFunction(() => globalThis.__bivera?.S.layout?.anchors[0].length > 0);
    const id = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      return S.view.filter((k) => S.hunks[k].type !== "move").at(-1);
    });
    const r = await page.evaluate((id) => {
      const { S } = globalThis.__bivera;
      document.querySelector(`#list .chg[data-h="${id}"]`).click();
      const sc = document.querySelector('.pane[data-side="0"] .scroller');
      const box = S.layout.boxes[0].get(id);
      return {
        top: sc.scrollTop,
        want: Math.min(sc.scrollHeight - sc.clientHeight, box.y0 - 0.35 * sc.clientHeight),
        pulse: box.els.every((e) => e.classList.contains("pulse")),
        driver: S.driver,
      };
    }, id);
    assert.ok(Math.abs(r.top - r.want) < 2, `scrolled in the same task: ${r.top} against ${r.want}`);
    assert.equal(r.pulse, true);
    assert.equal(r.driver, 0, "the left pane drives, the right one follows");
    await page.close();
  });

  test("a click on a mark makes its change current without moving the panes", T, async () => {
    const a = ["Il contratto ha durata di dodici mesi.", "Il canone è di mille euro.", "Le parti firmano il contratto."];
    const b = ["Il contratto ha durata di ventiquattro mesi.", "Il canone è di duemila euro.", "Le parti firmano il contratto."];
    const page = await compare(W("a.docx", docx(a)), W("b.docx", docx(b)));
    const target = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      S.cur = -1;
      const id = S.view[1];
      const r = document.querySelector(`.pane[data-side="1"] mark.mk[data-h="${id}"]`).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const before = await page.$$eval("#ws .scroller", (s) => s.map((e) => e.scrollTop));
    await page.mouse.click(target.x, target.y);
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.cur), 1);
    await page.waitForTimeout(300);
    assert.deepEqual(await page.$$eval("#ws .scroller", (s) => s.map((e) => e.scrollTop)), before);
    await page.close();
  });
});

describe("lighting and the tooltip", () => {
  test("the pointer on a mark lights the change everywhere, with its words in the tooltip", T, async () => {
    const a = ["Il contratto ha durata di dodici mesi dalla firma.", "Le parti firmano il contratto."];
    const b = ["Il contratto ha durata di ventiquattro mesi dalla firma.", "Le parti firmano il contratto."];
    const page = await compare(W("a.docx", docx(a)), W("b.docx", docx(b)));
    const at = await page.evaluate(() => {
      const e = document.querySelector('.pane[data-side="0"] mark.mk');
      const r = e.getBoundingClientRect();
      return { h: Number(e.dataset.h), x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(at.x, at.y);
    const lit = await page.evaluate((id) => {
      const { S } = globalThis.__bivera;
      const tip = document.querySelector("#tip");
      return {
        hover: S.hover,
        hovering: document.querySelector("#ws").classList.contains("hovering"),
        marks: [0, 1].map((i) => S.layout.boxes[i].get(id).els.every((e) => e.classList.contains("lit"))),
        item: document.querySelector(`#list .chg[data-h="${id}"]`).classList.contains("lit"),
        others: [...document.querySelectorAll("#ws .lit:not(.rib)")].filter((e) => e.dataset.h !== String(id)).length,
        ticks: [...document.querySelectorAll(`#ws .ruler [data-h="${id}"]`)].map((e) => e.classList.contains("lit")),
        tip: tip.hidden ? null : { kind: tip.querySelector(".tk").textContent, del: tip.querySelector("del")?.textContent, ins: tip.querySelector("ins")?.textContent, text: tip.textContent },
      };
    }, at.h);
    assert.equal(lit.hover, at.h);
    assert.equal(lit.hovering, true);
    assert.deepEqual(lit.marks, [true, true]);
    assert.equal(lit.item, true);
    assert.equal(lit.others, 0, "nothing else is lit");
    // Its ribbon (redrawn at the next frame) and its tick on each ruler.
    assert.deepEqual(lit.ticks, [true, true]);
    await page.waitForFunction((id) => document.querySelector(`#ribG .rib[data-h="${id}"]`)?.classList.contains("lit"), at.h);
    assert.equal(await page.$$eval("#ribG .rib.lit", (r) => r.length), 1);
    assert.deepEqual(lit.tip, { kind: "Modifica", del: "dodici", ins: "ventiquattro", text: "Modificadodici → ventiquattro" });
    const tipBox = await page.$eval("#tip", (t) => t.getBoundingClientRect().toJSON());
    assert.ok(Math.abs(tipBox.left - (at.x + 14)) < 1 && Math.abs(tipBox.top - (at.y + 18)) < 1, "beside the pointer");

    // Empty page area: unlit, no tooltip.
    const blank = await page.evaluate(() => {
      const p = document.querySelector('.pane[data-side="0"] .page').getBoundingClientRect();
      return { x: p.left + p.width / 2, y: p.bottom - 40 };
    });
    await page.mouse.move(blank.x, blank.y);
    await page.waitForFunction(() => !document.querySelector("#ws .rib.lit"));
    const off = await page.evaluate(() => ({
      hover: globalThis.__bivera.S.hover,
      lit: document.querySelectorAll("#ws .lit").length,
      hovering: document.querySelector("#ws").classList.contains("hovering"),
      tip: document.querySelector("#tip").hidden,
    }));
    assert.deepEqual(off, { hover: null, lit: 0, hovering: false, tip: true });
    await page.close();
  });

  test("the gap between two lines of one change keeps it lit", T, async () => {
    const keep = ["Il contratto decorre dal primo giorno del mese.", "Le parti firmano il contratto."];
    const added = `Paragrafo aggiunto ${LONG_WORDS(60, 3)} fine.`;
    // Double line spacing leaves a gap between the marked lines.
    const body = (ps) => ps.map((t) => para(run(t), '<w:spacing w:line="480" w:lineRule="auto"/>'));
    const page = await compare(W("a.docx", wordDoc(body(keep))), W("b.docx", wordDoc(body([keep[0], added, keep[1]]))));
    const gap = await page.evaluate(() => {
      const e = document.querySelector('.pane[data-side="1"] mark.mk');
      const rs = [...e.getClientRects()];
      const x = rs[0].left + 20;
      const y = (rs[0].bottom + rs[1].top) / 2;
      const under = document.elementFromPoint(x, y);
      return { h: Number(e.dataset.h), x, y, gap: rs[1].top - rs[0].bottom, onMark: !!under?.closest("[data-h]") };
    });
    assert.ok(gap.gap > 2, `the lines are apart (${gap.gap} px)`);
    assert.equal(gap.onMark, false, "the point between the lines is not on the mark");
    await page.mouse.move(gap.x, gap.y);
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.hover), gap.h);
    await page.mouse.move(gap.x, gap.y + 1);
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.hover), gap.h);
    await page.close();
  });

  test("a moved passage lights both halves, and its list item", T, async () => {
    const [a, b] = longDocx(4);
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const m = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const h = S.hunks.find((k) => k.type === "move" && k.moveSide === 0);
      const sc = document.querySelector('.pane[data-side="0"] .scroller');
      const e = sc.querySelector(`mark.mk[data-h="${h.id}"]`);
      sc.scrollTop += e.getBoundingClientRect().top - sc.getBoundingClientRect().top - 200;
      return { id: h.id, partner: h.partner };
    });
    await page.waitForTimeout(200);
    const at = await page.evaluate((id) => {
      const r = document.querySelector(`.pane[data-side="0"] mark.mk[data-h="${id}"]`).getBoundingClientRect();
      return { x: r.left + 10, y: r.top + r.height / 2 };
    }, m.id);
    await page.mouse.move(at.x, at.y);
    const lit = await page.evaluate(({ id, partner }) => {
      const { S } = globalThis.__bivera;
      const all = (k) => [0, 1].flatMap((i) => S.layout.boxes[i].get(k)?.els ?? []);
      return {
        hover: S.hover,
        self: all(id).every((e) => e.classList.contains("lit")),
        partner: all(partner).length > 0 && all(partner).every((e) => e.classList.contains("lit")),
        item: document.querySelector(`#list .chg[data-h="${id}"]`).classList.contains("lit"),
        tip: document.querySelector("#tip .tk")?.textContent,
      };
    }, m);
    assert.deepEqual(lit, { hover: m.id, self: true, partner: true, item: true, tip: "Spostamento" });
    // One dashed band from where it was to where it went, lit.
    await page.waitForFunction((id) => document.querySelector(`#ribG .rib.move[data-h="${id}"]`)?.classList.contains("lit"), m.id);
    // Leaving the pane unlights.
    await page.mouse.move(5, 5);
    await page.waitForFunction(() => !document.querySelector("#ws .rib.lit"));
    assert.equal(await page.evaluate(() => document.querySelectorAll("#ws .lit").length), 0);
    await page.close();
  });
});

describe("visual changes", () => {
  test("a signature added to a PDF: listed with its label and detail, and its box shows both in the tooltip", T, async () => {
    const P = (name, data) => file(name, data, { type: "application/pdf" });
    const page = await compare(P("dummy.pdf", corpus("signpdf-w3dummy.pdf")), P("firmato.pdf", corpus("signpdf-signed-twice.pdf")));
    const h = await page.evaluate(() => globalThis.__bivera.S.hunks.find((k) => k.vis));
    assert.ok(h, "the signature is a visual change");
    const p = await panel(page);
    const item = p.items.find((it) => it.h === h.id);
    assert.equal(item.kind, "Aggiunta");
    assert.equal(item.visT, h.vis.label);
    assert.equal(item.body, h.vis.detail ? `${h.vis.label} ${h.vis.detail}` : h.vis.label);
    const at = await page.evaluate((id) => {
      const r = document.querySelector(`.pane[data-side="1"] [data-h="${id}"]`).getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    }, h.id);
    await page.mouse.move(at.x, at.y);
    // The two signatures of this file share one place: the tooltip is the one on top.
    const got = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const t = document.querySelector("#tip");
      return {
        vis: S.hover === null ? null : S.hunks[S.hover].vis,
        tip: t.hidden ? null : { kind: t.querySelector(".tk").textContent, ins: t.querySelector("ins")?.textContent, detail: t.querySelector(".td")?.textContent ?? null },
      };
    });
    assert.ok(got.vis, "a signature is lit");
    assert.deepEqual(got.tip, { kind: "Aggiunta", ins: got.vis.label, detail: got.vis.detail || null });
    await page.close();
  });
});

describe("notes", () => {
  test("a signature added without a box on the page is a note above the list", T, async () => {
    const P = (name, data) => file(name, data, { type: "application/pdf" });
    const page = await compare(P("dummy.pdf", corpus("signpdf-w3dummy.pdf")), P("firmato.pdf", corpus("signpdf-signed-once.pdf")));
    const notes = await page.evaluate(() => globalThis.__bivera.S.result.notes);
    assert.equal(notes.length, 1);
    const p = await panel(page);
    assert.deepEqual(
      p.items.map((it) => [it.cls, it.body]),
      [
        [`note ${notes[0].cls}`, notes[0].text],
        ["empty-list", "I due testi sono identiciNon ci sono parole aggiunte, tolte o modificate."],
      ],
    );
    assert.match(notes[0].text, /^Firma digitale aggiunta: /);
    await page.close();
  });
});

describe("the low-similarity question", () => {
  test("takes the article the number asks for: lo 0%", T, async () => {
    const page = await open();
    await pick(page, 0, W("a.docx", docx(["alfa beta gamma delta"])));
    await pick(page, 1, W("b.docx", docx(["epsilon zeta eta theta"])));
    await page.waitForFunction(() => !document.querySelector("#dlg").hidden, null, { timeout: 60_000 });
    const text = await page.$eval("#dlgText", (e) => e.textContent);
    assert.equal(await page.$eval("#dlgPct", (e) => e.textContent), "0%");
    assert.ok(text.startsWith("Hanno in comune solo lo 0% del testo."), text);
    await page.close();
  });
});

describe("moves with edits", () => {
  test("a paragraph moved with one word changed is one move, named so, with the changed word marked on both sides", T, async () => {
    const moved = "Il canone del mese di marzo è dovuto dal conduttore entro il quinto giorno con bonifico sul conto";
    const stay = [
      "Prima parte del contratto con le condizioni generali che restano uguali nelle due versioni del testo.",
      "Seconda parte del contratto con gli obblighi delle parti, anche questa identica nei due documenti.",
      "Terza parte con le clausole finali, la durata, il recesso e il foro competente per ogni controversia.",
    ];
    const a = docx([moved, ...stay]);
    const b = docx([...stay, moved.replace("marzo", "aprile")]);
    const page = await compare(W("a.docx", a), W("b.docx", b));
    const p = await panel(page);
    assert.equal(p.items.length, 1);
    assert.equal(p.items[0].kind, "Spostato e modificato");
    assert.equal(p.words, "+1 parole aggiunte, \u22121 tolte");
    assert.deepEqual([p.items[0].del, p.items[0].ins], [["marzo"], ["aprile"]]);
    const seen = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const h = S.hunks.find((k) => k.type === "move" && k.moveSide === 0);
      const marks = (side, id, cls) =>
        [...document.querySelectorAll(`.pane[data-side="${side}"] mark.mk.${cls}[data-h="${id}"]`)].map((e) => e.textContent);
      return {
        edits: [h.edits, S.hunks[h.partner].edits.length],
        old: marks(0, h.id, "old").join(""),
        added: marks(1, h.partner, "new").join(""),
        moved: marks(0, h.id, "move").join("").includes("canone del mese di"),
        ribbon: !!document.querySelector(`#ribG .rib.move.edited[data-h="${h.id}"]`),
      };
    });
    assert.equal(seen.edits[1], 1);
    assert.deepEqual(
      { old: seen.old, added: seen.added, moved: seen.moved, ribbon: seen.ribbon },
      { old: "marzo", added: "aprile", moved: true, ribbon: true },
    );
    await page.close();
  });
});
