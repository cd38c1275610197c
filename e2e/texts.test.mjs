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

describe("white space", () => {
  test("the page's \\s is exactly the set the core's tests hold it to", () => {
    const got = [];
    for (let c = 0; c <= 0x10ffff; c++) if (c < 0xd800 || c > 0xdfff) if (/^\s$/u.test(String.fromCodePoint(c))) got.push(c);
    assert.deepEqual(got, cases.whiteSpace.codePoints);
  });
});

describe("numArticle", () => {
  test("the shared cases", () => {
    for (const c of cases.numArticle) assert.equal(util.numArticle(c.n), c.want, `numArticle(${c.n})`);
  });

  test("a percentage after an article, as the low-similarity question writes it", () => {
    for (const c of cases.pctText) {
      assert.equal(util.tx(c.key, { pct: c.pct, art: util.numArticle(c.pct) }), c.want, `pct ${c.pct}`);
    }
  });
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
        numArticle: c.numArticle.map((x) => u.numArticle(x.n)),
      };
    }, cases);
    assert.deepEqual(got.tx, cases.tx.map((c) => c.want));
    assert.deepEqual(got.fmtSize, cases.fmtSize.map((c) => c.want));
    assert.deepEqual(got.fmtDate, cases.fmtDate.map((c) => c.want));
    assert.deepEqual(got.numArticle, cases.numArticle.map((c) => c.want));
  } finally {
    await browser.close();
  }
});

// The page's own markup and style sheet, and the script that adapts them to the desktop
// window, in Chromium. The markup is read straight from page/ (no build needed); the host
// script is bundled on its own and talks to a stand-in for the window's message handler.
describe("the page inside the desktop window", { skip: !existsSync(CHROMIUM) && "no Chromium" }, () => {
  let browser;
  let hostJs;
  let utilIife;

  before(async () => {
    // The typefaces are read from their packages, next to the markup on disk.
    browser = await chromium.launch({
      executablePath: CHROMIUM,
      args: ["--disable-gpu", "--no-sandbox", "--allow-file-access-from-files"],
    });
    const out = await esbuild.build({
      entryPoints: [join(ROOT, "page", "host.ts")],
      bundle: true,
      format: "iife",
      platform: "browser",
      write: false,
      logLevel: "silent",
    });
    hostJs = out.outputFiles[0].text;
    const u = await esbuild.build({
      entryPoints: [join(ROOT, "page", "util.ts")],
      bundle: true,
      format: "iife",
      globalName: "util",
      platform: "browser",
      write: false,
      logLevel: "silent",
    });
    utilIife = u.outputFiles[0].text;
  });

  after(async () => {
    if (browser) await browser.close();
  });

  /** The page's markup and styles with the host script run against a recording stand-in. */
  async function hostPage(width = 1440) {
    const page = await browser.newPage({ viewport: { width, height: 900 } });
    // The module bundle is not built here (its load fails harmlessly): the markup and
    // the style sheet are enough.
    await page.addInitScript(() => {
      window.__sent = [];
      window.__full = false;
      window.biveraHost = { platform: "test", overlayButtons: true };
      window.webkit = {
        messageHandlers: {
          bivera: {
            postMessage(m) {
              window.__sent.push(m);
              if (m.cmd !== "fullscreen") return Promise.resolve(undefined);
              return window.__full === "fail" ? Promise.reject(new Error("no window")) : Promise.resolve(window.__full);
            },
          },
        },
      };
    });
    await page.goto(pathToFileURL(join(ROOT, "page", "index.html")).href);
    await page.addStyleTag({ content: fontFaces() });
    await page.addScriptTag({ content: hostJs });
    await page.evaluate(() => document.fonts.ready);
    return page;
  }

  /** The @font-face rules of both typefaces, pointing at their packages' files. */
  function fontFaces() {
    const rules = [];
    for (const [pkg, sheets] of [
      ["instrument-sans", ["latin-400", "latin-500", "latin-600", "latin-700"]],
      ["instrument-serif", ["latin-400"]],
    ]) {
      const dir = join(ROOT, "node_modules", "@fontsource", pkg);
      for (const sheet of sheets) {
        const css = readFileSync(join(dir, `${sheet}.css`), "utf8");
        rules.push(css.replace(/url\(\.\/files\//g, `url(${pathToFileURL(join(dir, "files")).href}/`));
      }
    }
    return rules.join("\n");
  }

  const cls = (page) => page.evaluate(() => [...document.documentElement.classList].sort().join(" "));
  const sent = (page, cmd) => page.evaluate((c) => window.__sent.filter((m) => m.cmd === c).length, cmd);

  test("the root is marked, the top bar drags the window and its excluded parts do not", async () => {
    const page = await hostPage();
    try {
      assert.equal(await cls(page), "app mac");
      assert.deepEqual(
        await page.evaluate(() =>
          [".topbar", "#zoomVal", "#printMenu"].map((s) => document.querySelector(s).getAttribute("data-drag-region")),
        ),
        ["deep", "false", "false"],
      );
      // An empty part of the bar moves the window; the theme button and the zoom figure do not.
      await page.mouse.click(700, 28);
      assert.equal(await sent(page, "drag"), 1);
      await page.click("#themeBtn");
      assert.equal(await sent(page, "drag"), 1);
      await page.evaluate(() => {
        for (const id of ["zoom", "printBtn"]) document.getElementById(id).hidden = false;
      });
      await page.click("#zoomVal");
      assert.equal(await sent(page, "drag"), 1);
    } finally {
      await page.close();
    }
  });

  test("a double click maximises only when the pointer stayed still", async () => {
    const page = await hostPage();
    try {
      await page.mouse.dblclick(700, 28);
      assert.equal(await sent(page, "maximize"), 1);
      // The second press lands, then the pointer moves before it is released.
      await page.mouse.move(700, 28);
      await page.mouse.down({ clickCount: 1 });
      await page.mouse.up({ clickCount: 1 });
      await page.mouse.down({ clickCount: 2 });
      await page.mouse.move(712, 30);
      await page.mouse.up({ clickCount: 2 });
      assert.equal(await sent(page, "maximize"), 1);
    } finally {
      await page.close();
    }
  });

  test("full screen follows the host's answer on every resize; a failed answer changes nothing", async () => {
    const page = await hostPage();
    try {
      assert.ok((await sent(page, "fullscreen")) >= 1);
      const resize = async (full) => {
        await page.evaluate((f) => {
          window.__full = f;
          window.dispatchEvent(new Event("resize"));
        }, full);
        await page.evaluate(() => new Promise((r) => setTimeout(r, 0)));
      };
      await resize(true);
      assert.equal(await cls(page), "app fullscreen mac");
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".topbar")).paddingLeft), "18px");
      await resize("fail");
      assert.equal(await cls(page), "app fullscreen mac");
      await resize(false);
      assert.equal(await cls(page), "app mac");
      assert.equal(await page.evaluate(() => getComputedStyle(document.querySelector(".topbar")).paddingLeft), "90px");
    } finally {
      await page.close();
    }
  });

  test("pointers: an arrow everywhere except where text can be selected", async () => {
    const page = await hostPage();
    try {
      const got = await page.evaluate(() => {
        document.querySelector("#landing").hidden = true;
        document.querySelector("#ws").hidden = false;
        const look = (s) => {
          const c = getComputedStyle(document.querySelector(s));
          return `${c.cursor} ${c.userSelect}`;
        };
        document.querySelector("#ws").hidden = true;
        document.querySelector("#landing").hidden = false;
        const landing = { drop: look(".drop"), swap: look("#swapBtn"), title: look(".land-title") };
        document.querySelector("#landing").hidden = true;
        document.querySelector("#ws").hidden = false;
        return { ...landing, scroller: look(".scroller"), list: look("#list"), head: look(".pane-head") };
      });
      assert.deepEqual(got, {
        drop: "default none",
        swap: "default none",
        title: "default none",
        scroller: "auto text",
        list: "auto text",
        head: "default none",
      });
    } finally {
      await page.close();
    }
  });

  test("a toast replaces the one on screen and gets its full time; the busy veil keeps its last text", async () => {
    const page = await hostPage();
    try {
      // A clock that moves only when told.
      await page.clock.install({ time: 0 });
      await page.clock.pauseAt(1000);
      await page.addScriptTag({ content: utilIife });
      const shown = () =>
        page.evaluate(() => {
          const t = document.querySelector("#toast");
          return t.classList.contains("show") ? t.textContent : null;
        });
      await page.evaluate(() => globalThis.util.toast("<b>uno</b>"));
      assert.equal(await shown(), "<b>uno</b>");
      await page.clock.runFor(3000);
      await page.evaluate(() => globalThis.util.toast("due"));
      await page.clock.runFor(4199);
      assert.equal(await shown(), "due");
      await page.clock.runFor(1);
      assert.equal(await shown(), null);

      const veil = () =>
        page.evaluate(() => [document.querySelector("#busy").hidden, document.querySelector("#busyText").textContent]);
      assert.deepEqual(await veil(), [true, "Leggo i documenti…"]);
      await page.evaluate(() => globalThis.util.busy(true, "Cerco le differenze…"));
      assert.deepEqual(await veil(), [false, "Cerco le differenze…"]);
      await page.evaluate(() => globalThis.util.busy(false, ""));
      await page.evaluate(() => globalThis.util.busy(true));
      assert.deepEqual(await veil(), [false, "Cerco le differenze…"]);
      // Over everything, the veils included.
      const z = await page.evaluate(() =>
        ["#toast", "#busy", "#dlg"].map((s) => Number(getComputedStyle(document.querySelector(s)).zIndex)),
      );
      assert.ok(z[0] > z[1] && z[0] > z[2], `stacking ${z}`);
    } finally {
      await page.close();
    }
  });

  test("below the last page there is room of 40 % of the window's height at every zoom", async () => {
    const page = await hostPage();
    try {
      const got = await page.evaluate(() => {
        document.querySelector("#landing").hidden = true;
        document.querySelector("#ws").hidden = false;
        const sc = document.querySelector(".scroller");
        const root = document.createElement("div");
        root.className = "pages";
        root.innerHTML = '<div style="width:400px;height:6000px;background:#fff"></div>';
        sc.replaceChildren(root);
        const out = [];
        for (const z of [0.25, 0.5, 1, 1.5]) {
          root.style.zoom = String(z);
          const page = root.firstElementChild.getBoundingClientRect();
          const contentTop = sc.getBoundingClientRect().top - sc.scrollTop;
          out.push(Math.round(sc.scrollHeight - (page.bottom - contentTop)));
        }
        return { room: out, want: Math.round(0.4 * innerHeight) };
      });
      for (const r of got.room) assert.ok(Math.abs(r - got.want) <= 1, `room ${got.room} for ${got.want}`);
    } finally {
      await page.close();
    }
  });

  test("the top bar and its open menu stay above the workspace's drag layers", async () => {
    const page = await hostPage();
    try {
      // The layers let the pointer through, so the check is on the pixels: the open
      // menu looks the same whatever is drawn over the workspace.
      const r = await page.evaluate(() => {
        document.querySelector("#landing").hidden = true;
        document.querySelector("#ws").hidden = false;
        document.getElementById("printBtn").hidden = false;
        const menu = document.querySelector("#printMenu");
        menu.hidden = false;
        const b = menu.getBoundingClientRect();
        // Inside its rounded corners.
        return { x: Math.ceil(b.left) + 16, y: 70, width: Math.floor(b.width) - 32, height: Math.floor(b.bottom) - 86 };
      });
      const shot = () => page.screenshot({ clip: r, animations: "disabled" });
      const plain = await shot();
      for (const [drop, pane] of [["two", false], ["many", false], ["", true]]) {
        await page.evaluate(
          ([d, p]) => {
            document.querySelector("#ws").dataset.drop = d;
            document.querySelector('.pane[data-side="1"]').classList.toggle("drop-over", p);
          },
          [drop, pane],
        );
        assert.ok(plain.equals(await shot()), `drop layer ${drop || "on the pane"}`);
      }
    } finally {
      await page.close();
    }
  });

  test("the top bar: round buttons of one size, and everything inside the narrowest window", async () => {
    for (const width of [820, 1180, 1440]) {
      const page = await hostPage(width);
      try {
        const got = await page.evaluate(async () => {
          for (const id of ["nav", "sim", "sep1", "zoom", "newBtn", "panelBtn", "printBtn"]) document.getElementById(id).hidden = false;
          document.querySelector("#sim b").textContent = "100%";
          document.querySelector("#counter").innerHTML = "128 <small>di 128</small>";
          await document.fonts.ready;
          const bar = document.querySelector(".topbar").getBoundingClientRect();
          const padR = parseFloat(getComputedStyle(document.querySelector(".topbar")).paddingRight);
          const last = document.querySelector("#newBtn").getBoundingClientRect();
          const sizes = ["#prev", "#next", "#zoomIn", "#panelBtn", "#themeBtn"].map((s) => {
            const r = document.querySelector(s).getBoundingClientRect();
            return `${r.width}x${r.height}`;
          });
          return { fits: last.right <= bar.right - padR + 0.5, sizes: [...new Set(sizes)] };
        });
        assert.deepEqual(got, { fits: true, sizes: ["32x32"] }, `window ${width} px`);
      } finally {
        await page.close();
      }
    }
  });
});
