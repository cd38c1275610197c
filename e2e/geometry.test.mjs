// Navigation and ribbons against what is on screen, at the fit zoom and two others, on a
// Word pair and a PDF pair: after each J the current change's mark stands on the reading
// line, its ribbon's ends meet its boxes and its ruler ticks stand where it is. The desktop
// window runs the same table.

import assert from "node:assert/strict";
import { after, before, describe, test } from "node:test";
import { setup, file, pick, openInspected, drawingShown } from "./helpers.mjs";
import { DOCX_TYPE } from "./fixtures/make.mjs";
import { BROWSER_KEY, MAX_STEPS, ZOOMS, geometryFaults, geometryPairs, probeGeometry } from "./fixtures/geometry.mjs";

let env;
before(async () => {
  env = await setup();
});
after(async () => {
  await env?.close();
});

const typeOf = (name) => (name.endsWith(".pdf") ? "application/pdf" : DOCX_TYPE);

describe("navigation and ribbons at every zoom", () => {
  for (const pair of geometryPairs()) {
    test(`the ${pair.name} pair`, { timeout: 180_000 }, async () => {
      const page = await openInspected(env);
      await pick(page, 0, file(pair.a.name, pair.a.data, { type: typeOf(pair.a.name) }));
      await pick(page, 1, file(pair.b.name, pair.b.data, { type: typeOf(pair.b.name) }));
      await drawingShown(page);
      const total = Number(/di (\d+)/.exec(await page.textContent("#counter"))?.[1]);
      assert.ok(total >= 3, `the pair has changes to step through (${total})`);
      const faults = [];
      let probes = 0;
      for (const z of ZOOMS) {
        for (const k of z.keys) await page.keyboard.press(BROWSER_KEY[k]);
        for (let n = 0; n < Math.min(total, MAX_STEPS); n++) {
          await page.keyboard.press("j");
          faults.push(...geometryFaults(await page.evaluate(probeGeometry), `${pair.name} at ${z.name}`));
          probes++;
        }
      }
      assert.deepEqual(faults, [], `${faults.length} of ${probes} probes wrong`);
      await page.close();
    });
  }
});

describe("a click on a change in the list lands it as J does", () => {
  for (const pair of geometryPairs()) {
    test(`the ${pair.name} pair`, { timeout: 180_000 }, async () => {
      const page = await openInspected(env);
      await pick(page, 0, file(pair.a.name, pair.a.data, { type: typeOf(pair.a.name) }));
      await pick(page, 1, file(pair.b.name, pair.b.data, { type: typeOf(pair.b.name) }));
      await drawingShown(page);
      const total = await page.$$eval("#list .chg", (els) => els.length);
      assert.ok(total >= 3, `the pair has changes to click (${total})`);
      const faults = [];
      let probes = 0;
      for (const z of ZOOMS) {
        for (const k of z.keys) await page.keyboard.press(BROWSER_KEY[k]);
        // Last first, then the first: the longest ways there and back.
        const order = [total - 1, 0, Math.floor(total / 2)];
        for (const n of order) {
          const item = page.locator("#list .chg").nth(n);
          await item.scrollIntoViewIfNeeded();
          await item.click();
          faults.push(...geometryFaults(await page.evaluate(probeGeometry), `${pair.name} at ${z.name}, item ${n + 1}`));
          probes++;
        }
      }
      assert.deepEqual(faults, [], `${faults.length} of ${probes} probes wrong`);
      await page.close();
    });
  }
});
