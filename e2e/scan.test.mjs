// Scanned PDFs: the question before recognising, the progress and the cancel on the veil,
// and what a recognised side compares and draws. The scans are made here from typed PDFs
// (pdftoppm, then a picture a page), so the typed original says where every word is.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { after, before, describe, it } from "node:test";
import { fileURLToPath } from "node:url";
import { dialogShown, file, pick, setup, toastShows, workspaceShown } from "./helpers.mjs";
import { pdf, writePdf } from "./fixtures/make.mjs";
import { mixedPdf, pagePictures, scanOf } from "./fixtures/scan.mjs";
import { CONTRACT_PAGES, contractRuns } from "./fixtures/contract.mjs";

const PDF = "application/pdf";
const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
/** Recognition of a few pages on a loaded machine: generous, so no test hangs either. */
const T = { timeout: 240_000 };

const typed = (pages = CONTRACT_PAGES) => pdf(contractRuns(pages));
const changed = CONTRACT_PAGES.map((lines) => lines.map((l) => l.replace("sessanta giorni", "novanta giorni")));

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

/** Chooses both files and waits for the scan question; returns its title, text and buttons. */
async function question(page, a, b) {
  await pick(page, 0, a);
  await pick(page, 1, b);
  await dialogShown(page, 60_000);
  return page.evaluate(() => ({
    title: document.querySelector("#dlgTitle").textContent,
    text: document.querySelector("#dlgText").textContent,
    ok: document.querySelector("#dlgGo").textContent,
    cancel: document.querySelector("#dlgChange").textContent,
    meter: !document.querySelector("#dlg .meter").hidden,
    veil: !document.querySelector("#busy").hidden,
  }));
}

/** Every text the veil showed from now on. */
function veilTexts(page) {
  return page.evaluate(() => {
    const seen = (window.__veil = []);
    const t = document.querySelector("#busyText");
    new MutationObserver(() => seen.push(t.textContent)).observe(t, { childList: true, characterData: true, subtree: true });
  });
}

/** What the comparison shows: similarity, the changes' words, the right pane's head. */
async function outcome(page) {
  return page.evaluate(() => ({
    sim: document.querySelector("#sim")?.textContent ?? "",
    items: [...document.querySelectorAll("#list li.chg")].map((e) => e.textContent.replace(/\s+/g, " ").trim()),
    heads: [...document.querySelectorAll("#ws .pane-head")].map((h) => h.textContent.replace(/\s+/g, " ").trim()),
    ocrTitle: document.querySelector("#ws .pane-head .ocr")?.title ?? null,
  }));
}

describe("a scanned side", () => {
  it("asks first, shows its progress, and then reads as its typed original", T, async () => {
    const page = await env.page();
    const q = await question(page, file("contratto.pdf", typed(), { type: PDF }), file("scansione.pdf", scanOf(typed()), { type: PDF }));
    assert.equal(q.title, "Un documento scansionato");
    assert.match(q.text, /^«scansione\.pdf» è una scansione\. Riconosco il testo\? Ci vorrà circa \d+ secondi\.$/);
    assert.deepEqual([q.ok, q.cancel, q.meter], ["Riconosci", "Annulla", false]);
    await veilTexts(page);
    await page.click("#dlgGo");
    await workspaceShown(page, 200_000);
    const seen = await page.evaluate(() => window.__veil);
    assert.ok(seen.includes("Riconosco il testo… pagina 1 di 2"), seen.join(" | "));
    assert.ok(seen.includes("Riconosco il testo… pagina 2 di 2"), seen.join(" | "));
    const o = await outcome(page);
    // The same text on both sides, give or take what the engine misread.
    const pct = Number(/(\d+)\s*%/.exec(o.sim)?.[1]);
    assert.ok(pct >= 95, `similarity ${o.sim}; changes: ${o.items.join(" | ")}`);
    assert.ok(o.items.length <= 3, o.items.join(" | "));
    assert.match(o.heads[1], /testo riconosciuto \d+%/);
    assert.doesNotMatch(o.heads[0], /testo riconosciuto/);
    assert.match(o.ocrTitle, /affidabilità media del \d+%/);
    assert.deepEqual(page.errors, []);
    await page.close();
  });

  it("reads one changed word as that change, marked on the word of the picture", T, async () => {
    const page = await env.page();
    await question(page, file("contratto.pdf", typed(), { type: PDF }), file("firmato.pdf", scanOf(typed(changed)), { type: PDF }));
    await page.click("#dlgGo");
    await workspaceShown(page, 200_000);
    const o = await outcome(page);
    assert.ok(o.items.some((t) => /sessanta/.test(t) && /novanta/.test(t)), o.items.join(" | "));
    // Where the typed original has the old word, the scan has the new one: same line, same place.
    const marks = await page.evaluate(() =>
      [...document.querySelectorAll("#ws .pane")].map((p) =>
        [...p.querySelectorAll(".hl:not(.ghost):not(.vis)")].map((e) => ({
          page: Number(e.closest(".page").dataset.i),
          x: parseFloat(e.style.left),
          y: parseFloat(e.style.top),
          w: parseFloat(e.style.width),
          h: parseFloat(e.style.height),
        })),
      ),
    );
    const [left, right] = marks;
    assert.ok(left.length >= 1 && right.length >= 1, JSON.stringify(marks));
    const l = left.find((m) => m.page === 0);
    const r = right.find((m) => m.page === 0 && Math.abs(m.y - l.y) < 12);
    assert.ok(r, `no mark on the scan's line of the change: ${JSON.stringify(marks)}`);
    // Page units × 4/3: within 3 points of the typed word's place, and as high as its line.
    assert.ok(Math.abs(r.x - l.x) < 4, JSON.stringify({ l, r }));
    assert.ok(Math.abs(r.y - l.y) < 6, JSON.stringify({ l, r }));
    assert.ok(r.h > 8 && r.h < 30, JSON.stringify(r));
    await page.close();
  });

  it("recognises only the scanned page of a mixed document", T, async () => {
    const page = await env.page();
    const runs = contractRuns();
    const [, second] = pagePictures(typed(), { dpi: 300 });
    const mixed = mixedPdf([{ runs: runs[0], w: 595, h: 842 }, { jpeg: second, w: 595, h: 842 }]);
    const sent = [];
    page.on("request", (r) => {
      if (r.method() === "POST" && /\/api\/ocr\/[^/]+\/page/.test(r.url())) sent.push(r.url());
    });
    const q = await question(page, file("contratto.pdf", typed(), { type: PDF }), file("misto.pdf", mixed, { type: PDF }));
    assert.match(q.text, /^«misto\.pdf» ha una pagina scansionata\. Riconosco il testo\? Ci vorrà circa \d+ secondi\.$/);
    await page.click("#dlgGo");
    await workspaceShown(page, 200_000);
    assert.equal(sent.length, 1);
    const o = await outcome(page);
    const pct = Number(/(\d+)\s*%/.exec(o.sim)?.[1]);
    assert.ok(pct >= 95, `similarity ${o.sim}; changes: ${o.items.join(" | ")}`);
    await page.close();
  });
  it("does not take the typed original's pictures for removed: the scan holds them in its page", T, async () => {
    const page = await env.page();
    // A gray picture without any text (a filled square), drawn on the first page below the lines.
    const square = writePdf([
      "<< /Type /Catalog /Pages 2 0 R >>",
      "<< /Type /Pages /Kids [3 0 R] /Count 1 >>",
      "<< /Type /Page /Parent 2 0 R /MediaBox [0 0 100 100] /Contents 4 0 R >>",
      { dict: "<< /Length 28 >>", data: Buffer.from("0.4 g 10 10 80 80 re f\n     ") },
    ]);
    const [photo] = pagePictures(square, { dpi: 60 });
    const runs = contractRuns();
    const withPicture = mixedPdf([
      { runs: runs[0], w: 595, h: 842, pictures: [{ jpeg: photo, x: 72, y: 120, w: 300, h: 300 }] },
      { runs: runs[1], w: 595, h: 842 },
    ]);
    await question(page, file("figura.pdf", withPicture, { type: PDF }), file("scansione.pdf", scanOf(withPicture), { type: PDF }));
    await page.click("#dlgGo");
    await workspaceShown(page, 200_000);
    const o = await outcome(page);
    assert.ok(!o.items.some((t) => /Immagine/.test(t)), o.items.join(" | "));
    const kinds = await page.evaluate(() => document.querySelectorAll("#ws .hl.vis, #ws .hl.ghost").length);
    assert.equal(kinds, 0);
    await page.close();
  });
});

describe("two scans", () => {
  it("asks for each in turn, and compares their recognised texts", T, async () => {
    const page = await env.page();
    await pick(page, 0, file("prima.pdf", scanOf(typed()), { type: PDF }));
    await pick(page, 1, file("seconda.pdf", scanOf(typed(changed)), { type: PDF }));
    const asked = [];
    for (let k = 0; k < 2; k++) {
      await page.waitForFunction((n) => {
        const d = document.querySelector("#dlg");
        return d && !d.hidden && !n.includes(document.querySelector("#dlgText").textContent);
      }, asked, { timeout: 120_000 });
      asked.push(await page.$eval("#dlgText", (t) => t.textContent));
      await page.click("#dlgGo");
    }
    assert.deepEqual(
      asked.map((t) => /^«(prima|seconda)\.pdf» è una scansione\./.exec(t)?.[1]).sort(),
      ["prima", "seconda"],
      asked.join(" | "),
    );
    await workspaceShown(page, 200_000);
    const o = await outcome(page);
    assert.ok(o.items.some((t) => /sessanta/.test(t) && /novanta/.test(t)), o.items.join(" | "));
    assert.ok(o.items.length <= 3, o.items.join(" | "));
    for (const h of o.heads) assert.match(h, /testo riconosciuto \d+%/);
    await page.close();
  });
});

describe("declining and cancelling", () => {
  it("Annulla at the question keeps the refusal of a scan", T, async () => {
    const page = await env.page();
    await question(page, file("contratto.pdf", typed(), { type: PDF }), file("scansione.pdf", scanOf(typed()), { type: PDF }));
    await page.click("#dlgChange");
    await toastShows(page, "«scansione.pdf» non contiene testo selezionabile: probabilmente è una scansione.", 60_000);
    assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
    await page.close();
  });

  it("Annulla on the veil stops a long recognition mid-way", T, async () => {
    const page = await env.page();
    const long = Array.from({ length: 18 }, () => CONTRACT_PAGES).flat();
    const posts = [];
    const deletes = [];
    page.on("request", (r) => {
      const u = new URL(r.url());
      if (r.method() === "POST" && /^\/api\/ocr\/[^/]+\/page$/.test(u.pathname)) posts.push(Date.now());
      if (r.method() === "DELETE" && /^\/api\/ocr\/[^/]+$/.test(u.pathname)) deletes.push(Date.now());
    });
    const q = await question(page, file("contratto.pdf", typed(), { type: PDF }), file("lungo.pdf", scanOf(typed(long), { dpi: 100 }), { type: PDF }));
    assert.match(q.text, /è una scansione/);
    await page.click("#dlgGo");
    await page.waitForFunction(() => /Riconosco il testo… pagina [2-9] di 36/.test(document.querySelector("#busyText").textContent), null, {
      timeout: 120_000,
    });
    assert.equal(await page.$eval("#busyCancel", (b) => b.hidden), false);
    // The page draws pages for the core between answers, so a real click waits for no animation.
    await page.click("#busyCancel", { force: true });
    await toastShows(page, "«lungo.pdf» non contiene testo selezionabile: probabilmente è una scansione.", 60_000);
    assert.equal(deletes.length, 1);
    assert.ok(posts.length < 36, `${posts.length} pages were sent`);
    // Nothing more is sent once cancelled.
    const n = posts.length;
    await page.waitForTimeout(1500);
    assert.equal(posts.length, n);
    assert.ok(posts.every((t) => t <= deletes[0]));
    assert.equal(await page.$eval("#busy", (b) => b.hidden), true);
    await page.close();
  });
});

it("the core's recognition answers type-check against flow/types.ts", T, async () => {
  const page = await env.page();
  const answers = { info: [], page: [] };
  page.on("response", async (r) => {
    const u = new URL(r.url());
    if (!r.ok()) return;
    if (r.request().method() === "GET" && u.pathname === "/api/ocr") answers.info.push(await r.text());
    if (r.request().method() === "POST" && /^\/api\/ocr\/[^/]+\/page$/.test(u.pathname)) answers.page.push(await r.text());
  });
  const one = pdf(contractRuns([CONTRACT_PAGES[1]]));
  await question(page, file("contratto.pdf", typed(), { type: PDF }), file("pagina.pdf", scanOf(one), { type: PDF }));
  await page.click("#dlgGo");
  await page.waitForFunction(() => !document.querySelector("#ws").hidden || !document.querySelector("#dlg").hidden, null, { timeout: 200_000 });
  await page.close();
  assert.ok(answers.info.length >= 1 && answers.page.length === 1, JSON.stringify([answers.info.length, answers.page.length]));

  const dir = join(ROOT, "build", "shape-check-ocr");
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const lines = ['import type { OcrInfo, OcrPage } from "../../flow/types";'];
  answers.info.forEach((json, k) => lines.push(`export const info${k}: OcrInfo = ${json};`));
  answers.page.forEach((json, k) => lines.push(`export const page${k}: OcrPage = ${json};`));
  writeFileSync(join(dir, "answers.ts"), lines.join("\n") + "\n");
  writeFileSync(join(dir, "tsconfig.json"), JSON.stringify({ extends: "../../tsconfig.json", compilerOptions: { noEmit: true }, include: ["answers.ts"] }));
  const tsc = spawnSync(join(ROOT, "node_modules", ".bin", "tsc"), ["-p", dir], { encoding: "utf8" });
  assert.equal(tsc.status, 0, `the answers do not match the types:\n${(tsc.stdout + tsc.stderr).slice(0, 4000)}`);
});
