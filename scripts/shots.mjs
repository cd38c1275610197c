#!/usr/bin/env node
// Screenshots of a fixed set of comparisons, for looking at what the user sees: PNG files in
// build/shots/ (or the folder given as the first argument). Needs the built bivera and
// Chromium (make build). Usage: npm run shots [-- OUT_DIR] [-- --only NAME]

import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setup, file, pick, workspaceShown } from "../e2e/helpers.mjs";
import { corpus, CORPUS, docx, DOCX_TYPE } from "../e2e/fixtures/make.mjs";
import { longDocx } from "../e2e/fixtures/long.mjs";
import { libreofficePdf } from "../e2e/fixtures/convert.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const onlyAt = args.indexOf("--only");
const only = onlyAt >= 0 ? args.splice(onlyAt, 2)[1] : null;
const OUT = args[0] || join(ROOT, "build", "shots");
mkdirSync(OUT, { recursive: true });

const fromFile = (path, type = "") => file(basename(path), readFileSync(path), { type, mtime: Date.now() - 86_400_000 });
const ex = (name) => join(ROOT, "examples", name);

/** A PDF made from a Word file by LibreOffice, cached in the output folder. */
const asPdf = (docxPath) => libreofficePdf(docxPath, join(OUT, "pdf"), { timeout: 120_000 });

function longPair() {
  const dir = join(OUT, "long");
  mkdirSync(dir, { recursive: true });
  const [a, b] = longDocx(60);
  writeFileSync(join(dir, "relazione-v1.docx"), a);
  writeFileSync(join(dir, "relazione-v2.docx"), b);
  return [join(dir, "relazione-v1.docx"), join(dir, "relazione-v2.docx")];
}

/** A contract whose first clause moved to the end with its month changed: a move with edits. */
function movedEditedPair() {
  const dir = join(OUT, "moved-edited");
  mkdirSync(dir, { recursive: true });
  const moved = "Il canone del mese di marzo è dovuto dal conduttore entro il quinto giorno, con bonifico sul conto del locatore.";
  const stay = [
    "Le parti convengono le condizioni generali del contratto, che restano uguali nelle due versioni del testo.",
    "Il conduttore custodisce l'immobile con la diligenza del buon padre di famiglia e ne risponde verso il locatore.",
    "Il contratto dura quattro anni e si rinnova tacitamente, salvo disdetta inviata sei mesi prima della scadenza.",
  ];
  writeFileSync(join(dir, "contratto-v1.docx"), docx([moved, ...stay]));
  writeFileSync(join(dir, "contratto-v2.docx"), docx([...stay, moved.replace("marzo", "aprile")]));
  return [join(dir, "contratto-v1.docx"), join(dir, "contratto-v2.docx")];
}

/** Rests the pointer on a marked change of the right pane (a moved passage when there is one). */
async function hoverMove(page) {
  await page.evaluate(() => {
    const panes = document.querySelectorAll("#ws .pane .scroller");
    const mark = panes[0].querySelector("mark.mk.move");
    if (mark) panes[0].scrollTop = mark.getBoundingClientRect().top - panes[0].getBoundingClientRect().top + panes[0].scrollTop - 200;
  });
  await page.waitForTimeout(300);
  const target = (await page.$(".pane[data-side='1'] mark.mk.move")) ?? (await page.$(".pane[data-side='1'] mark.mk.new"));
  if (target) await target.hover();
}

const SHOTS = [
  { name: "word-word", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(ex("revised.docx"), DOCX_TYPE) },
  {
    name: "word-tracked",
    a: () => fromFile(join(CORPUS, "poi-bug56075-changeTracking_off.docx"), DOCX_TYPE),
    b: () => fromFile(join(CORPUS, "poi-bug56075-changeTracking_on.docx"), DOCX_TYPE),
  },
  {
    name: "pdf-pdf",
    a: () => fromFile(join(CORPUS, "pdfjs-tracemonkey.pdf"), "application/pdf"),
    b: () => fromFile(join(CORPUS, "pdfjs-tracemonkey_with_annotations.pdf"), "application/pdf"),
  },
  { name: "word-pdf", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(asPdf(ex("revised.docx")), "application/pdf") },
  { name: "long-middle", pair: longPair, scroll: 0.5 },
  { name: "dark", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(ex("revised.docx"), DOCX_TYPE), dark: true },
  {
    name: "narrow",
    a: () => fromFile(ex("original.docx"), DOCX_TYPE),
    b: () => fromFile(ex("revised.docx"), DOCX_TYPE),
    viewport: { width: 820, height: 600 },
  },
  // A change lit from the list, with its tooltip over the left page.
  { name: "lit-change", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(ex("revised.docx"), DOCX_TYPE), act: litChange },
  {
    // Tracked changes on both sides, the right one compared as rejected; the hint stays up.
    name: "revisions",
    a: () => fromFile(join(CORPUS, "poi-delins.docx"), DOCX_TYPE),
    b: () => fromFile(join(CORPUS, "poi-delins.docx"), DOCX_TYPE),
    act: async (page) => {
      await page.evaluate(() => document.querySelector('.pane[data-side="1"] .seg button[data-mode="reject"]').click());
      await page.waitForFunction(() => document.querySelector('.pane[data-side="1"] .seg button[data-mode="reject"]')?.getAttribute("aria-pressed") === "true");
      await workspaceShown(page, 60_000);
    },
  },
  {
    name: "signatures",
    a: () => fromFile(join(CORPUS, "signpdf-w3dummy.pdf"), "application/pdf"),
    b: () => fromFile(join(CORPUS, "signpdf-signed-twice.pdf"), "application/pdf"),
  },
  { name: "lit-dark", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(ex("revised.docx"), DOCX_TYPE), dark: true, act: litChange },
  // The reading view of a long report: ribbons, rulers and the panel, a change lit by the pointer.
  { name: "ribbons-lit", pair: longPair, act: hoverMove },
  { name: "moved-edited", pair: movedEditedPair, act: hoverMove },
  { name: "ribbons-lit-dark", pair: longPair, dark: true, act: hoverMove },
  {
    name: "narrow-panel",
    a: () => fromFile(ex("original.docx"), DOCX_TYPE),
    b: () => fromFile(ex("revised.docx"), DOCX_TYPE),
    viewport: { width: 1100, height: 700 },
    act: async (page) => {
      // The panel button refits the pages to the narrowed panes.
      await page.click("#panelBtn");
      await page.waitForTimeout(300);
      await litChange(page);
    },
  },
  {
    name: "pictures",
    a: () => fromFile(join(CORPUS, "poi-WithGIF.docx"), DOCX_TYPE),
    b: () => fromFile(join(CORPUS, "poi-VariousPictures.docx"), DOCX_TYPE),
  },
  {
    name: "tables",
    a: () => fromFile(join(CORPUS, "pydocx-tbl-props.v2018.docx"), DOCX_TYPE),
    b: () => fromFile(join(CORPUS, "pydocx-tbl-props.v2024.docx"), DOCX_TYPE),
  },
  {
    name: "lists",
    a: () => fromFile(join(CORPUS, "poi-Numbering.v2010.docx"), DOCX_TYPE),
    b: () => fromFile(join(CORPUS, "poi-Numbering.v2015.docx"), DOCX_TYPE),
  },
  {
    name: "head-foot",
    a: () => fromFile(join(CORPUS, "poi-PageSpecificHeadFoot.docx"), DOCX_TYPE),
    b: () => fromFile(join(CORPUS, "poi-ComplexNumberedLists.docx"), DOCX_TYPE),
  },
  // The download menu open, and the print layouts saved as PDF, their first sheets as PNG.
  { name: "print-menu", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(ex("revised.docx"), DOCX_TYPE), act: openMenu },
  {
    name: "print-menu-narrow-dark",
    a: () => fromFile(ex("original.docx"), DOCX_TYPE),
    b: () => fromFile(ex("revised.docx"), DOCX_TYPE),
    viewport: { width: 820, height: 600 },
    dark: true,
    act: openMenu,
  },
  { name: "print-redline-word", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(ex("revised.docx"), DOCX_TYPE), print: "redline" },
  {
    name: "print-redline-pdf",
    a: () => fromFile(asPdf(ex("original.docx")), "application/pdf"),
    b: () => fromFile(asPdf(ex("revised.docx")), "application/pdf"),
    print: "redline",
  },
  {
    name: "print-both",
    a: () => fromFile(join(CORPUS, "pdfjs-tracemonkey.pdf"), "application/pdf"),
    b: () => fromFile(join(CORPUS, "pdfjs-tracemonkey_with_annotations.pdf"), "application/pdf"),
    print: "both",
    dark: true,
  },
  { name: "print-original", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(asPdf(ex("revised.docx")), "application/pdf"), print: "0" },
  { name: "print-new", a: () => fromFile(ex("original.docx"), DOCX_TYPE), b: () => fromFile(asPdf(ex("revised.docx")), "application/pdf"), print: "1" },
];

async function openMenu(page) {
  await page.click("#printBtn");
}

/** Prints layout `layout` to PDF as the dialog would, and writes its first and last sheets as PNG. */
async function printShot(page, layout, name) {
  await page.evaluate(() => {
    window.__printed = 0;
    window.print = () => window.__printed++;
  });
  await page.click("#printBtn");
  await page.click(`#printMenu .pm-item[data-layout="${layout}"]`);
  await page.waitForFunction(() => window.__printed > 0, null, { timeout: 120_000 });
  const pdfPath = join(OUT, `${name}.pdf`);
  writeFileSync(pdfPath, await page.pdf({ preferCSSPageSize: true, printBackground: true }));
  const pages = Number(/^Pages:\s+(\d+)/m.exec(execFileSync("pdfinfo", [pdfPath], { encoding: "utf8" }))[1]);
  execFileSync("pdftoppm", ["-png", "-r", "90", "-singlefile", "-f", "1", "-l", "1", pdfPath, join(OUT, name)]);
  execFileSync("pdftoppm", ["-png", "-r", "60", "-singlefile", "-f", String(pages), "-l", String(pages), pdfPath, join(OUT, `${name}-last`)]);
  return join(OUT, `${name}.png`);
}

/** Goes to the second change from the list and puts the pointer on its first mark on the left. */
async function litChange(page) {
  const items = await page.$$("#list .chg");
  if (items.length < 2) return;
  await items[1].click();
  await page.waitForTimeout(1000);
  const mark = await page.$(`.pane[data-side="0"] [data-h="${await items[1].getAttribute("data-h")}"]`);
  const box = mark && (await mark.boundingBox());
  if (box) await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
}

const env = await setup();
try {
  for (const s of SHOTS) {
    if (only && s.name !== only) continue;
    const page = await env.page();
    await page.setViewportSize(s.viewport ?? { width: 1440, height: 900 });
    if (s.dark) await page.evaluate(() => document.documentElement.setAttribute("data-theme", "dark"));
    let fa, fb;
    if (s.pair) {
      const [pa, pb] = s.pair();
      fa = fromFile(pa, DOCX_TYPE);
      fb = fromFile(pb, DOCX_TYPE);
    } else {
      fa = s.a();
      fb = s.b();
    }
    await pick(page, 0, fa);
    await pick(page, 1, fb);
    // A low share of text in common asks first: compare anyway.
    await page.waitForFunction(() => !document.querySelector("#ws").hidden || !document.querySelector("#dlg").hidden, null, { timeout: 60_000 });
    if (await page.$eval("#dlg", (d) => !d.hidden)) await page.click("#dlgGo");
    await workspaceShown(page, 60_000);
    if (s.scroll) {
      await page.evaluate((f) => {
        const sc = document.querySelector('.pane[data-side="0"] .scroller');
        sc.scrollTop = f * sc.scrollHeight;
        const sc1 = document.querySelector('.pane[data-side="1"] .scroller');
        sc1.scrollTop = f * sc1.scrollHeight;
      }, s.scroll);
    }
    if (s.act) await s.act(page);
    await page.waitForTimeout(1200);
    let out = join(OUT, `${s.name}.png`);
    if (s.print) out = await printShot(page, s.print, s.name);
    else await page.screenshot({ path: out });
    console.log(out, page.errors.length ? `errors: ${page.errors.join("; ")}` : "");
    await page.close();
  }
} finally {
  await env.close();
}
