// The comparison flow: ordering by date, the low-similarity question, invert, and files
// dragged onto the open comparison.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import {
  countRequests,
  dialogShown,
  dragFiles,
  dragLeaveWindow,
  file,
  paneNames,
  pick,
  setup,
  slotNames,
  toastShows,
  workspaceShown,
} from "./helpers.mjs";
import { docx, DOCX_TYPE } from "./fixtures/make.mjs";

const TEXT = ["Il contratto decorre dal primo giorno del mese.", "Le parti si impegnano a rispettare le condizioni."];
const TEXT2 = ["Il contratto decorre dal secondo giorno del mese.", "Le parti si impegnano a rispettare le condizioni."];
const OTHER = ["Completely unrelated words about gardening tomatoes", "and watering basil every morning."];
const T0 = Date.UTC(2024, 2, 5, 8, 7, 0); // 5 mar 2024, 09:07 in Rome

const word = (name, paras, opts = {}) =>
  file(name, docx(paras, opts.modified ? { modified: new Date(opts.modified) } : {}), {
    type: DOCX_TYPE,
    mtime: opts.mtime ?? 0,
  });

/** Who is where: the short names found in the pane heads. */
async function order(page, names) {
  const heads = await paneNames(page);
  return heads.map((h) => names.find((n) => h.includes(n)) ?? h);
}

/** No test may hang: a missing piece fails it instead. */
const T = { timeout: 120_000 };

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

describe("ordering by date", () => {
  it("moves the newer saved date to the right and says so", T, async () => {
    const page = await env.page();
    const left = word("nuovo.docx", TEXT2, { modified: T0 + 120_000 });
    const right = word("vecchio.docx", TEXT, { modified: T0 });
    await dragFiles(page, "#landing", [left, right], { x: 5, y: 80 });
    await workspaceShown(page);
    await toastShows(
      page,
      "Ho messo a destra la versione più recente, «nuovo.docx» (modificata il 5 mar 2024, 09:09). Puoi invertirle quando vuoi.",
    );
    assert.deepEqual(await order(page, ["nuovo.docx", "vecchio.docx"]), ["vecchio.docx", "nuovo.docx"]);
    // The slots follow the swap.
    await page.click("#home");
    assert.deepEqual(await slotNames(page), ["vecchio.docx", "nuovo.docx"]);
    await page.close();
  });

  it("keeps the order the swap button chose, whatever the dates", T, async () => {
    const page = await env.page();
    await dragFiles(page, ".drop[data-side='1']", [word("nuovo.docx", TEXT2, { mtime: T0 + 600_000 })]);
    await dragFiles(page, ".drop[data-side='0']", [word("vecchio.docx", TEXT, { mtime: T0 })]);
    await page.click("#swapBtn");
    assert.deepEqual(await slotNames(page), ["nuovo.docx", "vecchio.docx"]);
    await workspaceShown(page);
    assert.deepEqual(await order(page, ["nuovo.docx", "vecchio.docx"]), ["nuovo.docx", "vecchio.docx"]);
    await page.waitForTimeout(300);
    assert.equal(await page.$eval("#toast", (t) => t.classList.contains("show")), false, "no note about the order");
    // Choosing a file again brings the ordering by date back.
    await page.click("#home");
    await dragFiles(page, ".drop[data-side='1']", [word("vecchio.docx", TEXT, { mtime: T0 })]);
    await workspaceShown(page);
    await toastShows(page, /^Ho messo a destra la versione più recente, «nuovo\.docx»/);
    assert.deepEqual(await order(page, ["nuovo.docx", "vecchio.docx"]), ["vecchio.docx", "nuovo.docx"]);
    await page.close();
  });

  const cases = [
    // [what, left options, right options, swapped]
    ["saved dates 30 s apart: file dates decide (left newer)", { modified: T0 + 30_000, mtime: T0 + 600_000 }, { modified: T0, mtime: T0 }, true],
    ["saved dates exactly 60 s apart count as equal", { modified: T0 + 60_000, mtime: T0 }, { modified: T0, mtime: T0 + 600_000 }, false],
    ["no saved dates, file date later by exactly 60 s: no swap", { mtime: T0 + 60_000 }, { mtime: T0 }, false],
    ["no saved dates, file date later by 61 s: swap", { mtime: T0 + 61_000 }, { mtime: T0 }, true],
    ["no dates at all: no swap", { mtime: 0 }, { mtime: 0 }, false],
  ];
  for (const [what, lo, ro, swapped] of cases) {
    it(what, T, async () => {
      const page = await env.page();
      await dragFiles(page, "#landing", [word("sinistra.docx", TEXT, lo), word("destra.docx", TEXT2, ro)], { x: 5, y: 80 });
      await workspaceShown(page);
      const names = ["sinistra.docx", "destra.docx"];
      assert.deepEqual(await order(page, names), swapped ? [names[1], names[0]] : names);
      if (swapped) await toastShows(page, /^Ho messo a destra la versione più recente, «sinistra\.docx»/);
      await page.close();
    });
  }
});

describe("low similarity", () => {
  it("“Cambia file” after the newer file was put on the right keeps that order and still gives the note", T, async () => {
    const page = await env.page();
    await dragFiles(page, "#landing", [word("nuovo.docx", OTHER, { mtime: T0 + 600_000 }), word("vecchio.docx", TEXT, { mtime: T0 })], {
      x: 5,
      y: 80,
    });
    await dialogShown(page);
    await page.click("#dlgChange");
    await toastShows(page, /^Ho messo a destra la versione più recente, «nuovo\.docx»/);
    assert.equal(await page.$eval("#ws", (w) => w.hidden), true);
    assert.deepEqual(await slotNames(page), ["vecchio.docx", "nuovo.docx"]);
    await page.close();
  });

  it("two Word files without text share everything: no question, no changes", T, async () => {
    const page = await env.page();
    const answer = page.waitForResponse((r) => new URL(r.url()).pathname === "/api/compare");
    await pick(page, 0, word("vuoto1.docx", []));
    await pick(page, 1, word("vuoto2.docx", []));
    const res = await (await answer).json();
    assert.equal(res.result.sim, 1);
    assert.deepEqual(res.result.hunks, []);
    await workspaceShown(page);
    assert.equal(await page.$eval("#dlg", (d) => d.hidden), true);
    await page.close();
  });

  it("asks with the meter; Escape and “Cambia file” go back to the slots", T, async () => {
    const page = await env.page();
    const req = countRequests(page);
    await pick(page, 0, word("uno.docx", TEXT));
    await pick(page, 1, word("due.docx", OTHER));
    await dialogShown(page);
    const d = await page.evaluate(() => ({
      title: document.querySelector("#dlgTitle").textContent,
      text: document.querySelector("#dlgText").textContent,
      pct: document.querySelector("#dlgPct").textContent,
      bar: document.querySelector("#dlgBar").style.width,
      meter: document.querySelector("#dlg .meter").hidden,
      go: document.querySelector("#dlgGo").textContent,
      change: document.querySelector("#dlgChange").textContent,
      focus: document.activeElement?.id,
      busy: document.querySelector("#busy").hidden,
    }));
    const pct = Number(d.pct.replace("%", ""));
    assert.ok(pct < 40, d.pct);
    assert.equal(d.title, "Questi documenti sembrano diversi");
    assert.equal(
      d.text,
      `Hanno in comune solo il ${pct}% del testo. Forse hai scelto il file sbagliato? Puoi cambiarlo oppure vedere comunque tutte le differenze.`,
    );
    assert.equal(d.bar, `${Math.max(2, pct)}%`);
    assert.equal(d.meter, false);
    assert.equal(d.go, "Confronta comunque");
    assert.equal(d.change, "Cambia file");
    assert.equal(d.focus, "dlgGo");
    assert.equal(d.busy, true, "the veil is gone before the question");

    await page.keyboard.press("Escape");
    await page.waitForFunction(() => document.querySelector("#dlg").hidden);
    assert.equal(await page.$eval("#landing", (l) => l.hidden), false);
    assert.equal(await page.$eval("#ws", (w) => w.hidden), true);
    assert.deepEqual(await slotNames(page), ["uno.docx", "due.docx"]);

    // Changing one file starts again with the other; this time "Cambia file".
    await pick(page, 1, word("tre.docx", OTHER));
    await dialogShown(page);
    await page.click("#dlgChange");
    await page.waitForFunction(() => document.querySelector("#dlg").hidden);
    assert.deepEqual(await slotNames(page), ["uno.docx", "tre.docx"]);
    assert.equal(await page.$eval("#ws", (w) => w.hidden), true);

    // And "Confronta comunque" opens the workspace.
    await pick(page, 1, word("quattro.docx", OTHER));
    await dialogShown(page);
    await page.click("#dlgGo");
    await workspaceShown(page);
    assert.equal(req.count("POST", /^\/api\/compare$/), 3);
    await page.close();
  });

  it("similar texts open the workspace without asking", T, async () => {
    const page = await env.page();
    await pick(page, 0, word("uno.docx", TEXT));
    await pick(page, 1, word("due.docx", TEXT2));
    await workspaceShown(page);
    assert.equal(await page.$eval("#dlg", (d) => d.hidden), true);
    await page.close();
  });
});

describe("the open comparison", () => {
  async function opened() {
    const page = await env.page();
    await pick(page, 0, word("uno.docx", TEXT));
    await pick(page, 1, word("due.docx", TEXT2));
    await workspaceShown(page);
    return page;
  }

  it("invert swaps the sides and says who is on the right; twice restores", T, async () => {
    const page = await opened();
    await page.click("#invertBtn");
    await toastShows(page, "Ora a destra c'è «uno.docx»");
    await workspaceShown(page);
    assert.deepEqual(await order(page, ["uno.docx", "due.docx"]), ["due.docx", "uno.docx"]);
    await page.click("#invertBtn");
    await toastShows(page, "Ora a destra c'è «due.docx»");
    assert.deepEqual(await order(page, ["uno.docx", "due.docx"]), ["uno.docx", "due.docx"]);
    await page.close();
  });

  it("shows the drag layers over the workspace and clears them when the drag leaves", T, async () => {
    const page = await opened();
    const state = () =>
      page.evaluate(() => ({
        drop: document.querySelector("#ws").dataset.drop ?? "",
        over: [...document.querySelectorAll("#ws .pane")].map((p) => p.classList.contains("drop-over")),
      }));
    await dragFiles(page, ".pane[data-side='0'] .scroller", [word("x.docx", TEXT)], { drop: false });
    assert.deepEqual(await state(), { drop: "", over: [true, false] });
    await dragFiles(page, ".pane[data-side='1']", [word("x.docx", TEXT)], { drop: false });
    assert.deepEqual(await state(), { drop: "", over: [false, true] });
    await dragFiles(page, ".panel", [word("x.docx", TEXT)], { drop: false });
    assert.deepEqual(await state(), { drop: "", over: [false, true] }, "the panel counts as the right side");
    await dragFiles(page, "#ws", [word("x.docx", TEXT), word("y.docx", TEXT)], { drop: false });
    assert.deepEqual(await state(), { drop: "two", over: [false, false] });
    await dragFiles(page, "#ws", [word("x.docx", TEXT), word("y.docx", TEXT), word("z.docx", TEXT)], { drop: false });
    assert.deepEqual(await state(), { drop: "many", over: [false, false] });
    await dragLeaveWindow(page);
    assert.deepEqual(await state(), { drop: "", over: [false, false] });
    await page.close();
  });

  it("one file dropped on a pane replaces that side", T, async () => {
    const page = await opened();
    await dragFiles(page, ".pane[data-side='1'] .scroller", [word("tre.docx", TEXT2)]);
    await toastShows(page, "«tre.docx» ora è a destra");
    assert.deepEqual(await order(page, ["uno.docx", "tre.docx"]), ["uno.docx", "tre.docx"]);
    await dragFiles(page, ".pane[data-side='0'] .scroller", [word("zero.docx", TEXT)]);
    await toastShows(page, "«zero.docx» ora è a sinistra");
    assert.deepEqual(await order(page, ["zero.docx", "tre.docx"]), ["zero.docx", "tre.docx"]);
    await dragFiles(page, ".panel", [word("quattro.docx", TEXT2)]);
    await toastShows(page, "«quattro.docx» ora è a destra");
    assert.deepEqual(await order(page, ["zero.docx", "quattro.docx"]), ["zero.docx", "quattro.docx"], "the panel counts as the right side");
    // A file that cannot be read leaves the comparison as it was.
    await dragFiles(page, ".pane[data-side='0'] .scroller", [file("foto.png", Buffer.from("x"), { type: "image/png" })]);
    await toastShows(page, "«foto.png» non è un file .docx o .pdf.");
    assert.deepEqual(await order(page, ["zero.docx", "quattro.docx"]), ["zero.docx", "quattro.docx"]);
    assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
    await page.close();
  });

  it("two files dropped ask first; names are checked only after confirming; three are refused", T, async () => {
    const page = await opened();
    const req = countRequests(page);
    await dragFiles(page, "#ws", [word("a.docx", TEXT), file("b.txt", Buffer.from("x"))]);
    await dialogShown(page);
    const d = await page.evaluate(() => ({
      title: document.querySelector("#dlgTitle").textContent,
      text: document.querySelector("#dlgText").textContent,
      meter: document.querySelector("#dlg .meter").hidden,
      go: document.querySelector("#dlgGo").textContent,
      change: document.querySelector("#dlgChange").textContent,
    }));
    assert.deepEqual(d, {
      title: "Avviare un nuovo confronto?",
      text: "Hai trascinato due file, «a.docx» e «b.txt». Il confronto aperto verrà chiuso.",
      meter: true,
      go: "Nuovo confronto",
      change: "Annulla",
    });
    // While the question is open, drags over the workspace show nothing and drops do nothing.
    await dragFiles(page, ".pane[data-side='0']", [word("x.docx", TEXT)], { drop: false });
    assert.equal(await page.$$eval("#ws .pane.drop-over", (p) => p.length), 0);
    await page.click("#dlgGo");
    await toastShows(page, "Usa file .docx o .pdf.");
    assert.equal(req.count("POST", /^\/api\/docs$/), 0);
    assert.deepEqual(await order(page, ["uno.docx", "due.docx"]), ["uno.docx", "due.docx"]);

    await dragFiles(page, "#ws", [word("a.docx", TEXT), word("b.docx", TEXT2)]);
    await dialogShown(page);
    await page.click("#dlgChange");
    assert.equal(req.count("POST", /^\/api\/docs$/), 0, "Annulla changes nothing");

    await dragFiles(page, "#ws", [word("a.docx", TEXT), word("b.docx", TEXT2), word("c.docx", TEXT)]);
    await toastShows(page, "Puoi confrontare solo due file alla volta: trascinane uno o due.");

    await dragFiles(page, "#ws", [word("a.docx", TEXT), word("b.docx", TEXT2)]);
    await dialogShown(page);
    await page.click("#dlgGo");
    await page.waitForFunction(() => document.querySelector(".pane-head")?.textContent.includes("a.docx"));
    await workspaceShown(page);
    assert.deepEqual(await order(page, ["a.docx", "b.docx"]), ["a.docx", "b.docx"]);
    // The replaced documents were released in the core.
    assert.ok(req.count("DELETE", /^\/api\/docs\/[^/]+$/) >= 2);
    await page.close();
  });

  it("the brand button goes back with the files in their slots; new comparison empties them", T, async () => {
    const page = await opened();
    await page.click("#home");
    assert.equal(await page.$eval("#landing", (l) => l.hidden), false);
    assert.deepEqual(await slotNames(page), ["uno.docx", "due.docx"]);
    await page.waitForTimeout(500);
    assert.equal(await page.$eval("#ws", (w) => w.hidden), true, "going back starts nothing");
    // Back to the workspace by changing one file, then "Nuovo confronto".
    await pick(page, 1, word("tre.docx", TEXT2));
    await workspaceShown(page);
    await page.click("#newBtn");
    assert.deepEqual(await slotNames(page), ["", ""]);
    const hidden = await page.evaluate(() =>
      ["#nav", "#sim", "#sep1", "#zoom", "#newBtn", "#panelBtn", "#printBtn"].map((s) => document.querySelector(s)?.hidden),
    );
    assert.deepEqual(hidden, [true, true, true, true, true, true, true]);
    await page.close();
  });
});
