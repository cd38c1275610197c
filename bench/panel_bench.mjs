#!/usr/bin/env node
// Timed browser run of the change panel on a long pair: a Word report of about 300 pages
// whose new version changes one word in every fifth paragraph (about 1,000 changes), in
// headless Chromium against `bivera serve`. It times what a user does over and over: the
// panel's build in `render` (between the page's own performance marks), the pointer coming
// onto a change (the pane's handler: finding the change, lighting it everywhere, the
// tooltip), and J from one change to the next up to the pulse, both as the handler's own
// time and up to the next painted frame. Not a test: it prints figures.
//
//   node bench/panel_bench.mjs            (RUNS=n for more samples per figure, default 300)

import { setup, file, pick, workspaceShown } from "../e2e/helpers.mjs";
import { DOCX_TYPE } from "../e2e/fixtures/make.mjs";
import { para, run, wordDoc } from "../e2e/fixtures/long.mjs";

const PARAGRAPHS = 5400;
const RUNS = Number(process.env.RUNS || 300);

const WORDS = (
  "il fornitore si impegna a garantire la continuità del servizio secondo i livelli concordati nel presente " +
  "documento tecnico e nelle sue appendici con particolare riguardo alla sicurezza dei dati trattati"
).split(" ");

function sentence(seed, n) {
  let x = (seed * 2654435761) >>> 0;
  const out = [];
  for (let i = 0; i < n; i++) {
    x = (x * 1103515245 + 12345) >>> 0;
    out.push(WORDS[x % WORDS.length]);
  }
  return out.join(" ");
}

/** Both versions: paragraph k of the new one has its seventh word changed when k is even. */
function pair() {
  const a = [];
  const b = [];
  for (let k = 0; k < PARAGRAPHS; k++) {
    const words = `Punto ${k + 1}. ${sentence(k + 1, 40)}.`.split(" ");
    a.push(para(run(words.join(" "))));
    if (k % 5 === 0) words[6] = `modificato${k}`;
    b.push(para(run(words.join(" "))));
  }
  return [wordDoc(a), wordDoc(b)];
}

function stats(xs) {
  const s = xs.slice().sort((p, q) => p - q);
  const at = (q) => s[Math.min(s.length - 1, Math.floor(q * s.length))];
  const mean = s.reduce((t, x) => t + x, 0) / s.length;
  return `mean ${mean.toFixed(2)} ms, median ${at(0.5).toFixed(2)}, p99 ${at(0.99).toFixed(2)}, max ${s.at(-1).toFixed(2)} (n=${s.length})`;
}

const env = await setup();
try {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(`${env.serve.url}&inspect`);
  await page.waitForSelector(".drop[data-side='1']");
  const [a, b] = pair();
  await pick(page, 0, file("relazione-a.docx", a, { type: DOCX_TYPE }));
  await pick(page, 1, file("relazione-b.docx", b, { type: DOCX_TYPE }));
  await workspaceShown(page, 300_000);
  await page.waitForFunction(() => globalThis.__bivera?.S.layout?.anchors[0].length > 0, null, { timeout: 300_000 });
  const facts = await page.evaluate(() => {
    const { S } = globalThis.__bivera;
    return { pages: [0, 1].map((i) => S.layout.pageTop[i].length), changes: S.hunks.length, items: document.querySelectorAll("#list .chg").length };
  });
  console.log(`pair: ${facts.pages.join(" / ")} pages, ${facts.changes} changes, ${facts.items} list items`);

  // The panel's build, the same call `render` makes: a click on "All" after another chip
  // rebuilds the whole list.
  const build = await page.evaluate(async () => {
    const out = [];
    for (let k = 0; k < 20; k++) {
      document.querySelector('#chips .chip[data-f="mod"]').click();
      void document.body.offsetWidth;
      const t0 = performance.now();
      document.querySelector('#chips .chip[data-f="all"]').click();
      // The list's layout, which the counter's scrolling of the current item asks for at once.
      void document.body.offsetWidth;
      out.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(() => r()));
    }
    return out;
  });
  console.log(`panel build, all ${facts.items} items, laid out: ${stats(build)}`);

  // J: the top-bar arrow's handler (the key calls the same function), then the next frame.
  const nav = await page.evaluate(async (runs) => {
    const { S } = globalThis.__bivera;
    S.cur = -1;
    const next = document.querySelector("#next");
    const handler = [];
    const frame = [];
    for (let k = 0; k < runs; k++) {
      void document.body.offsetWidth;
      const t0 = performance.now();
      next.click();
      const t1 = performance.now();
      const id = S.view[S.cur];
      const pulsed = S.layout.boxes[0].get(id)?.els[0]?.classList.contains("pulse");
      if (!pulsed) throw new Error(`change ${id} did not pulse`);
      await new Promise((r) => requestAnimationFrame(() => r()));
      frame.push(performance.now() - t0);
      handler.push(t1 - t0);
    }
    return { handler, frame };
  }, RUNS);
  console.log(`J to the next change, the handler up to the pulse: ${stats(nav.handler)}`);
  console.log(`J to the next change, up to the next frame: ${stats(nav.frame)}`);

  // The pointer coming onto a change drawn on screen: the pane's own pointer handler.
  const hover = await page.evaluate(async (runs) => {
    const { S } = globalThis.__bivera;
    const sc = document.querySelector('.pane[data-side="0"] .scroller');
    const times = [];
    const frames = [];
    for (let k = 0; k < runs; k++) {
      const id = S.view[(k * 7) % S.view.length];
      const box = S.layout.boxes[0].get(id);
      sc.scrollTop = box.y0 - 0.35 * sc.clientHeight;
      // The right pane follows a frame later, and its own redraw one more: let them finish.
      await new Promise((r) => setTimeout(r, 80));
      await new Promise((r) => requestAnimationFrame(() => r()));
      // What the scroll left pending (the ribbons' redraw) is laid out first: it is not the hover's.
      void document.body.offsetWidth;
      const e = box.els[0];
      const r = e.getBoundingClientRect();
      const ev = new PointerEvent("pointermove", { bubbles: true, clientX: r.left + r.width / 2, clientY: r.top + r.height / 2 });
      const t0 = performance.now();
      e.dispatchEvent(ev);
      times.push(performance.now() - t0);
      await new Promise((r) => requestAnimationFrame(() => r()));
      frames.push(performance.now() - t0);
      if (S.hover !== id) throw new Error(`change ${id} was not lit`);
      // Off the change again, so that the next one is a new lighting.
      sc.dispatchEvent(new PointerEvent("pointerleave"));
    }
    return { times, frames };
  }, RUNS);
  console.log(`pointer onto a change, the handler (find it, light it everywhere, the tooltip): ${stats(hover.times)}`);
  console.log(`pointer onto a change, up to the next frame: ${stats(hover.frames)}`);
  if (page.errors?.length) console.log(`page errors: ${page.errors.join("; ")}`);
} finally {
  await env.close();
}
