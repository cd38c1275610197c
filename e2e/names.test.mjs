// Long file names in a narrow window: two names that differ only at their end read apart
// in the pane heads (shortened in the middle, the end kept whole), the whole name is the
// head's tooltip, and the window's title names both files. The download menu's note names
// the print dialog's choice as the dialog of the browser or of the desktop window says it.

import assert from "node:assert/strict";
import { after, before, test } from "node:test";
import { dragFiles, drawingShown, file, openInspected, setup } from "./helpers.mjs";
import { docx, DOCX_TYPE } from "./fixtures/make.mjs";

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const T = { timeout: 120_000 };
const NAMES = ["contratto-di-fornitura-servizi-manutenzione-sample-doc-v1.docx", "contratto-di-fornitura-servizi-manutenzione-sample-doc-v2.docx"];

for (const width of [900, 1280]) {
  test(`at ${width} px the heads keep the names' ends and the title names both files`, T, async () => {
    const page = await openInspected(env, { viewport: { width, height: 800 } });
    const mk = (t) => docx([`Il fornitore consegna entro ${t} giorni.`, "Il prezzo è di 200 euro."]);
    const t0 = Date.UTC(2025, 0, 1);
    await dragFiles(page, "#landing", [file(NAMES[0], mk("dodici"), { type: DOCX_TYPE, mtime: t0 }), file(NAMES[1], mk("trenta"), { type: DOCX_TYPE, mtime: t0 })], { x: 5, y: 80 });
    await drawingShown(page);
    const heads = await page.$$eval("#ws .pane-head .fname", (els) =>
      els.map((e) => {
        const start = e.querySelector(".fname-start"), end = e.querySelector(".fname-end");
        const box = e.getBoundingClientRect(), er = end.getBoundingClientRect();
        return {
          text: e.textContent,
          tip: e.title,
          end: end.textContent,
          // The end is drawn whole and inside the name's box; the start gives way.
          endWhole: end.scrollWidth <= end.clientWidth + 1 && er.right <= box.right + 0.5 && er.left >= box.left - 0.5,
          startCut: start.scrollWidth > start.clientWidth,
          startEllipsis: getComputedStyle(start).textOverflow,
        };
      }),
    );
    assert.equal(heads.length, 2);
    heads.forEach((h, i) => {
      assert.equal(h.text, NAMES[i], "the element's text is the whole name");
      assert.equal(h.tip, NAMES[i]);
      assert.ok(h.end.endsWith(i === 0 ? "v1.docx" : "v2.docx"), h.end);
      assert.ok(h.endWhole, `the end is shown whole: ${JSON.stringify(h)}`);
      assert.equal(h.startEllipsis, "ellipsis");
    });
    // Narrow enough that the names do not fit: the start is what gives way.
    if (width === 900) assert.ok(heads.every((h) => h.startCut), JSON.stringify(heads));
    assert.equal(await page.title(), `${NAMES[0]} ↔ ${NAMES[1]} – Bivera`);
    await page.close();
  });
}

test("a space where a long name is cut stays a space in the head", T, async () => {
  const page = await openInspected(env, { viewport: { width: 1280, height: 800 } });
  // The kept end starts with the space: " firmata.pdf" is its last 12 characters.
  const names = ["verbale della riunione firmata.docx", "verbale della riunione non firmata.docx"];
  const t0 = Date.UTC(2025, 0, 1);
  const mk = (t) => docx([`Il verbale è di ${t} pagine.`]);
  await dragFiles(page, "#landing", [file(names[0], mk("due"), { type: DOCX_TYPE, mtime: t0 }), file(names[1], mk("tre"), { type: DOCX_TYPE, mtime: t0 })], { x: 5, y: 80 });
  await drawingShown(page);
  const shown = await page.$$eval("#ws .pane-head .fname", (els) =>
    els.map((e) => [...e.children].map((c) => c.innerText).join("")),
  );
  assert.deepEqual(shown, names);
  await page.close();
});

test("the download menu's note names the dialog that opens, in a browser and in the window", T, async () => {
  const page = await openInspected(env, { viewport: { width: 1280, height: 800 } });
  const note = () =>
    page.$$eval("#printMenu .pm-note span", (ss) => ss.filter((x) => getComputedStyle(x).display !== "none").map((x) => x.textContent));
  assert.deepEqual(await note(), ["Si apre la finestra di stampa: come destinazione scegli «Salva come PDF»."]);
  await page.evaluate(() => document.documentElement.classList.add("app"));
  const inApp = await note();
  assert.equal(inApp.length, 1);
  assert.match(inApp[0], /file PDF nella cartella dei download/);
  await page.close();
});
