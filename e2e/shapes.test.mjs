// The records the core writes have the shapes the page's types declare: real answers of
// `bivera serve` for corpus documents (uploads, PDF models, comparisons) are written out as
// typed constants and handed to the TypeScript checker, which refuses a missing field, a
// field of another type and a field the types do not know.

import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdirSync, rmSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { after, before, test } from "node:test";
import { setup, file, pick, workspaceShown } from "./helpers.mjs";
import { corpus, DOCX_TYPE } from "./fixtures/make.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const PAIRS = [
  ["poi-VariousPictures.docx", "poi-ComplexNumberedLists.docx"],
  ["pydocx-tbl-props.v2024.docx", "poi-PageSpecificHeadFoot.docx"],
  ["poi-bug56075-changeTracking_off.docx", "poi-bug56075-changeTracking_on.docx"],
  ["pdfjs-tracemonkey.pdf", "pdfjs-tracemonkey_with_annotations.pdf"],
  ["signpdf-signed-once.pdf", "poi-footnotes.docx"],
];

test("the core's answers type-check against flow/types.ts", async () => {
  const answers = { doc: [], pdf: [], compare: [] };
  for (const [a, b] of PAIRS) {
    const page = await env.page();
    page.on("response", async (r) => {
      const u = new URL(r.url());
      const m = r.request().method();
      if (!r.ok()) return;
      let kind = null;
      if (m === "POST" && u.pathname === "/api/docs") kind = "doc";
      else if (m === "PUT" && /^\/api\/docs\/[^/]+\/pdf$/.test(u.pathname)) kind = "pdf";
      else if (m === "POST" && u.pathname === "/api/compare") kind = "compare";
      if (kind) answers[kind].push(await r.text());
    });
    const f = (n) => file(n, corpus(n), { type: n.endsWith(".pdf") ? "application/pdf" : DOCX_TYPE });
    await pick(page, 0, f(a));
    await pick(page, 1, f(b));
    await page.waitForFunction(() => !document.querySelector("#ws").hidden || !document.querySelector("#dlg").hidden, null, {
      timeout: 60_000,
    });
    if (await page.$eval("#dlg", (d) => !d.hidden)) await page.click("#dlgGo");
    await workspaceShown(page, 60_000);
    await page.close();
  }
  assert.ok(answers.doc.length >= 10 && answers.pdf.length >= 3 && answers.compare.length >= 5, JSON.stringify(Object.fromEntries(Object.entries(answers).map(([k, v]) => [k, v.length]))));

  const dir = join(ROOT, "build", "shape-check");
  rmSync(dir, { recursive: true, force: true });
  mkdirSync(dir, { recursive: true });
  const lines = ['import type { CompareAnswer, DocAnswer, PdfModelAnswer } from "../../flow/types";'];
  const types = { doc: "DocAnswer", pdf: "PdfModelAnswer", compare: "CompareAnswer" };
  for (const [kind, list] of Object.entries(answers)) {
    list.forEach((json, k) => lines.push(`export const ${kind}${k}: ${types[kind]} = ${json};`));
  }
  writeFileSync(join(dir, "answers.ts"), lines.join("\n") + "\n");
  writeFileSync(
    join(dir, "tsconfig.json"),
    JSON.stringify({ extends: "../../tsconfig.json", compilerOptions: { noEmit: true }, include: ["answers.ts"] }),
  );
  const tsc = spawnSync(join(ROOT, "node_modules", ".bin", "tsc"), ["-p", dir], { encoding: "utf8" });
  assert.equal(tsc.status, 0, `the answers do not match the types:\n${(tsc.stdout + tsc.stderr).slice(0, 4000)}`);
});
