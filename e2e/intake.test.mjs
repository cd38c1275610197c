// The start screen's slots: choosing and dropping files, the automatic start, refusals.
import assert from "node:assert/strict";
import { after, before, describe, it } from "node:test";
import { countRequests, dialogShown, dragFiles, file, pick, setup, slotNames, slotWhy, toastShows, workspaceShown, paneNames } from "./helpers.mjs";
import { corpus, docx, DOCX_TYPE, pdf } from "./fixtures/make.mjs";

const TOO_MANY = "Puoi confrontare solo due file alla volta: trascinane uno o due.";
const A = () => file("a.docx", docx(["The quick brown fox jumps over the lazy dog.", "Second paragraph here."]), { type: DOCX_TYPE });
const B = () => file("b.docx", docx(["The quick brown fox jumped over the lazy dog.", "Second paragraph here."]), { type: DOCX_TYPE });

/** No test may hang: a missing piece fails it instead. */
const T = { timeout: 120_000 };

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

describe("slots", () => {
  it("paints empty slots, then a file card with badge, size and hint", T, async () => {
    const page = await env.page();
    const empty = await page.$$eval(".drop", (ds) => ds.map((d) => d.textContent));
    assert.match(empty[0], /Versione originale/);
    assert.match(empty[1], /Nuova versione/);
    assert.match(empty[0], /Trascina qui un file \.docx o \.pdf/);
    assert.equal(await page.$$eval(".drop u", (u) => u.length), 2, "the hint's underlined phrase is markup");
    await pick(page, 0, file("Relazione <b>finale</b>.PDF", Buffer.alloc(2500), { type: "application/pdf" }));
    const card = await page.$eval(".drop[data-side='0']", (d) => ({
      filled: d.classList.contains("filled"),
      text: d.textContent,
      bold: d.querySelectorAll("b").length,
    }));
    assert.equal(card.filled, true);
    assert.match(card.text, /Relazione <b>finale<\/b>\.PDF/, "the name is plain text");
    assert.equal(card.bold, 0);
    assert.match(card.text, /PDF/);
    assert.match(card.text, /3 KB · clicca per cambiare/);
    await page.close();
  });

  it("refuses .doc and other names with their messages, keeping the slot", T, async () => {
    const page = await env.page();
    for (const [name, msg] of [
      ["notes.doc", "I file .doc non sono supportati: salvali come .docx da Word."],
      ["REPORT.DOC", "I file .doc non sono supportati: salvali come .docx da Word."],
      ["image.png", "Usa un file .docx o .pdf."],
      ["report.docx.bak", "Usa un file .docx o .pdf."],
    ]) {
      await pick(page, 1, file(name, Buffer.from("x")));
      await toastShows(page, msg);
      assert.deepEqual(await slotNames(page), ["", ""], name);
    }
    // The same refusals on a drop onto a slot.
    await dragFiles(page, ".drop[data-side='0']", [file("old.doc", Buffer.from("x"))]);
    await toastShows(page, "I file .doc non sono supportati: salvali come .docx da Word.");
    assert.deepEqual(await slotNames(page), ["", ""]);
    await page.close();
  });

  it("starts one comparison 350 ms after the second slot is filled", T, async () => {
    const page = await env.page();
    const req = countRequests(page);
    await pick(page, 0, A());
    await pick(page, 1, B());
    const filled = Date.now();
    await workspaceShown(page);
    assert.equal(req.count("POST", /^\/api\/docs$/), 2);
    assert.equal(req.count("POST", /^\/api\/compare$/), 1, "one comparison, not two");
    const first = req.all.find((r) => r.method === "POST" && r.path === "/api/docs");
    assert.ok(first.t - filled >= 250, `the start waited (${first.t - filled} ms)`);
    assert.deepEqual((await paneNames(page)).map((n) => n.includes("a.docx") ? "a" : n.includes("b.docx") ? "b" : n), ["a", "b"]);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("every change within the wait starts it again: one comparison, in the final order", T, async () => {
    const page = await env.page();
    const req = countRequests(page);
    await pick(page, 0, A());
    await pick(page, 1, B());
    await page.waitForTimeout(200);
    await page.click("#swapBtn");
    await page.waitForTimeout(200);
    assert.equal(req.count("POST", /^\/api\/docs$/), 0, "the swap restarted the wait");
    await workspaceShown(page);
    await page.waitForTimeout(500);
    assert.equal(req.count("POST", /^\/api\/compare$/), 1);
    assert.deepEqual((await paneNames(page)).map((n) => (n.includes("a.docx") ? "a" : n.includes("b.docx") ? "b" : n)), ["b", "a"]);
    await page.close();
  });

  it("one file dropped outside the slots with both filled replaces the right one and starts again", T, async () => {
    const page = await env.page();
    const req = countRequests(page);
    await pick(page, 0, A());
    await pick(page, 1, B());
    await workspaceShown(page);
    await page.click("#home");
    await dragFiles(page, "#landing", [file("REPORT.DOCX", docx(["The quick brown fox jumps over the lazy cat."]), { type: DOCX_TYPE })], { x: 5, y: 80 });
    assert.deepEqual(await slotNames(page), ["a.docx", "REPORT.DOCX"]);
    await workspaceShown(page);
    await page.waitForFunction(() => document.querySelector(".pane[data-side='1'] .pane-head")?.textContent.includes("REPORT.DOCX"));
    assert.equal(req.count("POST", /^\/api\/compare$/), 2);
    await page.close();
  });

  it("swap with one file moves it and starts nothing; with two it keeps the chosen order", T, async () => {
    const page = await env.page();
    const req = countRequests(page);
    await pick(page, 0, A());
    await page.click("#swapBtn");
    assert.deepEqual(await slotNames(page), ["", "a.docx"]);
    await page.waitForTimeout(600);
    assert.equal(req.count("POST", /^\/api\/docs$/), 0);
    // b is older by its file date; after the swap button the order of the slots stands.
    await pick(page, 0, file("b.docx", docx(["Other words entirely, nothing alike."]), { type: DOCX_TYPE, mtime: 0 }));
    await page.click("#swapBtn");
    assert.deepEqual(await slotNames(page), ["a.docx", "b.docx"]);
    await page.close();
  });

  it("drops on a slot: one into that slot, two in the order listed, three refused", T, async () => {
    const page = await env.page();
    const req = countRequests(page);
    await dragFiles(page, ".drop[data-side='1']", [A()]);
    assert.deepEqual(await slotNames(page), ["", "a.docx"]);
    const cls = await page.$eval(".drop[data-side='1']", (d) => d.classList.contains("over"));
    assert.equal(cls, false, "the highlight goes on drop");
    await dragFiles(page, ".drop[data-side='0']", [A(), B(), file("c.docx", docx(["c"]))]);
    await toastShows(page, TOO_MANY);
    assert.deepEqual(await slotNames(page), ["", "a.docx"]);
    await dragFiles(page, ".drop[data-side='1']", [B(), A()]);
    assert.deepEqual(await slotNames(page), ["b.docx", "a.docx"]);
    await workspaceShown(page);
    assert.equal(req.count("POST", /^\/api\/compare$/), 1);
    await page.close();
  });

  it("a slot lights up only while files are dragged over it", T, async () => {
    const page = await env.page();
    const over = () => page.$eval(".drop[data-side='0']", (d) => d.classList.contains("over"));
    await page.evaluate(() => {
      const dt = new DataTransfer();
      dt.setData("text/plain", "some dragged words");
      const d = document.querySelector(".drop[data-side='0']");
      for (const type of ["dragenter", "dragover"]) d.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt }));
    });
    assert.equal(await over(), false, "dragged text");
    await dragFiles(page, ".drop[data-side='0']", [A()], { drop: false });
    assert.equal(await over(), true, "a dragged file");
    await page.close();
  });

  it("drops on the start screen: two fill both slots, one fills the empty or right slot, three refused", T, async () => {
    const page = await env.page();
    await dragFiles(page, "#landing", [A(), B(), A()]);
    await toastShows(page, TOO_MANY);
    assert.deepEqual(await slotNames(page), ["", ""]);
    await dragFiles(page, "#landing", [A()], { x: 5, y: 80 });
    assert.deepEqual(await slotNames(page), ["a.docx", ""]);
    await dragFiles(page, "#landing", [B()], { x: 5, y: 80 });
    assert.deepEqual(await slotNames(page), ["a.docx", "b.docx"]);
    await workspaceShown(page);
    await page.close();

    const p2 = await env.page();
    await dragFiles(p2, "#landing", [A(), file("image.png", Buffer.from("not a picture"), { type: "image/png" })], { x: 5, y: 80 });
    assert.deepEqual(await slotNames(p2), ["a.docx", "image.png"], "two files are not checked when dropped");
    await toastShows(p2, "«image.png» non è un file .docx o .pdf.");
    assert.deepEqual(await slotNames(p2), ["a.docx", "image.png"], "the picture stays in its slot once refused");
    assert.deepEqual(await slotWhy(p2), ["", "«image.png» non è un file .docx o .pdf."]);
    assert.equal(await p2.$eval("#ws", (w) => w.hidden), true);
    assert.equal(await p2.$eval("#busy", (b) => b.hidden), true);
    await p2.close();
  });

  for (const [name, msg] of [
    ["poi-truncated62886.docx", "«poi-truncated62886.docx» non è un documento Word valido (.docx)."],
    ["poi-stress025-no-document-xml.docx", "«poi-stress025-no-document-xml.docx» non sembra un documento Word: manca il contenuto principale."],
  ]) {
    it(`refuses ${name} with the reader's message, naming it`, T, async () => {
      const page = await env.page();
      await dragFiles(page, "#landing", [A(), file(name, corpus(name), { type: DOCX_TYPE })], { x: 5, y: 80 });
      await toastShows(page, msg);
      assert.equal(await page.$eval("#ws", (w) => w.hidden), true);
      assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
      assert.deepEqual(await slotNames(page), ["a.docx", name], "the refused file keeps its slot, and so does the other");
      assert.deepEqual(await slotWhy(page), ["", msg], "the refused file is marked with its reason");
      // No comparison starts with it; a good file in its place starts one with the file kept.
      await page.waitForTimeout(600);
      assert.equal(await page.$eval("#ws", (w) => w.hidden), true);
      await pick(page, 1, B());
      assert.deepEqual(await slotWhy(page), ["", ""], "the mark goes with the file it was for");
      await workspaceShown(page);
      await page.close();
    });
  }

  for (const [name, data, msg] of [
    // A page with neither text nor a picture is not offered for recognition: refused at once.
    ["scansione.pdf", () => pdf([[]]), "«scansione.pdf» non contiene testo selezionabile: probabilmente è una scansione."],
    ["rotto.pdf", () => Buffer.from("%PDF-1.4\nnot really a PDF"), "Non riesco ad aprire «rotto.pdf»: il file potrebbe essere danneggiato."],
  ]) {
    it(`keeps ${name} in its slot once refused, with its reason`, T, async () => {
      const page = await env.page();
      await pick(page, 0, A());
      await pick(page, 1, file(name, data(), { type: "application/pdf" }));
      await toastShows(page, msg, 60_000);
      assert.deepEqual(await slotNames(page), ["a.docx", name]);
      assert.deepEqual(await slotWhy(page), ["", msg]);
      assert.equal(await page.$eval("#ws", (w) => w.hidden), true);
      await page.close();
    });
  }

  it("a file refused while a comparison is open leaves the open comparison as it was", T, async () => {
    const page = await env.page();
    await pick(page, 0, A());
    await pick(page, 1, B());
    await workspaceShown(page);
    await dragFiles(page, "#ws", [file("rotto.docx", Buffer.from("not a zip"), { type: DOCX_TYPE }), A()]);
    await dialogShown(page);
    await page.click("#dlgGo");
    await toastShows(page, "«rotto.docx» non è un documento Word valido (.docx).");
    assert.equal(await page.$eval("#ws", (w) => w.hidden), false);
    assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
    await page.click("#home");
    assert.deepEqual(await slotNames(page), ["a.docx", "b.docx"], "the slots show the open comparison's files");
    await page.close();
  });

  it("an address without its key says so at once and on every comparison", T, async () => {
    const page = await env.context.newPage();
    await page.goto(`http://127.0.0.1:${env.serve.port}/`);
    const KEY = "A questo indirizzo manca la chiave: apri l’indirizzo completo che ha scritto bivera serve, compreso «?token=…».";
    await toastShows(page, KEY);
    // The same message again, not the first one still on screen.
    await page.evaluate(() => document.querySelector("#toast").classList.remove("show"));
    await pick(page, 0, A());
    await pick(page, 1, B());
    await toastShows(page, KEY);
    assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
    assert.deepEqual(await slotNames(page), ["a.docx", "b.docx"], "the files are not to blame: they stay");
    await page.close();
  });

  it("a .doc among two dropped files is refused when read", T, async () => {
    const page = await env.page();
    await dragFiles(page, "#landing", [file("old.doc", Buffer.from("x")), A()], { x: 5, y: 80 });
    await toastShows(page, "I file .doc non sono supportati: salvali come .docx da Word.");
    assert.equal(await page.$eval("#ws", (w) => w.hidden), true);
    await page.close();
  });
});
