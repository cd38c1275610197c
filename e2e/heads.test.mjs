// The pane heads, driven as a user would: what each head says about its document, the
// revision selector that compares again keeping the place, its one-time hint, the page
// arrows, signatures of a PDF, the narrow head, and the similarity meter. The page is the
// built one under `bivera serve`, read through its "inspect" hook.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { dragFiles, setup, file, pick, workspaceShown, openInspected, drawingShown, toastShows } from "./helpers.mjs";
import { corpus, docx, DOCX_TYPE } from "./fixtures/make.mjs";
import { para, run, wordDoc } from "./fixtures/long.mjs";

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const T = { timeout: 120_000 };
const T0 = Date.UTC(2025, 2, 3, 9, 30, 0); // 3 mar 2025, 10:30 in Rome
const W = (name, data, mtime = T0) => file(name, data, { type: DOCX_TYPE, mtime });
const P = (name, data) => file(name, data, { type: "application/pdf", mtime: T0 });

const open = (viewport) => openInspected(env, { viewport });

async function compare(fa, fb, { viewport, hint = false } = {}) {
  const page = await open(viewport);
  // Each test starts as a first launch unless it asks for the hint already seen.
  await page.evaluate((seen) => (seen ? localStorage.setItem("bivera-revisions-hint", "1") : localStorage.removeItem("bivera-revisions-hint")), !hint);
  // Dropped together, the files keep their dates (the picker gives them the present time).
  await dragFiles(page, "#landing", [fa, fb], { x: 5, y: 80 });
  await drawingShown(page);
  return page;
}

const ins = (id, author, text) =>
  `<w:ins w:id="${id}" w:author="${author}" w:date="2025-03-01T10:00:00Z"><w:r><w:t xml:space="preserve">${text}</w:t></w:r></w:ins>`;
const del = (id, author, text) =>
  `<w:del w:id="${id}" w:author="${author}" w:date="2025-03-01T10:00:00Z"><w:r><w:delText xml:space="preserve">${text}</w:delText></w:r></w:del>`;

/** A report of `n` paragraphs; `tracked` puts an insertion and a deletion by `author` in paragraph `at`. */
function report(n, { tracked = false, author = "Anna Bianchi", at = 1 } = {}) {
  const body = [];
  for (let k = 0; k < n; k++) {
    const text = `Paragrafo ${k + 1}: il fornitore garantisce la continuità del servizio secondo i livelli concordati nel presente documento tecnico.`;
    if (tracked && k === at) {
      body.push(para(run("Il canone mensile è di ") + del(1, author, "mille") + ins(2, author, "duemila") + run(" euro, oltre IVA.")));
    }
    body.push(para(run(text)));
  }
  return wordDoc(body);
}

/** What the head of pane i shows, with the tooltips. */
function head(page, i) {
  return page.evaluate((i) => {
    const h = document.querySelector(`.pane[data-side="${i}"] .pane-head`);
    const q = (s) => h.querySelector(s);
    const shown = (e) => !!e && e.getBoundingClientRect().width > 0;
    return {
      classes: [...h.children].map((e) => e.className),
      ftype: q(".ftype")?.textContent,
      fname: q(".fname")?.textContent,
      fnameTip: q(".fname")?.title,
      fdate: q(".fdate")?.textContent ?? null,
      fdateTip: q(".fdate")?.title ?? null,
      revCount: q(".rev-count")?.textContent ?? null,
      revTip: q(".rev-count")?.title ?? null,
      segTip: q(".seg")?.title ?? null,
      segName: q(".seg")?.getAttribute("aria-label") ?? null,
      buttons: [...h.querySelectorAll(".seg button")].map((b) => [b.textContent, b.getAttribute("aria-pressed")]),
      sigs: q(".sigs")?.textContent ?? null,
      sigsTip: q(".sigs")?.title ?? null,
      shown: { fdate: shown(q(".fdate")), revCount: shown(q(".rev-count")), seg: shown(q(".seg")), pager: shown(q(".pager")) },
      pager: [...h.querySelectorAll(".pager button")].map((b) => b.getAttribute("aria-label")),
    };
  }, i);
}

describe("the heads", () => {
  test("a Word file with two revisions by one author: count, authors, the selector and the date", T, async () => {
    const page = await compare(W("piano.docx", report(4)), W("piano-rev.docx", report(4, { tracked: true }), T0 + 86_400_000));
    const [l, r] = [await head(page, 0), await head(page, 1)];
    assert.deepEqual(l.classes, ["side-dot", "ftype docx", "fname", "fdate", "pager"]);
    assert.equal(l.ftype, "DOCX");
    assert.equal(l.fname, "piano.docx");
    assert.equal(l.fnameTip, "piano.docx");
    assert.equal(l.fdate, "3 mar 2025");
    assert.equal(l.fdateTip, "Ultima modifica: 3 mar 2025, 10:30");
    assert.equal(l.revCount, null, "no revisions, no selector");
    assert.deepEqual(l.pager, ["Pagina precedente", "Pagina successiva"]);
    assert.deepEqual(r.classes, ["side-dot", "ftype docx", "fname", "fdate", "revs", "pager"]);
    assert.equal(r.revCount, "2 revisioni");
    assert.equal(r.revTip, "Autori: Anna Bianchi");
    assert.equal(r.segTip, "2 revisioni di Anna Bianchi");
    assert.equal(r.segName, "Revisioni");
    assert.deepEqual(r.buttons, [
      ["Accettate", "true"],
      ["Rifiutate", "false"],
    ]);
    // The dots: the old colour on the left, the new one on the right.
    const dots = await page.$$eval("#ws .side-dot", (ds) => ds.map((d) => getComputedStyle(d).backgroundColor));
    assert.deepEqual(dots, ["rgb(215, 38, 61)", "rgb(14, 159, 110)"]);
    await page.close();
  });

  test("a head narrower than 620 px hides the date and the count but keeps the selector and the pager", T, async () => {
    const a = W("piano.docx", report(4));
    const b = W("piano-rev.docx", report(4, { tracked: true }));
    const wide = await compare(a, b, { viewport: { width: 2000, height: 900 } });
    assert.deepEqual((await head(wide, 1)).shown, { fdate: true, revCount: true, seg: true, pager: true });
    await wide.close();
    const narrow = await compare(a, b, { viewport: { width: 1440, height: 900 } });
    const w = await narrow.$eval('.pane[data-side="1"] .pane-head', (h) => h.getBoundingClientRect().width);
    assert.ok(w <= 620, `the head is ${w} px wide`);
    assert.deepEqual((await head(narrow, 1)).shown, { fdate: false, revCount: false, seg: true, pager: true });
    await narrow.close();
  });

  test("a PDF signed twice: the count and every signature in the tooltip", T, async () => {
    const page = await compare(P("dummy.pdf", corpus("signpdf-w3dummy.pdf")), P("firmato.pdf", corpus("signpdf-signed-twice.pdf")));
    const r = await head(page, 1);
    assert.equal(r.ftype, "PDF");
    assert.equal(r.sigs, "2 firme");
    const sigs = await page.evaluate(() => globalThis.__bivera.S.sides[1].doc.sigs);
    assert.equal(sigs.length, 2);
    const lines = ["Firme digitali:"];
    for (const s of sigs) {
      lines.push(`• ${s.line}`);
      if (s.ca) lines.push(`   certificato rilasciato da ${s.ca}`);
    }
    lines.push("", "La validità delle firme non viene verificata.");
    assert.equal(r.sigsTip, lines.join("\n"));
    assert.equal((await head(page, 0)).sigs, null);
    await page.close();
  });

  test("the similarity meter: the share, its bar and its colour", T, async () => {
    const page = await compare(W("a.docx", report(4)), W("b.docx", report(4, { tracked: true })));
    const m = await page.evaluate(() => {
      const bar = document.querySelector("#sim .sim-bar > i");
      return {
        sim: globalThis.__bivera.S.result.sim,
        pct: document.querySelector("#sim .sim-pct").textContent,
        width: bar.style.width,
        colour: getComputedStyle(bar).backgroundColor,
      };
    });
    const pct = Math.round(m.sim * 100);
    assert.ok(pct >= 70);
    assert.equal(m.pct, `${pct}%`);
    assert.equal(m.width, `${pct}%`);
    assert.equal(m.colour, "rgb(14, 159, 110)");
    // The bands: red below 40 %, amber below 70 %, green from 70 % (the share rounded first).
    const bands = await page.evaluate(() => {
      const { S, renderHeads } = globalThis.__bivera;
      const out = [];
      for (const sim of [0, 0.394, 0.395, 0.69, 0.694, 0.695, 1]) {
        S.result.sim = sim;
        renderHeads();
        const bar = document.querySelector("#sim .sim-bar > i");
        out.push([document.querySelector("#sim .sim-pct").textContent, getComputedStyle(bar).backgroundColor]);
      }
      return out;
    });
    const [RED, AMBER, GREEN] = ["rgb(215, 38, 61)", "rgb(192, 125, 16)", "rgb(14, 159, 110)"];
    assert.deepEqual(bands, [
      ["0%", RED],
      ["39%", RED],
      ["40%", AMBER],
      ["69%", AMBER],
      ["69%", AMBER],
      ["70%", GREEN],
      ["100%", GREEN],
    ]);
    await page.close();
  });
});

describe("the revision selector", () => {
  test("Rifiutate on the right compares again, keeps the left pane's place and the left side's mode", T, async () => {
    const page = await compare(W("piano-rev-a.docx", report(40, { tracked: true, at: 30 })), W("piano-rev-b.docx", report(40, { tracked: true, at: 30 })));
    // The same file on both sides, both accepted: nothing differs.
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.hunks.length), 0);
    const frac = await page.evaluate(() => {
      const sc = document.querySelector('.pane[data-side="0"] .scroller');
      sc.scrollTop = 0.5 * sc.scrollHeight;
      return sc.scrollTop / sc.scrollHeight;
    });
    await page.click('.pane[data-side="1"] .seg button:has-text("Rifiutate")');
    await page.waitForFunction(() => globalThis.__bivera.S.hunks.length > 0 && document.querySelector("#busy").hidden, null, { timeout: 60_000 });
    await page.waitForFunction(() => document.querySelector('.pane[data-side="1"] .seg button[aria-pressed="true"]')?.textContent === "Rifiutate");
    const after = await page.evaluate(() => {
      const { S } = globalThis.__bivera;
      const sc = document.querySelector('.pane[data-side="0"] .scroller');
      return {
        modes: S.sides.map((s) => s.mode),
        frac: sc.scrollTop / sc.scrollHeight,
        types: S.hunks.map((h) => h.type).sort(),
        left: [...document.querySelectorAll('.pane[data-side="0"] .seg button')].map((b) => b.getAttribute("aria-pressed")),
      };
    });
    assert.deepEqual(after.modes, ["accept", "reject"]);
    assert.deepEqual(after.left, ["true", "false"]);
    assert.ok(Math.abs(after.frac - frac) < 0.005, `the left pane stays at ${frac}: ${after.frac}`);
    assert.deepEqual(after.types, ["mod"], "the rejected revision is the one change");
    // A click on the pressed button does nothing.
    await page.evaluate(() => {
      globalThis.__bivera.S.result.seen = true;
    });
    await page.click('.pane[data-side="1"] .seg button:has-text("Rifiutate")');
    await page.waitForTimeout(500);
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.result.seen), true, "no new run");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("the hint shows once, under the left selector, until it is dismissed", T, async () => {
    const a = W("a.docx", report(4, { tracked: true }));
    const b = W("b.docx", report(4, { tracked: true, author: "Marco Verdi" }));
    const page = await compare(a, b, { hint: true });
    // Past its entrance, which slides it down a little.
    await page.waitForTimeout(400);
    const h = await page.evaluate(() => {
      const hint = document.querySelector("#revHint");
      const seg = document.querySelector('.pane[data-side="0"] .seg').getBoundingClientRect();
      const r = hint.getBoundingClientRect();
      const ax = parseFloat(hint.style.getPropertyValue("--ax"));
      return { hidden: hint.hidden, visibility: getComputedStyle(hint).visibility, top: r.top, segBottom: seg.bottom, arrow: r.left + ax, segMid: seg.left + seg.width / 2 };
    });
    assert.equal(h.hidden, false);
    assert.equal(h.visibility, "visible");
    assert.ok(Math.abs(h.top - (h.segBottom + 10)) < 1, "just under the selector");
    assert.ok(Math.abs(h.arrow - h.segMid) < 1, "its arrow points at the left selector's middle");
    // Any press outside closes it, and it is stored.
    await page.mouse.click(700, 600);
    assert.equal(await page.$eval("#revHint", (e) => e.hidden), true);
    assert.equal(await page.evaluate(() => localStorage.getItem("bivera-revisions-hint")), "1");
    await page.close();

    // The next comparison with a selector does not show it again.
    const again = await open();
    await pick(again, 0, a);
    await pick(again, 1, b);
    await workspaceShown(again, 60_000);
    await again.waitForSelector("#ws .seg");
    await again.waitForTimeout(300);
    assert.equal(await again.$eval("#revHint", (e) => e.hidden), true);
    await again.close();
  });

  test("the hint closes with its button and with Escape, and hides with the workspace", T, async () => {
    const a = W("a.docx", report(4));
    const b = W("b.docx", report(4, { tracked: true }));
    let page = await compare(a, b, { hint: true });
    assert.equal(await page.$eval("#revHint", (e) => e.hidden), false);
    await page.click("#revHintOk");
    assert.equal(await page.$eval("#revHint", (e) => e.hidden), true);
    await page.close();

    page = await compare(a, b, { hint: true });
    // Back to the start screen from the keyboard (a press would close it): still open, but not to be seen.
    await page.focus("#home");
    await page.keyboard.press("Enter");
    await page.waitForFunction(() => !document.querySelector("#landing").hidden);
    await page.waitForTimeout(100);
    assert.deepEqual(await page.$eval("#revHint", (e) => [e.hidden, getComputedStyle(e).visibility]), [false, "hidden"]);
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval("#revHint", (e) => e.hidden), true);
    assert.equal(await page.evaluate(() => localStorage.getItem("bivera-revisions-hint")), "1");
    await page.close();
  });
});

describe("the page arrows", () => {
  test("step one page at a time and stop at the first and the last", T, async () => {
    const page = await compare(W("a.docx", report(60)), W("b.docx", report(60, { tracked: true, at: 50 })));
    const pages = await page.evaluate(() => globalThis.__bivera.S.layout.pageTop[0].length);
    assert.ok(pages >= 3, `${pages} pages`);
    const prev = '.pane[data-side="0"] .pager button[aria-label="Pagina precedente"]';
    const next = '.pane[data-side="0"] .pager button[aria-label="Pagina successiva"]';
    const where = () =>
      page.evaluate(() => {
        const { S, currentPage } = globalThis.__bivera;
        const sc = document.querySelector('.pane[data-side="0"] .scroller');
        const p = currentPage(0);
        return { p, gap: S.layout.pageTop[0][p] - sc.scrollTop, driver: S.driver };
      });
    const still = async () => {
      await page.waitForTimeout(700);
      await page.waitForFunction(
        () =>
          new Promise((res) => {
            const sc = document.querySelector('.pane[data-side="0"] .scroller');
            const t = sc.scrollTop;
            setTimeout(() => res(sc.scrollTop === t), 150);
          }),
      );
    };
    await page.click(prev);
    await still();
    assert.equal((await where()).p, 0, "the first page stays");
    await page.click(next);
    await still();
    let w = await where();
    assert.equal(w.p, 1);
    assert.ok(Math.abs(w.gap - 16) < 1.5, `page 2's top stands 16 px below the pane's top (${w.gap})`);
    assert.equal(w.driver, 0);
    await page.click(next);
    await still();
    assert.equal((await where()).p, 2);
    // From the end, the last page stays.
    await page.evaluate(() => {
      const sc = document.querySelector('.pane[data-side="0"] .scroller');
      sc.scrollTop = sc.scrollHeight;
    });
    await page.waitForTimeout(100);
    const last = (await where()).p;
    assert.equal(last, pages - 1);
    await page.click(next);
    await still();
    assert.equal((await where()).p, pages - 1);
    await page.close();
  });
});

/** `bytes` with the first `from` replaced by `to` (same length): a stored part's CRC then fails. */
function damage(bytes, from, to) {
  const out = Buffer.from(bytes);
  const at = out.indexOf(from);
  assert.ok(at >= 0 && from.length === to.length);
  out.write(to, at);
  return out;
}

/** A Word file whose main part claims DEFLATE while holding its text as it is: it cannot be read. */
function undecodable(bytes) {
  const out = Buffer.from(bytes);
  const name = Buffer.from("word/document.xml");
  for (let at = out.indexOf(name); at >= 0; at = out.indexOf(name, at + 1)) {
    // The name stands 30 bytes into a local header (method at 8), 46 into a central one (method at 10).
    if (out.readUInt32LE(at - 30) === 0x04034b50) out.writeUInt16LE(8, at - 30 + 8);
    else if (out.readUInt32LE(at - 46) === 0x02014b50) out.writeUInt16LE(8, at - 46 + 10);
  }
  return out;
}

describe("names and damaged files", () => {
  test("bidirectional controls in file and author names show as marks and reorder nothing", T, async () => {
    const tricky = "foto\u202Egpj.docx";
    const page = await compare(W(tricky, report(4)), W("b\u2067.docx", report(4, { tracked: true, author: "Anna\u202Eovil" }), T0 + 86_400_000));
    const [l, r] = [await head(page, 0), await head(page, 1)];
    assert.equal(l.fname, "foto‹RLO›gpj.docx");
    assert.equal(l.fnameTip, "foto‹RLO›gpj.docx");
    assert.equal(r.fname, "b‹RLI›.docx");
    assert.equal(r.revTip, "Autori: Anna‹RLO›ovil");
    const shown = await page.evaluate(() => ({
      title: document.title,
      controls: [...document.querySelectorAll("#ws .pane-head")].some((h) => /[\u202A-\u202E\u2066-\u2069]/.test(h.textContent + h.innerHTML)),
      isolated: [...document.querySelectorAll("#ws .fname > span")].every((s) => getComputedStyle(s).unicodeBidi === "isolate"),
    }));
    assert.equal(shown.title, "foto‹RLO›gpj.docx ↔ b‹RLI›.docx – Bivera");
    // The download menu names both files, and the Word file's suggested name shows the mark.
    await page.click("#printBtn");
    assert.deepEqual(await page.$$eval("#printMenu .pm-name", (l) => l.map((e) => e.textContent)), ["foto‹RLO›gpj.docx", "b‹RLI›.docx"]);
    const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#wordBtn")]);
    assert.equal(dl.suggestedFilename(), "b‹RLI› - con revisioni.docx");
    assert.equal(shown.controls, false, "no bidirectional control is drawn");
    assert.equal(shown.isolated, true);
    await page.close();
    // A refusal naming such a file: the mark in the text, the name in an isolate of its own.
    const start = await open();
    await dragFiles(start, "#landing", [W("a.docx", report(2)), file("x\u202Efdp.png", Buffer.from("png"), { type: "image/png" })], { x: 5, y: 80 });
    await toastShows(start, "«x‹RLO›fdp.png» non è un file .docx o .pdf.");
    assert.equal(await start.$eval("#toast bdi", (b) => b.textContent), "x‹RLO›fdp.png");
    await start.close();
  });

  test("a Word file failing its CRC check is compared, its head saying it is damaged", T, async () => {
    const good = report(4);
    const page = await compare(W("buono.docx", good), W("rovinato.docx", damage(good, "Paragrafo 2", "Paragrafo X"), T0 + 86_400_000));
    const [l, r] = [await head(page, 0), await head(page, 1)];
    assert.ok(!l.classes.includes("damaged"));
    assert.deepEqual(r.classes, ["side-dot", "ftype docx", "fname", "fdate", "damaged", "pager"]);
    assert.equal(await page.$eval('.pane[data-side="1"] .damaged', (e) => e.textContent), "file danneggiato: il testo potrebbe essere incompleto");
    // The text as it was read is compared: the one changed word shows.
    assert.equal(await page.evaluate(() => globalThis.__bivera.S.hunks.length), 1);
    await page.close();
  });

  test("a Word file that cannot be read is refused naming it and the cause, as the command line does", T, async () => {
    const page = await open();
    await pick(page, 0, W("rotto.docx", undecodable(report(4))));
    await pick(page, 1, W("buono.docx", report(4)));
    await toastShows(page, /^Non riesco a leggere «rotto\.docx»\.\s*\(ZIP: cannot inflate word\/document\.xml: [^)]+\)$/);
    await page.close();
  });
});
