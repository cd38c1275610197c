// What the drawing of a comparison holds, counted the same way in any web view: pages,
// marks and carets per pane and painted PDF pages. With two files as arguments it prints
// the counts Chromium gives under `bivera serve`; the desktop test compares them with the
// desktop window's. COUNT_SCRIPT is also run, as it stands, inside the desktop window.

import { readFileSync } from "node:fs";
import { basename } from "node:path";
import { pathToFileURL } from "node:url";

export const COUNT_SCRIPT = `
  const deadline = Date.now() + 60000;
  const ready = () => {
    const ws = document.querySelector("#ws"), busy = document.querySelector("#busy");
    return ws && !ws.hidden && busy && busy.hidden && document.querySelectorAll("#ws .page").length > 0;
  };
  while (!ready()) {
    const dlg = document.querySelector("#dlg");
    if (dlg && !dlg.hidden) document.querySelector("#dlgGo").click();
    if (Date.now() > deadline) return { error: "no drawing within 60 s", toast: document.querySelector("#toast")?.textContent };
    await new Promise((ok) => setTimeout(ok, 100));
  }
  // Painting is in the background: wait for the first bitmap of each PDF pane.
  const unpainted = () => [0, 1].some((i) => {
    const p = document.querySelector('#ws .pane[data-side="' + i + '"]');
    const cs = [...p.querySelectorAll(".page.pdf canvas")];
    return cs.length > 0 && !cs.some((c) => c.width !== 300 || c.height !== 150);
  });
  const paintBy = Date.now() + 20000;
  while (unpainted() && Date.now() < paintBy) await new Promise((ok) => setTimeout(ok, 100));
  await new Promise((ok) => setTimeout(ok, 500));
  const pane = (i) => document.querySelector('#ws .pane[data-side="' + i + '"]');
  const count = (i) => {
    const p = pane(i);
    const ids = new Set([...p.querySelectorAll("[data-h]")].map((e) => e.dataset.h));
    return {
      pages: p.querySelectorAll(".page").length,
      marks: p.querySelectorAll("mark.mk, .hl:not(.caretbox):not(.vis):not(.ghost)").length,
      carets: p.querySelectorAll(".caret, .hl.caretbox").length,
      changes: ids.size,
      painted: [...p.querySelectorAll(".page.pdf canvas")].filter((c) => c.width !== 300 || c.height !== 150).length,
    };
  };
  return { panes: [count(0), count(1)], zoom: document.querySelector("#zoomVal").textContent };
`;

async function chromiumCounts(a, b) {
  const { setup, file, pick } = await import("../../e2e/helpers.mjs");
  const env = await setup();
  try {
    const page = await env.page();
    const f = (p) => file(basename(p), readFileSync(p), { type: p.endsWith(".pdf") ? "application/pdf" : "", mtime: 0 });
    await pick(page, 0, f(a));
    await pick(page, 1, f(b));
    return await page.evaluate(`(async () => {${COUNT_SCRIPT}})()`);
  } finally {
    await env.close();
  }
}

if (import.meta.url === pathToFileURL(process.argv[1]).href) {
  const [cmd, a, b] = process.argv.slice(2);
  if (cmd === "script") process.stdout.write(COUNT_SCRIPT);
  else process.stdout.write(JSON.stringify(await chromiumCounts(a, b)));
}
