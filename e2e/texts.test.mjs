// The page's texts against the cases the core's texts tests check too
// (texts/cases.json), so a text made by either reads the same. The page's
// helpers are bundled with esbuild and run in node, and once more inside
// Chromium, whose Intl is the one the page meets; dates are read in UTC, the
// time zone the cases are written for.
process.env.TZ = "UTC";

import assert from "node:assert/strict";
import { existsSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { after, before, describe, test } from "node:test";
import { fileURLToPath, pathToFileURL } from "node:url";
import * as esbuild from "esbuild";
import { chromium } from "playwright-core";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const cases = JSON.parse(readFileSync(join(ROOT, "texts", "cases.json"), "utf8"));
const table = JSON.parse(readFileSync(join(ROOT, "texts", "it.json"), "utf8"));
const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";

let util;
let dir;

before(async () => {
  const out = await esbuild.build({
    entryPoints: [join(ROOT, "page", "util.ts")],
    bundle: true,
    format: "esm",
    platform: "neutral",
    write: false,
    logLevel: "silent",
  });
  dir = mkdtempSync(join(tmpdir(), "bivera-texts-"));
  const file = join(dir, "util.mjs");
  writeFileSync(file, out.outputFiles[0].text);
  util = await import(pathToFileURL(file).href);
});

after(() => {
  if (dir) rmSync(dir, { recursive: true, force: true });
});

describe("tx", () => {
  test("the shared cases", () => {
    for (const c of cases.tx) assert.equal(util.tx(c.key, c.vars), c.want, `tx(${JSON.stringify(c.key)})`);
  });

  test("every entry of the table is its own translation without vars", () => {
    // A text without placeholders comes back exactly as the table has it; one
    // with placeholders keeps them, since no value is given.
    for (const [key, it] of Object.entries(table)) assert.equal(util.tx(key), it, key);
  });

  test("numbers, names of the object prototype and a missing key", () => {
    assert.equal(util.tx("{n} changes", { n: 0 }), "0 differenze");
    assert.equal(util.tx("{n} changes", { n: 12 }), "12 differenze");
    assert.equal(util.tx("constructor"), "constructor");
    assert.equal(util.tx("Has {toString} and {constructor}", {}), "Has {toString} and {constructor}");
    assert.equal(util.tx("{a}{b}", { a: "{b}", b: "x" }), "{b}x");
  });
});

describe("fmtSize", () => {
  test("the shared cases", () => {
    for (const c of cases.fmtSize) assert.equal(util.fmtSize(c.bytes), c.want, `fmtSize(${c.bytes})`);
  });

  test("the edges between KB and MB", () => {
    assert.equal(util.fmtSize(999_500), "1000 KB");
    assert.equal(util.fmtSize(1_049_999), "1,0 MB");
    assert.equal(util.fmtSize(1_050_000), "1,1 MB");
    assert.equal(util.fmtSize(499), "1 KB");
    assert.equal(util.fmtSize(1499), "1 KB");
  });
});

describe("fmtDate", () => {
  test("the shared cases, in UTC", () => {
    for (const c of cases.fmtDate) assert.equal(util.fmtDate(c.ms), c.want, `fmtDate(${c.ms})`);
  });

  test("a Date reads like its milliseconds, midnight with two-digit hours", () => {
    const ms = Date.UTC(2025, 0, 1, 0, 5);
    assert.equal(util.fmtDate(new Date(ms)), util.fmtDate(ms));
    assert.equal(util.fmtDate(ms), "1 gen 2025, 00:05");
  });
});

test("locale constants and units", () => {
  assert.equal(util.LANG, "it");
  assert.equal(util.LOCALE, "it-IT");
  assert.equal(util.DECIMAL, ",");
  assert.equal(util.PX, 4 / 3);
  assert.equal(util.TW(1440), 96);
});

test("a user error keeps its message and is told apart from other errors", () => {
  const e = new util.UserError("Il PDF è protetto da password.");
  assert.ok(e instanceof Error);
  assert.ok(e instanceof util.UserError);
  assert.equal(e.message, "Il PDF è protetto da password.");
  assert.ok(!(new Error("x") instanceof util.UserError));
});

test("the same cases inside Chromium", { skip: !existsSync(CHROMIUM) && "no Chromium" }, async () => {
  const out = await esbuild.build({
    entryPoints: [join(ROOT, "page", "util.ts")],
    bundle: true,
    format: "iife",
    globalName: "util",
    platform: "browser",
    write: false,
    logLevel: "silent",
  });
  const browser = await chromium.launch({ executablePath: CHROMIUM, args: ["--disable-gpu", "--no-sandbox"] });
  try {
    const ctx = await browser.newContext({ timezoneId: "UTC", locale: "en-US" });
    const page = await ctx.newPage();
    await page.setContent('<!doctype html><html lang="it"><body></body></html>');
    await page.addScriptTag({ content: out.outputFiles[0].text });
    const got = await page.evaluate((c) => {
      const u = globalThis.util;
      return {
        tx: c.tx.map((x) => u.tx(x.key, x.vars)),
        fmtSize: c.fmtSize.map((x) => u.fmtSize(x.bytes)),
        fmtDate: c.fmtDate.map((x) => u.fmtDate(x.ms)),
      };
    }, cases);
    assert.deepEqual(got.tx, cases.tx.map((c) => c.want));
    assert.deepEqual(got.fmtSize, cases.fmtSize.map((c) => c.want));
    assert.deepEqual(got.fmtDate, cases.fmtDate.map((c) => c.want));
  } finally {
    await browser.close();
  }
});
