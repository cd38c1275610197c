// Saving the comparison: the download menu and its keys, the four print layouts saved as PDF
// (Chromium's own print of the print media, read back with poppler's pdfinfo and pdftotext),
// PDF pages kept as vector text, margin notes, the window title, and the Word download read
// back by our own reader.
//
// The platform's print dialog is the one thing a test cannot press: `window.print` is
// replaced by a counter, and `page.pdf()` then prints what the dialog would have printed
// (it fires the before-print and after-print events as a real print does).

import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, describe, test } from "node:test";
import { setup, file, pick, toastShows, workspaceShown } from "./helpers.mjs";
import { docx, pdf, DOCX_TYPE } from "./fixtures/make.mjs";
import { photoPdf } from "./fixtures/photo.mjs";

let env;
let tmp;
before(async () => {
  env = await setup();
  tmp = mkdtempSync(join(tmpdir(), "bivera-print-"));
});
after(async () => {
  await env?.close();
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

const W = (name, data) => file(name, data, { type: DOCX_TYPE });
const P = (name, data) => file(name, data, { type: "application/pdf" });

/** A PDF page of numbered sentences, one a line, starting at the top. */
function sentences(lines) {
  return lines.map((t, k) => [72, 770 - 18 * k, 11, t]);
}

const A_PAGES = [
  sentences(["Alpha page one opens the agreement.", "The supplier delivers every month.", "Payment is due in thirty days."]),
  sentences(["Beta page two lists the goods.", "Prices are fixed for one year."]),
  sentences(["Gamma page three ends the original."]),
];
const B_PAGES = [
  sentences(["Alpha page one opens the agreement.", "The supplier delivers every week.", "Payment is due."]),
  sentences(["Beta page two lists the goods.", "Prices are fixed for one year."]),
  sentences(["Gamma page three ends the original."]),
  sentences(["Delta page four is new."]),
  sentences(["Epsilon page five is new as well."]),
];
const pdfA = P("Contratto.pdf", pdf(A_PAGES));
const pdfB = P("Contratto finale.PDF", pdf(B_PAGES));

async function compare(fa, fb, { inspect = false } = {}) {
  const page = await env.page();
  if (inspect) {
    await page.goto(`${env.serve.url}&inspect`);
    await page.waitForSelector(".drop[data-side='1']");
  }
  await pick(page, 0, fa);
  await pick(page, 1, fb);
  await page.waitForFunction(() => !document.querySelector("#ws").hidden || !document.querySelector("#dlg").hidden, null, {
    timeout: 60_000,
  });
  if (await page.$eval("#dlg", (d) => !d.hidden)) await page.click("#dlgGo");
  await workspaceShown(page, 60_000);
  await page.evaluate(() => {
    window.__printed = [];
    window.print = () => window.__printed.push(document.title);
  });
  return page;
}

let n = 0;
/** Chooses a layout in the menu, waits for the dialog call, saves the print as PDF and reads it. */
async function printLayout(page, layout) {
  const before = await page.evaluate(() => window.__printed.length);
  await page.click("#printBtn");
  await page.click(`#printMenu .pm-item[data-layout="${layout}"]`);
  await page.waitForFunction((k) => window.__printed.length > k, before, { timeout: 60_000 });
  const title = await page.evaluate(() => window.__printed.at(-1));
  const buf = await page.pdf({ preferCSSPageSize: true, printBackground: true });
  const path = join(process.env.BIVERA_PRINT_KEEP || tmp, `print-${n++}-${layout}.pdf`);
  writeFileSync(path, buf);
  const info = execFileSync("pdfinfo", [path], { encoding: "utf8" });
  const pages = Number(/^Pages:\s+(\d+)/m.exec(info)[1]);
  const [w, h] = /^Page size:\s+([\d.]+) x ([\d.]+)/m.exec(info).slice(1).map(Number);
  const text = (k) =>
    execFileSync("pdftotext", ["-layout", ...(k ? ["-f", String(k), "-l", String(k)] : []), path, "-"], { encoding: "utf8" });
  return { buf, path, pages, landscape: w > h, title, text, size: buf.length };
}

/** The pictures of a saved PDF as pdfimages lists them: {page, w, h, enc, type}. */
function images(path) {
  const out = execFileSync("pdfimages", ["-list", path], { encoding: "utf8" }).split("\n").slice(2);
  return out
    .map((l) => l.trim().split(/\s+/))
    .filter((f) => f.length > 8)
    .map((f) => ({ page: Number(f[0]), type: f[2], w: Number(f[3]), h: Number(f[4]), enc: f[8] }));
}

describe("download menu", () => {
  test("opens on the button and on Ctrl+P, names the files, moves with the arrows and closes on Escape", async () => {
    const page = await compare(pdfA, pdfB);
    assert.equal(await page.$eval("#printMenu", (m) => m.hidden), true);
    await page.keyboard.press("Control+p");
    assert.equal(await page.$eval("#printMenu", (m) => m.hidden), false);
    assert.equal(await page.$eval("#printBtn", (b) => b.getAttribute("aria-expanded")), "true");
    const names = await page.$$eval("#printMenu .pm-name", (ds) => ds.map((d) => d.textContent));
    assert.deepEqual(names, ["Contratto.pdf", "Contratto finale.PDF"]);
    assert.equal(await page.$eval("#wordNote", (d) => d.textContent), "Dal PDF arriva solo il testo: la formattazione è semplificata");
    const focused = () => page.evaluate(() => [...document.querySelectorAll("#printMenu button")].indexOf(document.activeElement));
    assert.equal(await focused(), 0);
    await page.keyboard.press("ArrowUp");
    assert.equal(await focused(), 4, "up from the first wraps to the last (the Word entry)");
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), 0);
    await page.keyboard.press("ArrowDown");
    assert.equal(await focused(), 1);
    await page.keyboard.press("Escape");
    assert.equal(await page.$eval("#printMenu", (m) => m.hidden), true);
    assert.equal(await page.evaluate(() => document.activeElement?.id), "printBtn");
    await page.click("#printBtn");
    assert.equal(await page.$eval("#printMenu", (m) => m.hidden), false);
    await page.mouse.click(700, 500);
    assert.equal(await page.$eval("#printMenu", (m) => m.hidden), true, "a click outside closes it");
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  test("on the start screen Ctrl+P is left to the platform, and a print of the screen points to the button", async () => {
    const page = await env.page();
    await page.keyboard.press("Control+p");
    assert.equal(await page.$eval("#printMenu", (m) => m.hidden), true);
    const path = join(tmp, "screen.pdf");
    writeFileSync(path, await page.pdf());
    const text = execFileSync("pdftotext", [path, "-"], { encoding: "utf8" }).replace(/\s+/g, " ").trim();
    assert.equal(text, "Per salvare il confronto in PDF usa il pulsante «Scarica» in alto.");
    await page.close();
  });
});

describe("print layouts of two PDFs", () => {
  let page;
  before(async () => {
    page = await compare(pdfA, pdfB);
  });
  after(async () => {
    await page?.close();
  });

  test("side by side: one landscape sheet per page of the longer side, captions, header, vector text", async () => {
    const shown = await page.title();
    const out = await printLayout(page, "both");
    assert.equal(out.title, "Bivera - Contratto finale");
    assert.equal(out.pages, 6, "five sheets, then the list of changes");
    assert.equal(out.landscape, true);
    assert.deepEqual(images(out.path), [], "text pages print without any picture");
    const first = out.text(1);
    for (const s of ["Bivera", "Le due versioni affiancate", "Contratto.pdf", "Contratto finale.PDF", "Testo in comune"]) {
      assert.match(first, new RegExp(s.replace(/[.*+?^${}()|[\]\\]/g, "\\$&")), `sheet 1 names ${s}`);
    }
    assert.match(first, /Originale, pag\. 1 di 3/);
    assert.match(first, /Nuova versione, pag\. 1 di 5/);
    // The PDF pages' own words come back as text: drawn as vector, not as pictures.
    assert.match(first, /supplier delivers every month/);
    assert.match(first, /supplier delivers every week/);
    const fifth = out.text(5);
    assert.match(fifth, /Nuova versione, pag\. 5 di 5/);
    assert.doesNotMatch(fifth, /Originale, pag\./, "sheet 5 has an empty left slot");
    assert.match(fifth, /Epsilon page five/);
    // The sheets, then the list of changes.
    const all = out.text();
    assert.match(all, /Elenco delle modifiche/);
    const sheets = (all.match(/Nuova versione, pag\. \d di 5/g) ?? []).length;
    assert.equal(sheets, 5);
    // Title restored once the print is over.
    assert.equal(await page.title(), "Contratto.pdf ↔ Contratto finale.PDF – Bivera");
    assert.equal(await page.$("#printRoot"), null);
  });

  test("final version of a PDF: margin notes for a removal and a replacement, portrait", async () => {
    const out = await printLayout(page, "redline");
    assert.equal(out.title, "Bivera - Contratto finale - con modifiche");
    assert.equal(out.landscape, false);
    const first = out.text(1);
    assert.match(first, /Versione finale, con le modifiche/);
    assert.match(first, /Sostituito/);
    assert.match(first, /month/);
    assert.match(first, /Tolto/);
    assert.match(first, /in thirty days/);
    assert.match(first, /tolto, a margine/);
  });

  test("the new version alone, with its title, and a text-only sheet stays small", async () => {
    const out = await printLayout(page, "1");
    assert.equal(out.title, "Bivera - Contratto finale - nuova versione");
    assert.match(out.text(1), /Nuova versione, con le parti aggiunte o cambiate/);
    assert.match(out.text(1), /Contratto\.pdf/, "the header names both files");
    assert.match(out.text(5), /Epsilon page five/);
    // Five text pages and the list: far below what five page pictures would weigh.
    assert.ok(out.size / out.pages < 100_000, `${out.size} bytes for ${out.pages} pages`);
  });

  test("the original alone, and the full list under a filter", async () => {
    const chips = await page.$$eval("#chips .chip", (cs) => cs.map((c) => c.dataset.f));
    assert.ok(chips.includes("add"));
    await page.click('#chips .chip[data-f="add"]');
    const shown = await page.$$eval("#list > .chg", (l) => l.length);
    const out = await printLayout(page, "0");
    assert.equal(out.title, "Bivera - Contratto - originale");
    assert.match(out.text(1), /Originale, con le parti tolte o cambiate/);
    assert.equal(out.pages >= 3, true);
    const all = await page.evaluate(() => document.querySelector("#panelTitle").textContent);
    const total = Number(/\d+/.exec(all)[0]);
    assert.ok(total > shown, `${total} changes, ${shown} under the filter`);
    const listText = out.text().split("Elenco delle modifiche")[1] ?? "";
    for (let k = 1; k <= total; k++) assert.match(listText, new RegExp(`(^|\\s)${k}\\s`), `entry ${k} is printed`);
    assert.equal(await page.$eval('#chips .chip[data-f="add"]', (c) => c.getAttribute("aria-pressed")), "true");
    assert.equal(await page.$$eval("#list > .chg", (l) => l.length), shown);
  });

  test("a cancelled dialog leaves no trace once the pointer moves", async () => {
    const before = await page.evaluate(() => window.__printed.length);
    const shown = await page.title();
    await page.click("#printBtn");
    await page.click('#printMenu .pm-item[data-layout="1"]');
    await page.waitForFunction((k) => window.__printed.length > k, before);
    assert.notEqual(await page.$("#printRoot"), null);
    await page.mouse.move(300, 300);
    await page.mouse.move(320, 320);
    await page.waitForFunction(() => !document.querySelector("#printRoot") && document.title === "Contratto.pdf ↔ Contratto finale.PDF – Bivera");
    assert.equal(await page.evaluate(() => document.body.classList.contains("printing")), false);
    assert.deepEqual(page.errors, []);
  });
});

describe("pictures in PDF pages", () => {
  test("an opaque photograph prints as JPEG, a logo with a transparent background losslessly", async () => {
    const lines = ["A report with a photograph.", "The caption stays text."];
    const a = P("Foto.pdf", photoPdf([{ lines, photo: [300, 225], logo: true }]));
    const b = P("Foto 2.pdf", photoPdf([{ lines: [...lines, "One more line."], photo: [300, 225], logo: true }]));
    const page = await compare(a, b);
    const out = await printLayout(page, "1");
    const pics = images(out.path).filter((i) => i.type === "image");
    const photo = pics.find((i) => i.w === 300 && i.h === 225);
    assert.ok(photo, `the photograph is in the file: ${JSON.stringify(pics)}`);
    assert.equal(photo.enc, "jpeg");
    const logo = pics.find((i) => i.w === 80 && i.h === 80);
    assert.ok(logo, `the logo is in the file: ${JSON.stringify(pics)}`);
    assert.notEqual(logo.enc, "jpeg");
    assert.match(out.text(1), /The caption stays text/);
    await page.close();
  });
});

describe("recording PDF pages", () => {
  test("pictures of exactly 4096 pixels stay lossless, larger opaque ones become JPEG", async () => {
    const pages = [
      { lines: ["A page with a small picture."], photo: [64, 64] },
      { lines: ["A page with a picture one column wider."], photo: [65, 64] },
    ];
    const a = P("Piccole.pdf", photoPdf(pages));
    const b = P("Piccole 2.pdf", photoPdf([{ ...pages[0], lines: ["A page with a small picture, changed."] }, pages[1]]));
    const page = await compare(a, b);
    const out = await printLayout(page, "1");
    const pics = images(out.path).filter((i) => i.type === "image");
    const small = pics.find((i) => i.w === 64 && i.h === 64);
    const wider = pics.find((i) => i.w === 65 && i.h === 64);
    assert.ok(small && wider, JSON.stringify(pics));
    assert.notEqual(small.enc, "jpeg");
    assert.equal(wider.enc, "jpeg");
    await page.close();
  });

  test("a page of 595.3 × 841.9 points gets a canvas of 1588 × 2246 pixels, printed at 794 × 1123", async () => {
    const pg = { lines: ["An A4 page measured in points."], size: [595.3, 841.9] };
    const a = P("Misure.pdf", photoPdf([pg]));
    const b = P("Misure 2.pdf", photoPdf([{ ...pg, lines: ["An A4 page measured in points, again."] }]));
    const page = await compare(a, b);
    await page.click("#printBtn");
    await page.click('#printMenu .pm-item[data-layout="1"]');
    await page.waitForFunction(() => window.__printed.length > 0);
    const got = await page.$eval("#printRoot .page.pdf", (p) => {
      const cv = p.querySelector("canvas");
      return [cv.width, cv.height, p.style.width, p.style.height];
    });
    assert.deepEqual(got, [1588, 2246, "794px", "1123px"]);
    await page.mouse.move(5, 5);
    await page.mouse.move(9, 9);
    await page.close();
  });

  test("many removals at the bottom of a page: the notes stay inside the page, in a smaller type", async () => {
    const n = 30;
    const old = Array.from(
      { length: n },
      (_, k) => `Clause ${k + 1} keeps the word, minus a phrase of several words cut ${k + 1}, and some more words besides, here.`,
    );
    const neu = Array.from({ length: n }, (_, k) => `Clause ${k + 1} keeps the word, here.`);
    // The lines fill the lower two thirds of the page; their notes need more than its height.
    const a = P("Note.pdf", photoPdf([{ lines: old, at: [40, 560] }]));
    const b = P("Note 2.pdf", photoPdf([{ lines: neu, at: [40, 560] }]));
    const page = await compare(a, b, { inspect: true });

    await page.click("#printBtn");
    await page.click('#printMenu .pm-item[data-layout="redline"]');
    await page.waitForFunction(() => window.__printed.length > 0);
    const r = await page.$eval("#printRoot .rl-notes", (col) => {
      const notes = [...col.querySelectorAll(".rl-note")].map((e) => [e.offsetTop, e.offsetHeight, e.querySelector(".rl-kind").textContent]);
      return { h: col.offsetHeight, size: parseFloat(col.style.fontSize), notes, links: col.parentElement.querySelectorAll(".rl-link").length };
    });
    assert.equal(r.notes.length, n);
    assert.equal(r.links, n);
    assert.ok(r.notes.every(([, , kind]) => kind === "Tolto"));
    assert.ok(r.size < 8.5 && r.size >= 6 - 1e-9, `font ${r.size}px`);
    for (const [top, h] of r.notes) assert.ok(top >= 0 && top + h <= r.h + 0.5, `note at ${top}+${h} in ${r.h}`);
    if (r.size > 6) for (let k = 1; k < n; k++) assert.ok(r.notes[k][0] >= r.notes[k - 1][0] + r.notes[k - 1][1], `note ${k} overlaps`);
    await page.mouse.move(5, 5);
    await page.mouse.move(9, 9);
    await page.close();
  });

  test("a dense landscape page: notes down the sheet's height, none over another, the rest on the next sheet", async () => {
    // A wide page fitted to a portrait sheet is short; 60 removals cannot all sit beside it.
    const n = 60;
    const cut = (k, w) => `minus a long phrase of many words that the new version cut away from the ${w} of row ${k + 1}, with a clause that runs on and on`;
    const old = Array.from({ length: n }, (_, k) => `Row ${k + 1} opens, ${cut(k, "start")}, goes on in the middle, ${cut(k, "end")}.`);
    const neu = Array.from({ length: n }, (_, k) => `Row ${k + 1} opens, goes on in the middle.`);
    const lines = (t) => [{ lines: t, size: [842, 595], at: [40, 570], lead: 9 }];
    const a = P("Tabella.pdf", photoPdf(lines(old)));
    const b = P("Tabella 2.pdf", photoPdf([...lines(neu), { lines: ["A last page without any change."] }]));
    const page = await compare(a, b, { inspect: true });
    await page.click("#printBtn");
    await page.click('#printMenu .pm-item[data-layout="redline"]');
    await page.waitForFunction(() => window.__printed.length > 0);
    const r = await page.evaluate(() => {
      // Laid out off screen again, as it was measured, to read the sizes back.
      document.querySelector("#printRoot").classList.add("measuring");
      const sheets = [...document.querySelectorAll("#printRoot .sheet")];
      return sheets.map((sh) => {
        const row = sh.querySelector(".sheet-row");
        const col = sh.querySelector(".rl-notes");
        const fit = sh.querySelector(".fit");
        const notes = col ? [...col.querySelectorAll(".rl-note")].map((e) => [e.offsetTop, e.offsetHeight]) : [];
        return {
          more: sh.classList.contains("rl-more-sheet") ? sh.querySelectorAll(".rl-note").length : 0,
          rowH: row.clientHeight,
          rowW: row.clientWidth,
          colH: col ? col.offsetHeight : 0,
          fitW: fit ? fit.offsetWidth : 0,
          fitH: fit ? fit.offsetHeight : 0,
          notes,
        };
      });
    });
    // Every removal has its note, beside its page or on the sheet after it.
    const removals = await page.$eval("#panelTitle", (t) => parseInt(t.textContent, 10));
    const placed = r.reduce((t, s) => t + s.notes.length + s.more, 0);
    assert.equal(placed, removals, JSON.stringify(r.map((s) => [s.notes.length, s.more])));
    assert.ok(r.some((s) => s.more > 0), "some notes go on to the next sheet: " + JSON.stringify(r.map((s) => [s.notes.length, s.more, s.colH, s.fitH])));
    for (const s of r.filter((x) => x.notes.length)) {
      assert.ok(s.colH > s.fitH * 1.5, `the column (${s.colH}px) runs past the wide page (${s.fitH}px)`);
      for (const [top, h] of s.notes) assert.ok(top >= 0 && top + h <= s.colH + 0.5, `note at ${top}+${h} in ${s.colH}`);
      for (let k = 1; k < s.notes.length; k++) assert.ok(s.notes[k][0] >= s.notes[k - 1][0] + s.notes[k - 1][1], `note ${k} overlaps`);
    }
    // The last page has no note: it takes the sheet's whole width.
    const last = r.filter((s) => s.fitW > 0).at(-1);
    assert.ok(last.fitW > last.rowW * 0.95 || last.fitH > last.rowH * 0.95, JSON.stringify(last));
    assert.equal(r.filter((s) => s.notes.length === 0 && s.fitW > 0 && !s.more).length >= 1, true);
    await page.mouse.move(5, 5);
    await page.mouse.move(9, 9);
    await page.close();
  });

  test("a page that cannot be drawn ends in one toast and leaves the window as it was", async () => {
    const page = await compare(pdfA, pdfB, { inspect: true });
    await page.evaluate(() => {
      // pdf.js's page of the new version is gone: recording it fails.
      const p = globalThis.__bivera.S.sides[1].model.pages[1];
      p.page = { getViewport: p.page.getViewport.bind(p.page), render: () => ({ promise: Promise.reject(new Error("broken page")) }) };
    });
    await page.click("#printBtn");
    await page.click('#printMenu .pm-item[data-layout="both"]');
    assert.equal(await toastShows(page, "Non sono riuscito a preparare il PDF."), "Non sono riuscito a preparare il PDF.");
    assert.equal(await page.evaluate(() => window.__printed.length), 0, "no dialog");
    assert.equal(await page.$("#printRoot"), null);
    assert.equal(await page.title(), "Contratto.pdf ↔ Contratto finale.PDF – Bivera");
    assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
    assert.equal(await page.evaluate(() => document.body.classList.contains("printing")), false);
    await page.close();
  });
});

/** The words of a text, without the Private Use Area characters of glyphs drawn by pdf.js. */
function words(t) {
  return t.normalize("NFKC").replace(/[\uE000-\uF8FF]/g, "").split(/\s+/).filter(Boolean);
}

describe("searchable PDF pages", () => {
  const CORPUS = join(dirname(fileURLToPath(import.meta.url)), "..", "testdata", "corpus");
  // Real PDFs whose glyphs pdf.js draws with its own subset fonts, whose characters are
  // Private Use Area code points in the saved file: a subset CID TrueType font with
  // ligatures, and a two-column paper in subset Type 1 fonts.
  for (const [name, share] of [
    ["pdfjs-copy_paste_ligatures.pdf", 1],
    ["pdfjs-tracemonkey.pdf", 0.95],
  ]) {
    test(`the saved pages of ${name} read back as their words`, async () => {
      const real = P(name, readFileSync(join(CORPUS, name)));
      const page = await compare(pdfA, real);
      const out = await printLayout(page, "1");
      const src = join(CORPUS, name);
      const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [src], { encoding: "utf8" }))[1]);
      let found = 0;
      let total = 0;
      for (let k = 1; k <= pages; k++) {
        // Content order on both sides: the source as its page draws it, the saved sheet as
        // its layers draw it (the header, the drawing's glyphs, the page's text).
        const want = words(execFileSync("pdftotext", ["-raw", "-f", String(k), "-l", String(k), src, "-"], { encoding: "utf8" }));
        const got = words(execFileSync("pdftotext", ["-raw", "-f", String(k), "-l", String(k), out.path, "-"], { encoding: "utf8" }));
        if (share === 1) assert.ok(got.join(" ").includes(want.join(" ")), `page ${k}: ${want.join(" ")} in ${got.join(" ")}`);
        const left = new Map();
        for (const w of got) left.set(w, (left.get(w) ?? 0) + 1);
        for (const w of want) {
          total++;
          if (left.get(w) > 0) {
            found++;
            left.set(w, left.get(w) - 1);
          }
        }
      }
      assert.ok(found / total >= share, `${found} of ${total} words searchable`);
      assert.deepEqual(page.errors, []);
      await page.close();
    });
  }
});

describe("print layouts of two Word files", () => {
  test("the final version puts the removed words back, struck through; the list is complete", async () => {
    const a = W("Lettera.docx", docx(["The quick brown fox jumps.", "A paragraph that goes away entirely.", "The end."]));
    const b = W("Lettera nuova.docx", docx(["The slow brown fox jumps.", "The end.", "A new closing line."]));
    const page = await compare(a, b);
    const out = await printLayout(page, "redline");
    assert.equal(out.title, "Bivera - Lettera nuova - con modifiche");
    const t = out.text(1);
    assert.match(t, /quick/);
    assert.match(t, /slow/);
    assert.match(t, /A paragraph that goes away entirely/);
    assert.match(t, /testo tolto/);
    const side = await printLayout(page, "both");
    assert.equal(side.pages >= 1, true);
    assert.match(side.text(1), /Originale, pag\. 1 di 1/);
    await page.close();
  });

  test("a table of contents whose page numbers all moved keeps each old number on its entry's line", async () => {
    const titles = ["Introduction", "Scope", "Terms", "Principles", "Access", "Storage", "Transfer", "Review", "Audit", "Closing"];
    const entry = (t, n) => ({
      xml:
        '<w:p><w:pPr><w:tabs><w:tab w:val="right" w:leader="dot" w:pos="9000"/></w:tabs></w:pPr>' +
        `<w:r><w:t>${t}</w:t></w:r><w:r><w:tab/></w:r><w:r><w:t>${n}</w:t></w:r></w:p>`,
    });
    // Every section one page further on, and from the sixth one more: one replacement
    // running over the whole table.
    const body = titles.flatMap((t) => [{ xml: `<w:p><w:r><w:br w:type="page"/></w:r><w:r><w:t>${t}</w:t></w:r></w:p>` }, "Words of the section that stay."]);
    const a = W("Indice.docx", docx([...titles.map((t, k) => entry(t, 3 + 2 * k)), ...body]));
    const b = W("Indice 2.docx", docx([...titles.map((t, k) => entry(t, 4 + 2 * k + (k > 4 ? 1 : 0))), ...body, "A new paragraph."]));
    const page = await compare(a, b);
    const screen = await page.$$eval(".pane .page", (ps) => ps.length);
    const out = await printLayout(page, "redline");
    // pdftotext -layout keeps a line as it is printed: title, old number struck, new number.
    const lines = out.text(1).split("\n");
    titles.forEach((t, k) => {
      const line = lines.find((l) => new RegExp(`^\\s*${t}\\b`).test(l)) ?? "";
      const was = 3 + 2 * k;
      const now = 4 + 2 * k + (k > 4 ? 1 : 0);
      assert.match(line, new RegExp(`\\s${was}\\s*${now}\\s*$`), `${t}: ${JSON.stringify(line)}`);
    });
    // The final version's sheets, the one page of the list of changes aside, as many as
    // the new version's pages on screen.
    const sheets = out.pages - 1;
    const newPages = screen / 2;
    assert.ok(Math.abs(sheets - newPages) <= Math.max(1, 0.05 * newPages), `${sheets} sheets for ${newPages} pages`);
    await page.close();
  });
});

describe("final version of a numbered Word document", () => {
  test("a removed numbered paragraph stands before the next one, whose number stays on its line", async () => {
    // Numbered clauses; the new version drops the third and changes a word of the second.
    const numbering =
      '<?xml version="1.0" encoding="UTF-8" standalone="yes"?><w:numbering xmlns:w="http://schemas.openxmlformats.org/wordprocessingml/2006/main">' +
      '<w:abstractNum w:abstractNumId="0"><w:lvl w:ilvl="0"><w:start w:val="1"/><w:numFmt w:val="decimal"/><w:lvlText w:val="%1."/></w:lvl></w:abstractNum>' +
      '<w:num w:numId="1"><w:abstractNumId w:val="0"/></w:num></w:numbering>';
    const clause = (t) => ({
      xml: `<w:p><w:pPr><w:numPr><w:ilvl w:val="0"/><w:numId w:val="1"/></w:numPr></w:pPr><w:r><w:t xml:space="preserve">${t}</w:t></w:r></w:p>`,
    });
    const clauses = [
      "Oggetto. Il Fornitore presta al Cliente i servizi di manutenzione descritti nell’Allegato A.",
      "Durata. Il contratto ha durata di dodici mesi dalla data di sottoscrizione.",
      "Riservatezza. Le parti si obbligano a mantenere riservate le informazioni ricevute.",
      "Foro competente. Per ogni controversia è competente il Foro di Milano.",
    ];
    const a = W("Contratto.docx", docx(clauses.map(clause), { numbering }));
    const b = W("Contratto 2.docx", docx([clauses[0], clauses[1].replace("dodici", "ventiquattro"), clauses[3]].map(clause), { numbering }));
    const page = await compare(a, b);
    await page.click("#printBtn");
    await page.click('#printMenu .pm-item[data-layout="redline"]');
    await page.waitForFunction(() => window.__printed.length > 0);
    const r = await page.evaluate(() => {
      const blocks = [...document.querySelectorAll("#printRoot del.rl-block")];
      return {
        blocks: blocks.length,
        inLabel: document.querySelectorAll("#printRoot .num del").length,
        before: blocks.map((d) => d.nextElementSibling?.firstElementChild?.className ?? null),
        text: blocks.map((d) => d.textContent),
      };
    });
    assert.ok(r.blocks >= 1, JSON.stringify(r));
    assert.equal(r.inLabel, 0, JSON.stringify(r));
    assert.ok(r.before.every((c) => c === "num"), JSON.stringify(r));
    assert.ok(r.text.some((t) => /Riservatezza/.test(t)), JSON.stringify(r));
    await page.mouse.move(5, 5);
    await page.mouse.move(9, 9);
    await page.close();
  });
});

describe("Word download", () => {
  test("is named after the new version and reads back as the new version once accepted", async () => {
    const a = W("Offerta.docx", docx(["The price is ten euros.", "Delivery in May."]));
    const b = W("Offerta 2.DOCX", docx(["The price is twelve euros.", "Delivery in May.", "Valid for a month."]));
    const page = await compare(a, b);
    await page.click("#printBtn");
    assert.equal(
      await page.$eval("#wordNote", (d) => d.textContent),
      "La nuova versione, con le differenze da accettare o rifiutare",
    );
    const [dl] = await Promise.all([page.waitForEvent("download"), page.click("#wordBtn")]);
    assert.equal(dl.suggestedFilename(), "Offerta 2 - con revisioni.docx");
    const path = join(tmp, "export.docx");
    await dl.saveAs(path);
    // Our own reader: the file is compared with the new version as accepted and as rejected.
    const { readFileSync } = await import("node:fs");
    const bytes = readFileSync(path);
    const saved = W("export.docx", bytes);
    const check = await env.page();
    await pick(check, 0, b);
    await pick(check, 1, saved);
    await workspaceShown(check, 60_000);
    assert.equal(await check.$eval("#panelTitle", (t) => t.textContent), "Nessuna differenza");
    await check.close();
    assert.deepEqual(page.errors, []);
    await page.close();
  });
});
