#!/usr/bin/env node
// Draws the application icon (assets/icons/icon.svg) as the PNG sizes of the
// desktop's icon theme, into packaging/icons/, with Chromium: the drawings are
// committed, so neither building nor installing needs an SVG renderer.
// Run it again after changing the icon: node scripts/make-icons.mjs
import { mkdirSync, readFileSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
export const SIZES = [16, 24, 32, 48, 64, 128, 256, 512];
const OUT = join(ROOT, "packaging", "icons");

const svg = readFileSync(join(ROOT, "assets", "icons", "icon.svg"), "utf8");
const browser = await chromium.launch({ executablePath: process.env.CHROMIUM || "/usr/bin/chromium" });
try {
  const page = await browser.newPage();
  mkdirSync(OUT, { recursive: true });
  for (const n of SIZES) {
    await page.setViewportSize({ width: n, height: n });
    const src = `data:image/svg+xml;base64,${Buffer.from(svg).toString("base64")}`;
    await page.setContent(`<style>html,body{margin:0;background:transparent}</style><img src="${src}" width="${n}" height="${n}">`);
    await page.waitForFunction(() => document.images[0]?.complete);
    writeFileSync(join(OUT, `${n}.png`), await page.screenshot({ omitBackground: true }));
  }
} finally {
  await browser.close();
}
console.log(`make-icons: ${SIZES.length} sizes in packaging/icons/`);
