// What every browser test needs: its own `bivera serve` on a free port, Debian's Chromium
// through playwright-core with a fresh profile, and a few page actions (choosing files,
// dropping files, waiting for a toast or the workspace).

import { spawn } from "node:child_process";
import { existsSync, mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
export const BIVERA = process.env.BIVERA || join(ROOT, "build", "shell", "bivera");
export const CHROMIUM = process.env.CHROMIUM || "/usr/bin/chromium";
const CHROMIUM_FLAGS = [
  "--disable-gpu",
  "--disable-quic",
  "--no-first-run",
  "--disable-background-networking",
  "--disable-component-update",
  "--disable-sync",
];
/** How long `serve` may take to print its address. */
const SERVE_START_MS = 20_000;

/** Starts `bivera serve --port 0` and resolves with its address once it listens. */
export function startServe() {
  if (!existsSync(BIVERA)) {
    throw new Error(`bivera binary not found at ${BIVERA}: build it first (make build) or set BIVERA`);
  }
  const proc = spawn(BIVERA, ["serve", "--port", "0"], { stdio: ["ignore", "pipe", "pipe"] });
  let err = "";
  proc.stderr.on("data", (d) => {
    err += d;
    if (process.env.BIVERA_E2E_LOG) process.stderr.write(d);
  });
  return new Promise((resolve, reject) => {
    let out = "";
    const timer = setTimeout(() => {
      proc.kill("SIGTERM");
      reject(new Error(`bivera serve printed no address within ${SERVE_START_MS} ms; stderr: ${err}`));
    }, SERVE_START_MS);
    proc.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`bivera serve exited with ${code} before listening; stdout: ${out} stderr: ${err}`));
    });
    proc.stdout.on("data", (d) => {
      out += d;
      const m = /^(http:\/\/127\.0\.0\.1:(\d+)\/\?token=([0-9a-f]+))\s*$/m.exec(out);
      if (!m) return;
      clearTimeout(timer);
      proc.removeAllListeners("exit");
      resolve({
        url: m[1],
        port: Number(m[2]),
        token: m[3],
        proc,
        stop: () =>
          new Promise((done) => {
            if (proc.exitCode !== null) return done();
            proc.once("exit", () => done());
            proc.kill("SIGTERM");
            setTimeout(() => proc.kill("SIGKILL"), 5000).unref();
          }),
      });
    });
  });
}

/** One serve and one browser for a test file; `page()` opens the application in a new tab. */
export async function setup() {
  const serve = await startServe();
  if (!existsSync(CHROMIUM)) {
    await serve.stop();
    throw new Error(`Chromium not found at ${CHROMIUM} (scripts/setup installs it)`);
  }
  const profile = mkdtempSync(join(tmpdir(), "bivera-e2e-"));
  let context;
  try {
    context = await chromium.launchPersistentContext(profile, {
      executablePath: CHROMIUM,
      headless: true,
      args: CHROMIUM_FLAGS,
      viewport: { width: 1440, height: 900 },
      locale: "it-IT",
      timezoneId: "Europe/Rome",
    });
  } catch (e) {
    await serve.stop();
    rmSync(profile, { recursive: true, force: true });
    throw e;
  }
  const pages = [];
  return {
    serve,
    context,
    async page() {
      const page = await context.newPage();
      page.errors = [];
      page.on("pageerror", (e) => page.errors.push(String(e)));
      page.on("console", (m) => {
        if (process.env.BIVERA_E2E_LOG) console.error(`[page ${m.type()}] ${m.text()}`);
      });
      await page.goto(serve.url);
      try {
        await page.waitForSelector(".drop[data-side='1']", { timeout: 15_000 });
      } catch {
        const body = (await page.textContent("body").catch(() => "")) ?? "";
        throw new Error(
          `the start screen did not appear: was the page built into dist/ (npm run build) before bivera? The page shows: ${body.trim().slice(0, 200)}`,
        );
      }
      pages.push(page);
      return page;
    },
    async close() {
      await context.close().catch(() => {});
      await serve.stop();
      rmSync(profile, { recursive: true, force: true });
    },
  };
}

/** A file for the page: {name, data: Buffer, type?, mtime?}. */
export function file(name, data, { type = "", mtime = Date.now() } = {}) {
  return { name, type, mtime, b64: Buffer.from(data).toString("base64") };
}

/**
 * Builds File objects in the page and drags them onto `selector` (default: the body) as
 * dragenter, dragover and (unless `drop` is false) drop, at the element's centre or at
 * `x`, `y`.
 */
export async function dragFiles(page, selector, files, { drop = true, x, y } = {}) {
  await page.evaluate(
    ({ selector, files, drop, x, y }) => {
      const dt = new DataTransfer();
      for (const f of files) {
        const bin = atob(f.b64);
        const bytes = new Uint8Array(bin.length);
        for (let i = 0; i < bin.length; i++) bytes[i] = bin.charCodeAt(i);
        dt.items.add(new File([bytes], f.name, { type: f.type, lastModified: f.mtime }));
      }
      const target = selector ? document.querySelector(selector) : document.body;
      if (!target) throw new Error(`no element ${selector}`);
      const r = target.getBoundingClientRect();
      const at = { clientX: x ?? r.left + r.width / 2, clientY: y ?? r.top + r.height / 2 };
      const kinds = drop ? ["dragenter", "dragover", "drop"] : ["dragenter", "dragover"];
      for (const type of kinds) {
        target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: dt, ...at }));
      }
    },
    { selector, files, drop, x, y },
  );
}

/** The drag leaves the window (no element is entered). */
export async function dragLeaveWindow(page) {
  await page.evaluate(() => {
    document.body.dispatchEvent(new DragEvent("dragleave", { bubbles: true, cancelable: true, relatedTarget: null }));
  });
}

/** Chooses a file with slot i's picker. */
export async function pick(page, i, f) {
  await page.setInputFiles(`.drop[data-side="${i}"] input[type=file]`, {
    name: f.name,
    mimeType: f.type || "application/octet-stream",
    buffer: Buffer.from(f.b64, "base64"),
  });
}

/** Waits until the toast shows exactly `text` (or matches a RegExp) and returns it. */
export async function toastShows(page, text, timeout = 15_000) {
  const h = await page.waitForFunction(
    ({ src, flags, exact }) => {
      const t = document.querySelector("#toast");
      if (!t || !t.classList.contains("show")) return false;
      const s = t.textContent;
      return (exact !== null ? s === exact : new RegExp(src, flags).test(s)) ? s : false;
    },
    text instanceof RegExp
      ? { src: text.source, flags: text.flags, exact: null }
      : { src: "", flags: "", exact: text },
    { timeout },
  );
  return h.jsonValue();
}

/**
 * Waits until the workspace is shown with the busy veil gone. A new toast while the start
 * screen stays (a refusal) fails at once with its text instead of waiting out the timeout.
 */
export async function workspaceShown(page, timeout = 30_000) {
  const before = await page.evaluate(() => {
    const t = document.querySelector("#toast");
    return t && t.classList.contains("show") ? t.textContent : null;
  });
  const h = await page.waitForFunction(
    (before) => {
      const ws = document.querySelector("#ws");
      const busy = document.querySelector("#busy");
      const dlg = document.querySelector("#dlg");
      if (ws && !ws.hidden && (!busy || busy.hidden)) return { ok: true };
      const t = document.querySelector("#toast");
      const shown = t && t.classList.contains("show") ? t.textContent : null;
      if (shown !== null && shown !== before && ws?.hidden && busy?.hidden && dlg?.hidden) return { toast: shown };
      return false;
    },
    before,
    { timeout },
  );
  const r = await h.jsonValue();
  if (!r.ok) throw new Error(`the workspace did not open; the page said: ${r.toast}`);
}

export async function dialogShown(page, timeout = 30_000) {
  await page.waitForFunction(() => {
    const d = document.querySelector("#dlg");
    return d && !d.hidden;
  }, null, { timeout });
}

/** Names in the two pane heads, left then right. */
export async function paneNames(page) {
  return page.$$eval("#ws .pane .pane-head", (hs) => hs.map((h) => h.textContent.trim()));
}

/** Names in the two slots of the start screen, left then right ("" for an empty slot). */
export async function slotNames(page) {
  return page.$$eval(".drop", (ds) =>
    ds
      .sort((a, b) => Number(a.dataset.side) - Number(b.dataset.side))
      .map((d) => (d.classList.contains("filled") ? d.querySelector(".file-name")?.textContent ?? "?" : "")),
  );
}

/** The reason shown under each slot's file name when its file was refused, else "". */
export async function slotWhy(page) {
  return page.$$eval(".drop", (ds) =>
    ds
      .sort((a, b) => Number(a.dataset.side) - Number(b.dataset.side))
      .map((d) => (d.classList.contains("refused") ? d.querySelector(".file-why")?.textContent ?? "?" : "")),
  );
}

/** Counts the page's requests to the core by method and path shape. */
export function countRequests(page) {
  const seen = [];
  page.on("request", (r) => {
    const u = new URL(r.url());
    if (u.pathname.startsWith("/api/")) seen.push({ method: r.method(), path: u.pathname, t: Date.now() });
  });
  return {
    all: seen,
    count: (method, re) => seen.filter((s) => s.method === method && re.test(s.path)).length,
  };
}

/**
 * A new page of the application with the tests' "inspect" hook (`globalThis.__bivera`),
 * at a window size and, when given, a colour scheme; its uncaught errors in `page.errors`.
 */
export async function openInspected(env, { viewport = { width: 1440, height: 900 }, colorScheme } = {}) {
  const page = await env.context.newPage();
  page.errors = [];
  page.on("pageerror", (e) => page.errors.push(String(e)));
  if (colorScheme) await page.emulateMedia({ colorScheme });
  await page.setViewportSize(viewport);
  await page.goto(`${env.serve.url}&inspect`);
  await page.waitForSelector(".drop[data-side='1']");
  return page;
}

/**
 * Waits for the comparison started in `page`: past the low-similarity question when it is
 * asked (unless `answer` is false), then the workspace with its drawing measured.
 */
export async function drawingShown(page, { answer = true } = {}) {
  if (answer) {
    await page.waitForFunction(() => !document.querySelector("#ws").hidden || !document.querySelector("#dlg").hidden, null, {
      timeout: 60_000,
    });
    if (await page.$eval("#dlg", (d) => !d.hidden)) await page.click("#dlgGo");
  }
  await workspaceShown(page, 60_000);
  await page.waitForFunction(() => globalThis.__bivera?.S.layout?.anchors[0].length > 0, null, { timeout: 30_000 });
}
