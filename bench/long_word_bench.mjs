#!/usr/bin/env node
// The page on Word pairs with one very long word (letters without a space): from the
// second file dropped to the drawn and measured workspace, in headless Chromium against
// `bivera serve`, with the longest stretch the main thread was blocked (a probe timer
// every 10 ms) and whether the busy veil was up through it. Not a test: it prints figures.
//
//   node bench/long_word_bench.mjs [LETTERS ...]     (default 20000 50000 100000)

import { setup, file, dragFiles, drawingShown } from "../e2e/helpers.mjs";
import { docx, DOCX_TYPE } from "../e2e/fixtures/make.mjs";

const sizes = process.argv.slice(2).map(Number).filter((n) => n > 0);
const LETTERS = sizes.length ? sizes : [20000, 50000, 100000];
const T0 = Date.UTC(2025, 2, 3, 9, 30, 0);

/** A pair: the same paragraphs around one long word, changed at its end on the right. */
function pair(n) {
  let x = 12345;
  const letters = "abcdefghijklmnopqrstuvwxyzàèéìòù";
  const word = Array.from({ length: n }, () => letters[(x = (x * 1103515245 + 12345) >>> 0) % letters.length]).join("");
  const around = (w) => ["Il fornitore garantisce il servizio.", `Parola lunga: ${w} fine.`, "Ultimo paragrafo del documento."];
  const kind = process.env.KIND || "end";
  if (kind === "added") return [docx(around("")), docx(around(word))];
  if (kind === "replaced") return [docx(around(word)), docx(around(word.split("").reverse().join("")))];
  if (kind === "mixed") {
    // Every other letter bold: runs of another look, which are not drawn as one.
    const runs = (w) => ({ xml: `<w:p>${Array.from(w, (c, k) => `<w:r>${k % 2 ? "<w:rPr><w:b/></w:rPr>" : ""}<w:t>${c}</w:t></w:r>`).join("")}</w:p>` });
    return [docx(["Il fornitore.", runs(word)]), docx(["Il fornitore.", runs(word.slice(0, -1) + "b")])];
  }
  if (kind === "runs") {
    const runs = (w) => ({ xml: `<w:p>${Array.from(w, (c) => `<w:r><w:t>${c}</w:t></w:r>`).join("")}</w:p>` });
    return [docx(["Il fornitore.", runs(word)]), docx(["Il fornitore.", runs(word.slice(0, -1) + "b")])];
  }
  return [docx(around(word)), docx(around(word.slice(0, -1) + "b"))];
}

const env = await setup();
try {
  console.log("| letters | drawn in | longest block of the main thread | veil up through every block over 200 ms |");
  console.log("|---|---|---|---|");
  for (const n of LETTERS) {
    const [a, b] = pair(n);
    const page = await env.context.newPage();
    await page.goto(`${env.serve.url}&inspect`);
    await page.waitForSelector(".drop[data-side='1']");
    // A probe: how late each 10 ms tick comes, and whether the veil was up when the late
    // one was due (the veil's hidden flag is logged as the page sets it).
    await page.evaluate(() => {
      const w = globalThis;
      const v = document.querySelector("#busy");
      const flag = Object.getOwnPropertyDescriptor(HTMLElement.prototype, "hidden");
      let hidden = v.hidden;
      Object.defineProperty(v, "hidden", {
        get() {
          return flag.get.call(this);
        },
        set(x) {
          hidden = !!x;
          flag.set.call(this, x);
        },
      });
      w.__probe = { worst: 0, bare: 0 };
      let last = performance.now();
      let hiddenAtLast = hidden;
      const tick = () => {
        const now = performance.now();
        const gap = now - last;
        if (gap > w.__probe.worst) w.__probe.worst = gap;
        if (gap > 200 && hiddenAtLast) w.__probe.bare = Math.max(w.__probe.bare, gap);
        last = now;
        hiddenAtLast = hidden;
        w.__probeTimer = setTimeout(tick, 10);
      };
      tick();
    });
    const t0 = Date.now();
    await dragFiles(page, "#landing", [file("a.docx", a, { type: DOCX_TYPE, mtime: T0 }), file("b.docx", b, { type: DOCX_TYPE, mtime: T0 })], { x: 5, y: 80 });
    await drawingShown(page);
    const took = (Date.now() - t0) / 1000;
    const p = await page.evaluate(() => globalThis.__probe);
    console.log(`| ${n} | ${took.toFixed(1)} s | ${(p.worst / 1000).toFixed(2)} s | ${p.bare ? `no (${(p.bare / 1000).toFixed(2)} s bare)` : "yes"} |`);
    await page.close();
  }
} finally {
  await env.close();
}
