// Reading a comparison as a user does: the panes scroll together (or not), ribbons and ruler
// ticks follow and light with their change, the counter follows the left pane, the keys step
// through the changes and zoom, the panel button and the theme button work and the theme is
// kept. Driven with the mouse, the wheel and the keyboard against the built page.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { setup, file, pick, workspaceShown, dragFiles, dialogShown, openInspected, drawingShown } from "./helpers.mjs";
import { docx, DOCX_TYPE } from "./fixtures/make.mjs";
import { para, run, wordDoc } from "./fixtures/long.mjs";

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const W = (name, data) => file(name, data, { type: DOCX_TYPE });

const open = (viewport = undefined, colorScheme = "light") => openInspected(env, { viewport, colorScheme });

async function compare(fa, fb, viewport) {
  const page = await open(viewport);
  await pick(page, 0, fa);
  await pick(page, 1, fb);
  await drawingShown(page, { answer: false });
  await frames(page);
  return page;
}

/** Lets the page run two animation frames (a coalesced redraw has happened by then). */
const frames = (page) => page.evaluate(() => new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(ok))));

const state = (page) =>
  page.evaluate(() => {
    const { S } = globalThis.__bivera;
    return { cur: S.cur, view: S.view.slice(), sync: S.sync, driver: S.driver, zoomMul: S.zoomMul, hover: S.hover };
  });

const scrollTops = (page) =>
  page.$$eval("#ws .pane .scroller", (s) => s.map((e) => e.scrollTop));

/** 200 short clauses; the changes sit far below the first screen: a word, a removal, an addition. */
function spreadPair() {
  const base = Array.from({ length: 200 }, (_, k) => `Clausola ${k + 1}: il fornitore garantisce il servizio secondo i livelli concordati.`);
  const b = base.slice();
  b[119] = b[119].replace("garantisce", "assicura");
  b.splice(159, 1);
  b.splice(178, 0, "Questa clausola è stata aggiunta nella seconda versione del contratto.");
  return [W("contratto-v1.docx", docx(base)), W("contratto-v2.docx", docx(b))];
}

const FILLER = (
  "il fornitore garantisce la continuità del servizio secondo i livelli concordati nel documento tecnico " +
  "con particolare riguardo alla sicurezza dei dati trattati e alla tempestività degli interventi"
).split(" ");

/**
 * A report of about eight pages with one change of each kind: an added paragraph near the
 * top, a word changed, a removed paragraph, and a paragraph of its own words moved from
 * near the end to near the start.
 */
function reportPair() {
  const P = (t) => para(run(t), '<w:jc w:val="both"/><w:spacing w:after="160"/>');
  const filler = (k) => `Articolo ${k + 1}. ` + Array.from({ length: 70 }, (_, i) => FILLER[(k * 7 + i * 3) % FILLER.length]).join(" ") + ".";
  const a = Array.from({ length: 60 }, (_, k) => P(filler(k)));
  const moved = P(
    "Il canone annuo viene rivalutato ogni gennaio secondo l'indice nazionale dei prezzi al consumo per le famiglie " +
      "di operai e impiegati, con arrotondamento al centesimo superiore e comunicazione scritta entro trenta giorni.",
  );
  a.splice(45, 0, moved);
  const b = a.slice();
  b.splice(45, 1);
  b.splice(12, 0, moved);
  b.splice(3, 0, P("Questo paragrafo è stato aggiunto nella seconda versione del contratto."));
  b[30] = b[30].replace("Articolo 28.", "Articolo 28 (modificato).");
  b.splice(52, 1);
  return [W("relazione-v1.docx", wordDoc(a)), W("relazione-v2.docx", wordDoc(b))];
}

/** The ends of a ribbon's band from its path: [a0, a1] on the left, [b0, b1] on the right. */
function ends(d) {
  const n = d.match(/-?\d+(\.\d+)?/g).map(Number);
  // M0 a0 C m a0 m b0 W b0 L W b1 C m b1 m a1 0 a1 Z
  return { a0: n[1], b0: n[7], b1: n[9], a1: n[15] };
}

describe("keys", () => {
  test("K with no current change goes to the last, J on the last wraps to the first, N and P alike", async () => {
    const [a, b] = spreadPair();
    const page = await compare(a, b);
    const s0 = await state(page);
    assert.equal(s0.cur, -1, "nothing is current while the changes are far below the reading line");
    assert.equal(s0.view.length, 3);
    assert.match(await page.textContent("#counter"), /^– di 3$/);
    await page.keyboard.press("k");
    assert.equal((await state(page)).cur, 2);
    assert.match(await page.textContent("#counter"), /^3 di 3$/);
    await page.keyboard.press("j");
    assert.equal((await state(page)).cur, 0);
    await page.keyboard.press("Shift+J");
    assert.equal((await state(page)).cur, 1, "Shift+J acts as J");
    await page.keyboard.press("n");
    assert.equal((await state(page)).cur, 2);
    await page.keyboard.press("p");
    assert.equal((await state(page)).cur, 1);
    // The current item of the list follows.
    const curItem = await page.$eval("#list .chg.cur", (e) => Number(e.dataset.h));
    const s = await state(page);
    assert.equal(curItem, s.view[s.cur]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("keys with Control, Command or Option, and keys typed into a text field, do nothing", async () => {
    const [a, b] = spreadPair();
    const page = await compare(a, b);
    await page.keyboard.press("k");
    const before = await state(page);
    for (const k of ["Control+j", "Meta+j", "Alt+j", "Control+s", "Alt+k"]) await page.keyboard.press(k);
    let s = await state(page);
    assert.equal(s.cur, before.cur);
    assert.equal(s.sync, true);
    await page.evaluate(() => {
      const i = document.createElement("input");
      i.id = "probeField";
      document.body.append(i);
      i.focus();
    });
    await page.keyboard.type("jjks+-");
    s = await state(page);
    assert.equal(s.cur, before.cur);
    assert.equal(s.sync, true);
    assert.equal(s.zoomMul, 1);
    assert.equal(await page.inputValue("#probeField"), "jjks+-");
    await page.close();
  });

  test("with the question dialog open over the workspace J does nothing and Escape answers Change file", async () => {
    const [a, b] = spreadPair();
    const page = await compare(a, b);
    await page.keyboard.press("k");
    const before = await state(page);
    await dragFiles(page, "#ws", [W("altro-1.docx", docx(["Uno."])), W("altro-2.docx", docx(["Due."]))]);
    await dialogShown(page);
    for (const k of ["j", "k", "s", "+"]) await page.keyboard.press(k);
    const s = await state(page);
    assert.equal(s.cur, before.cur);
    assert.equal(s.sync, true);
    assert.equal(s.zoomMul, 1);
    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector("#dlg").hidden);
    assert.equal(await page.$eval("#ws", (e) => e.hidden), false, "Change file keeps the comparison on screen");
    await page.close();
  });

  test("on the start screen the keys do nothing", async () => {
    const page = await open();
    await page.keyboard.press("s");
    await page.keyboard.press("j");
    const s = await state(page);
    assert.equal(s.sync, true);
    assert.equal(s.cur, -1);
    await page.close();
  });

  test("S toggles synchronised scrolling with its toast and the gutter button", async () => {
    const [a, b] = spreadPair();
    const page = await compare(a, b);
    await page.keyboard.press("s");
    assert.equal((await state(page)).sync, false);
    assert.equal(await page.getAttribute("#syncBtn", "aria-pressed"), "false");
    assert.equal(await page.textContent("#toast"), "Scorrimento indipendente");
    await page.click("#syncBtn");
    assert.equal((await state(page)).sync, true);
    assert.equal(await page.getAttribute("#syncBtn", "aria-pressed"), "true");
    assert.equal(await page.textContent("#toast"), "Scorrimento sincronizzato attivo");
    await page.close();
  });
});

describe("zoom and panel", () => {
  test("zoom steps stop at 2 and 0.5; the read-out returns to fit", async () => {
    const [a, b] = spreadPair();
    const page = await compare(a, b);
    const fit = await page.textContent("#zoomVal");
    await page.keyboard.press("+");
    assert.equal((await state(page)).zoomMul, 1.15);
    assert.notEqual(await page.textContent("#zoomVal"), fit);
    for (let k = 0; k < 12; k++) await page.click("#zoomIn");
    assert.equal((await state(page)).zoomMul, 2);
    for (let k = 0; k < 12; k++) await page.keyboard.press("-");
    assert.equal((await state(page)).zoomMul, 0.5);
    await page.keyboard.press("=");
    assert.equal((await state(page)).zoomMul, 0.67);
    await page.click("#zoomVal");
    assert.equal((await state(page)).zoomMul, 1);
    assert.equal(await page.textContent("#zoomVal"), fit, "the read-out shows the fitted zoom again");
    await page.close();
  });

  test("the zoom steps reach the pages' own size, 100 %, exactly, from above and below", async () => {
    const [a, b] = spreadPair();
    const page = await compare(a, b);
    const pct = async () => parseInt(await page.textContent("#zoomVal"));
    const fit = await pct();
    assert.ok(fit < 100, `the pair fits below 100 % (${fit} %)`);
    const seen = [fit];
    while ((await pct()) < 100 && seen.length < 12) {
      await page.keyboard.press("+");
      seen.push(await pct());
    }
    assert.equal(await pct(), 100, `the steps go ${seen.join(", ")}`);
    await page.keyboard.press("+");
    assert.ok((await pct()) > 100);
    await page.keyboard.press("-");
    assert.equal(await pct(), 100, "back down onto 100 %");
    await page.keyboard.press("-");
    assert.ok((await pct()) < 100);
    await page.close();
  });

  test("hiding the panel on a wide window refits the pages, the left pane keeps its place and the right follows it", async () => {
    const [a, b] = reportPair();
    const page = await compare(a, b);
    assert.equal(await page.getAttribute("#panelBtn", "aria-pressed"), "true");
    await page.$$eval("#ws .pane .scroller", (s) => {
      for (const e of s) e.scrollTop = 0.4 * e.scrollHeight;
    });
    await frames(page);
    const frac = () => page.$$eval("#ws .pane .scroller", (s) => s.map((e) => e.scrollTop / e.scrollHeight));
    const before = await frac();
    const zoom0 = parseInt(await page.textContent("#zoomVal"));
    await page.click("#panelBtn");
    await page.waitForFunction((z) => parseInt(document.querySelector("#zoomVal").textContent) !== z, zoom0);
    assert.equal(await page.getAttribute("#panelBtn", "aria-pressed"), "false");
    assert.equal(await page.$eval("#ws", (e) => e.classList.contains("no-panel")), true);
    assert.equal(await page.$eval(".panel", (e) => getComputedStyle(e).display), "none");
    assert.ok(parseInt(await page.textContent("#zoomVal")) > zoom0, "wider panes, larger pages");
    await frames(page);
    const after = await frac();
    assert.ok(Math.abs(after[0] - before[0]) < 0.005, `left pane: ${before[0]} → ${after[0]}`);
    assert.ok(Math.abs(after[1] - before[1]) < 0.03, `right pane: ${before[1]} → ${after[1]}`);
    const [l, r] = await scrollTops(page);
    const want = await page.evaluate(() => {
      const { mapY } = globalThis.__bivera;
      const [L, R] = document.querySelectorAll("#ws .pane .scroller");
      return mapY(L.scrollTop + 0.35 * L.clientHeight, 0) - 0.35 * R.clientHeight;
    });
    assert.ok(Math.abs(r - want) < 2, `the right pane follows the left through the mapping: ${r} vs ${want} (left ${l})`);
    await page.click("#panelBtn");
    assert.equal(await page.getAttribute("#panelBtn", "aria-pressed"), "true");
    assert.equal(await page.$eval(".panel", (e) => getComputedStyle(e).display), "flex");
    await page.close();
  });

  test("on a narrow window the panel starts hidden and the button shows it", async () => {
    const [a, b] = spreadPair();
    const page = await open({ width: 1000, height: 800 });
    await pick(page, 0, a);
    await pick(page, 1, b);
    await workspaceShown(page, 60_000);
    assert.equal(await page.getAttribute("#panelBtn", "aria-pressed"), "false");
    assert.equal(await page.$eval(".panel", (e) => getComputedStyle(e).display), "none");
    await page.click("#panelBtn");
    assert.equal(await page.getAttribute("#panelBtn", "aria-pressed"), "true");
    assert.equal(await page.$eval(".panel", (e) => getComputedStyle(e).display), "flex");
    // Widening past the boundary: the panel is shown by default there, and the button says so.
    await page.setViewportSize({ width: 1400, height: 800 });
    await page.waitForFunction(() => document.querySelector("#panelBtn").getAttribute("aria-pressed") === "true");
    await page.setViewportSize({ width: 1000, height: 800 });
    await page.waitForFunction(() => document.querySelector("#panelBtn").getAttribute("aria-pressed") === "false");
    assert.equal(await page.$eval(".panel", (e) => getComputedStyle(e).display), "none");
    await page.close();
  });
});

describe("scroll following", () => {
  test("the wheel on the right drives the left through the mapping, and the left does not push back", async () => {
    const [a, b] = reportPair();
    const page = await compare(a, b);
    const box = await page.$eval('.pane[data-side="1"] .scroller', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    await page.mouse.move(box.x, box.y);
    for (let k = 0; k < 6; k++) await page.mouse.wheel(0, 700);
    await page.waitForTimeout(300);
    await frames(page);
    const [l, r] = await scrollTops(page);
    assert.ok(r > 2000, `the right pane scrolled (${r})`);
    assert.equal((await state(page)).driver, 1);
    const want = await page.evaluate(() => {
      const { mapY } = globalThis.__bivera;
      const [L, R] = document.querySelectorAll("#ws .pane .scroller");
      return mapY(R.scrollTop + 0.35 * R.clientHeight, 1) - 0.35 * L.clientHeight;
    });
    assert.ok(Math.abs(l - want) < 2, `left at ${l}, the mapping says ${want}`);
    // Nothing keeps moving once the wheel stops: no pane chases the other.
    await page.waitForTimeout(200);
    assert.deepEqual(await scrollTops(page), [l, r]);
    // The ribbons follow: every drawn ribbon has an end inside the surface.
    const ribs = await page.$$eval("#ribG .rib path", (ps) => ps.map((p) => p.getAttribute("d")));
    const ht = await page.$eval("#ribbons", (e) => e.getBoundingClientRect().height);
    for (const d of ribs) {
      const e = ends(d);
      assert.ok(!(e.a1 < 0 && e.b1 < 0) && !(e.a0 > ht && e.b0 > ht), `a ribbon outside the view: ${d}`);
    }
    await page.close();
  });

  test("with synchronised scrolling off each pane scrolls alone and the ribbons still follow both ends", async () => {
    const [a, b] = reportPair();
    const page = await compare(a, b);
    await page.keyboard.press("s");
    const right = await page.$eval('.pane[data-side="1"] .scroller', (e) => {
      const r = e.getBoundingClientRect();
      return { x: r.left + r.width / 2, y: r.top + r.height / 2 };
    });
    const rib0 = await page.$eval('#ribG .rib[data-h="0"] path', (p) => p.getAttribute("d"));
    await page.mouse.move(right.x, right.y);
    await page.mouse.wheel(0, 60);
    await page.waitForTimeout(300);
    const [l, r] = await scrollTops(page);
    assert.equal(l, 0, "the left pane stays");
    assert.ok(r >= 50, `the right pane scrolled (${r})`);
    const rib1 = await page.$eval('#ribG .rib[data-h="0"] path', (p) => p.getAttribute("d"));
    const e0 = ends(rib0);
    const e1 = ends(rib1);
    assert.ok(Math.abs(e1.a0 - e0.a0) < 0.2, "the left end stays with the left pane");
    assert.ok(Math.abs(e0.b0 - e1.b0 - r) < 1, "the right end moves with the right pane");
    await page.close();
  });

  test("scrolling leaves the current change alone for 900 ms after a navigation, then follows the left pane", async () => {
    const [a, b] = spreadPair();
    const page = await compare(a, b);
    await page.keyboard.press("j");
    assert.equal((await state(page)).cur, 0);
    // The user's wheel over the left pane, by what brings change 3 to its reading line.
    const wheelTo = async (extra) => {
      const { dy, x, y } = await page.evaluate(() => {
        const { S } = globalThis.__bivera;
        const L = document.querySelector('.pane[data-side="0"] .scroller');
        const r = L.getBoundingClientRect();
        const want = S.layout.boxes[0].get(S.view[2]).y0 - 0.35 * L.clientHeight;
        return { dy: want - L.scrollTop, x: r.left + r.width / 2, y: r.top + r.height / 2 };
      });
      await page.mouse.move(x, y);
      await page.mouse.wheel(0, dy + extra);
      await page.waitForFunction(() => {
        const L = document.querySelector('.pane[data-side="0"] .scroller');
        const t = L.scrollTop;
        return new Promise((ok) => requestAnimationFrame(() => requestAnimationFrame(() => ok(L.scrollTop === t))));
      });
    };
    await wheelTo(0);
    await frames(page);
    assert.equal((await state(page)).cur, 0, "within the lock the navigated change stays current");
    await page.waitForTimeout(1000);
    await wheelTo(4);
    await frames(page);
    await frames(page);
    const s = await state(page);
    assert.equal(s.cur, 2);
    assert.equal(await page.$eval("#list .chg.cur", (e) => Number(e.dataset.h)), s.view[2]);
    assert.match(await page.textContent("#counter"), /^3 di 3$/);
    await page.close();
  });

  test("a change navigated to stays current, even where it cannot reach the reading line, and through a zoom", async () => {
    const [a, b] = spreadPair();
    const page = await compare(a, b);
    assert.equal((await state(page)).cur, -1, "nothing is current at opening");
    // K goes to the last change, which stands near the end of the document.
    await page.keyboard.press("k");
    await page.waitForTimeout(1500);
    await frames(page);
    assert.equal((await state(page)).cur, 2, "the last change is still current once the scroll is over");
    await page.keyboard.press("+");
    await page.waitForTimeout(300);
    await frames(page);
    assert.equal((await state(page)).cur, 2, "+ keeps the current change");
    const off = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const L = document.querySelector('.pane[data-side="0"] .scroller');
      const want = Math.max(0, Math.min(L.scrollHeight - L.clientHeight, S.layout.boxes[0].get(S.view[2]).y0 - 0.35 * L.clientHeight));
      return Math.abs(L.scrollTop - want);
    });
    assert.ok(off < 2, `after the zoom the current change is back on the reading line (off by ${off} px)`);
    await page.close();
  });

  test("no changes: the counter reads only nessuna and both arrows are disabled", async () => {
    const text = ["Un contratto identico.", "Nessuna parola cambia."];
    const page = await compare(W("uguale-1.docx", docx(text)), W("uguale-2.docx", docx(text)));
    assert.equal(await page.textContent("#counter"), "nessuna");
    assert.equal(await page.$eval("#counter small", (e) => e.textContent), "nessuna");
    assert.equal(await page.$eval("#prev", (e) => e.disabled), true);
    assert.equal(await page.$eval("#next", (e) => e.disabled), true);
    assert.equal(await page.$$eval("#ribG .rib", (r) => r.length), 0);
    await page.keyboard.press("j");
    assert.equal((await state(page)).cur, -1);
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});

describe("ribbons and rulers", () => {
  test("a caret-only end is at least 2 px tall and has no tick; a move has one dashed ribbon", async () => {
    const [a, b] = reportPair();
    const page = await compare(a, b);
    const got = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const tick = (i, id) => document.querySelector(`.pane[data-side="${i}"] .ruler i[data-h="${id}"]`) !== null;
      return {
        hunks: S.hunks.map((h) => ({ id: h.id, type: h.type, moveSide: h.moveSide, partner: h.partner })),
        ticks: S.hunks.map((h) => [tick(0, h.id), tick(1, h.id)]),
        added: document.querySelector('#ribG .rib[data-h="0"] path')?.getAttribute("d") ?? null,
        addedCls: document.querySelector('#ribG .rib[data-h="0"]')?.getAttribute("class") ?? null,
      };
    });
    const add = got.hunks.find((h) => h.type === "add");
    assert.ok(add, "the report has an added paragraph");
    assert.deepEqual(got.ticks[add.id], [false, true], "an addition has a tick only on the right");
    assert.equal(got.addedCls, "rib new");
    const e = ends(got.added);
    assert.ok(e.a1 - e.a0 >= 2, `the caret end is ${e.a1 - e.a0} px`);
    assert.ok(e.b1 - e.b0 > 5, "the added paragraph's end has its height");
    const del = got.hunks.find((h) => h.type === "del");
    assert.deepEqual(got.ticks[del.id], [true, false]);
    const mv = got.hunks.find((h) => h.type === "move" && h.moveSide === 0);
    assert.ok(mv, `the report has a moved paragraph (${got.hunks.map((h) => h.type).join(", ")})`);
    // Scroll the moved passage into view on the left: one dashed ribbon, under the first half's id.
    await page.evaluate((id) => {
      const { S } = globalThis.__bivera;
      const L = document.querySelector('.pane[data-side="0"] .scroller');
      S.driver = 0;
      L.scrollTop = S.layout.boxes[0].get(id).y0 - 100;
    }, mv.id);
    await page.waitForTimeout(100);
    await frames(page);
    const moves = await page.$$eval("#ribG .rib.move", (r) => r.map((g) => Number(g.dataset.h)));
    assert.deepEqual(moves, [mv.id]);
    assert.deepEqual(got.ticks[mv.id], [true, false], "the passage where it was: a tick on the left");
    assert.deepEqual(got.ticks[mv.partner], [false, true], "where it went: a tick on the right");
    await page.close();
  });

  test("hovering a mark lights its ribbon, ticks and list item, and a move's partner with them", async () => {
    const [a, b] = reportPair();
    const page = await compare(a, b);
    const mv = await page.evaluate(() => globalThis.__bivera.S.hunks.find((h) => h.type === "move" && h.moveSide === 0));
    await page.evaluate((id) => {
      const { S } = globalThis.__bivera;
      const L = document.querySelector('.pane[data-side="0"] .scroller');
      S.driver = 0;
      L.scrollTop = S.layout.boxes[0].get(id).y0 - 100;
    }, mv.id);
    await page.waitForTimeout(150);
    // The arriving half, on the right.
    await page.hover(`.pane[data-side="1"] mark.mk[data-h="${mv.partner}"]`);
    await frames(page);
    const lit = await page.evaluate(() => ({
      ribs: [...document.querySelectorAll("#ribG .rib.lit")].map((g) => Number(g.dataset.h)),
      ticks: [...document.querySelectorAll(".ruler i.lit")].map((t) => Number(t.dataset.h)).sort(),
      items: [...document.querySelectorAll("#list .chg.lit")].map((t) => Number(t.dataset.h)),
      hovering: document.querySelector("#ws").classList.contains("hovering"),
      dim: getComputedStyle(document.querySelector('#ribG .rib:not(.lit)') ?? document.body).opacity,
    }));
    assert.deepEqual(lit.ribs, [mv.id]);
    assert.deepEqual(lit.ticks, [mv.id, mv.partner].sort());
    assert.deepEqual(lit.items, [mv.id]);
    assert.equal(lit.hovering, true);
    // Over a ruler tick of the addition: it lights; a click goes there.
    const add = await page.evaluate(() => globalThis.__bivera.S.hunks.find((h) => h.type === "add"));
    await page.hover(`.pane[data-side="1"] .ruler i[data-h="${add.id}"]`);
    await frames(page);
    assert.equal((await state(page)).hover, add.id);
    assert.deepEqual(await page.$$eval("#ribG .rib.lit", (r) => r.map((g) => Number(g.dataset.h))), []);
    await page.close();
  });

  test("a ruler tick goes to its change, a move's arriving half to its entry, a filtered-out change nowhere", async () => {
    const [a, b] = reportPair();
    const page = await compare(a, b);
    const { mv, del } = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      return { mv: S.hunks.find((h) => h.type === "move" && h.moveSide === 0), del: S.hunks.find((h) => h.type === "del") };
    });
    await page.click(`.pane[data-side="1"] .ruler i[data-h="${mv.partner}"]`);
    let s = await state(page);
    assert.equal(s.view[s.cur], mv.id);
    await page.click('#chips .chip[data-f="add"]');
    // Let the first navigation's smooth scroll come to rest.
    await page.waitForTimeout(1200);
    s = await state(page);
    const tops = await scrollTops(page);
    await page.click(`.pane[data-side="0"] .ruler i[data-h="${del.id}"]`);
    await page.waitForTimeout(300);
    const s2 = await state(page);
    assert.equal(s2.cur, s.cur);
    assert.deepEqual(await scrollTops(page), tops, "the panes did not move");
    await page.close();
  });

  test("the ruler's view box and the page label follow the scroll", async () => {
    const [a, b] = reportPair();
    const page = await compare(a, b);
    const view = () => page.$eval('.pane[data-side="0"] .ruler .view', (v) => ({ top: parseFloat(v.style.top), h: parseFloat(v.style.height) }));
    const v0 = await view();
    assert.equal(v0.top, 0);
    assert.ok(v0.h > 5);
    await page.$eval('.pane[data-side="0"] .scroller', (e) => {
      e.scrollTop = e.scrollHeight / 2;
    });
    await frames(page);
    await frames(page);
    const v1 = await view();
    const track = await page.$eval('.pane[data-side="0"] .scroller', (e) => e.clientHeight);
    assert.ok(Math.abs(v1.top - track / 2) < 2, `view at ${v1.top} of ${track}`);
    await page.close();
  });
});

describe("theme", () => {
  test("a first launch follows a dark system; the button's choice is kept across reloads", async () => {
    const page = await open({ width: 1200, height: 800 }, "dark");
    await page.evaluate(() => localStorage.removeItem("bivera-theme"));
    await page.reload();
    await page.waitForSelector(".drop[data-side='1']");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    assert.equal(await page.getAttribute('meta[name="theme-color"]', "content"), "#1D2331");
    // On the start screen too.
    await page.click("#themeBtn");
    assert.equal(await page.getAttribute("html", "data-theme"), "light");
    assert.equal(await page.getAttribute('meta[name="theme-color"]', "content"), "#F8F9FB");
    assert.equal(await page.evaluate(() => localStorage.getItem("bivera-theme")), "light");
    await page.reload();
    await page.waitForSelector(".drop[data-side='1']");
    assert.equal(await page.getAttribute("html", "data-theme"), "light", "the stored choice wins over the system");
    await page.click("#themeBtn");
    await page.emulateMedia({ colorScheme: "light" });
    await page.reload();
    await page.waitForSelector(".drop[data-side='1']");
    assert.equal(await page.getAttribute("html", "data-theme"), "dark");
    await page.evaluate(() => localStorage.removeItem("bivera-theme"));
    await page.reload();
    await page.waitForSelector(".drop[data-side='1']");
    assert.equal(await page.getAttribute("html", "data-theme"), null, "a light system without a stored theme leaves it unset");
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
