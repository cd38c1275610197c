#!/usr/bin/env node
// Timed browser run of scrolling a long PDF pair: both documents drawn in headless
// Chromium at 1440 × 900 against `bivera serve`, the left pane scrolled from end to end
// 240 px per animation frame (the right one following), then the right one back up. The
// figures are the intervals between animation frames (what the user sees as jank: layer,
// raster and painting work included), not the page's own redraw, which scroll_bench.mjs
// times. Not a test: it prints figures. Needs make build.
//
//   node bench/pdf_scroll_bench.mjs [PAGES]            scroll_bench.mjs's Word pair (default 300
//                                                       pages as Word), converted once by LibreOffice
//   node bench/pdf_scroll_bench.mjs OLD.pdf NEW.pdf     a pair of real files instead

import { execFileSync } from "node:child_process";
import { mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { basename, dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { setup, file, pick } from "../e2e/helpers.mjs";
import { libreofficePdf } from "../e2e/fixtures/convert.mjs";
import { pair } from "./scroll_pair.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const OUT = join(ROOT, "build", "bench");
mkdirSync(OUT, { recursive: true });
const SCROLL_STEP_PX = 240;

function generated(pages) {
  return pair(pages).map((bytes, k) => {
    const p = join(OUT, `pdfscroll${pages}-${"ab"[k]}.docx`);
    writeFileSync(p, bytes);
    return libreofficePdf(p, OUT);
  });
}

const [pa, pb] = process.argv.length > 3 ? process.argv.slice(2, 4) : generated(Number(process.argv[2] || 300));

/** One pane scrolled from end to end a step a frame: the intervals between frames. */
const SCROLL = async ({ i, dir, step, max = Infinity }) => {
        const sc = document.querySelector(`.pane[data-side="${i}"] .scroller`);
        // As the user's wheel would: this pane drives, the other follows.
        sc.dispatchEvent(new WheelEvent("wheel"));
        sc.scrollTop = dir > 0 ? 0 : sc.scrollHeight;
        await new Promise((ok) => setTimeout(ok, 1500));
        const frames = [];
        await new Promise((ok) => {
          let last = 0;
          const tick = (t) => {
            if (last) frames.push(t - last);
            last = t;
            const end = (dir > 0 ? sc.scrollTop + sc.clientHeight >= sc.scrollHeight - 1 : sc.scrollTop <= 0) || frames.length >= max;
            if (end) return ok();
            sc.scrollTop += dir * step;
            requestAnimationFrame(tick);
          };
          requestAnimationFrame(tick);
        });
        const canvases = document.querySelectorAll(".page.pdf canvas");
        let px = 0;
        for (const c of canvases) px += c.width * c.height;
        return { frames, canvases: canvases.length, mpx: px / 1e6 };
      };

const stats = (xs) => {
  const s = xs.slice().sort((p, q) => p - q);
  const at = (f) => s[Math.min(s.length - 1, Math.floor(f * s.length))];
  const mean = s.reduce((x, y) => x + y, 0) / Math.max(1, s.length);
  return { n: s.length, mean, p50: at(0.5), p95: at(0.95), p99: at(0.99), max: s[s.length - 1], over: s.filter((x) => x > 33).length };
};
const fmt = (st) =>
  `${st.n} frames: mean ${st.mean.toFixed(1)} ms, p50 ${st.p50.toFixed(1)}, p95 ${st.p95.toFixed(1)}, p99 ${st.p99.toFixed(1)}, max ${st.max.toFixed(1)} ms, ${st.over} over 33 ms`;

const env = process.env.WINDOW_ONLY ? null : await setup();
if (env) try {
  const page = await env.context.newPage();
  await page.setViewportSize({ width: 1440, height: 900 });
  await page.goto(`${env.serve.url}&inspect`);
  await page.waitForSelector(".drop[data-side='1']");
  const f = (p) => file(basename(p), readFileSync(p), { type: "application/pdf", mtime: 0 });
  await pick(page, 0, f(pa));
  await pick(page, 1, f(pb));
  await page.waitForFunction(() => performance.getEntriesByName("bivera:render-done").length > 0 && globalThis.__bivera, null, {
    timeout: 600_000,
  });
  const info = await page.evaluate(() => {
    const { S } = globalThis.__bivera;
    return { pages: S.layout.R.map((r) => r.pages.length), hunks: S.hunks.length };
  });
  console.log(`${basename(pa)} / ${basename(pb)}: pages ${info.pages.join(" + ")}, ${info.hunks} changes`);
  // A rule to try against the figures (BENCH_CSS='.hl { ... }'), added after drawing.
  if (process.env.BENCH_CSS) await page.addStyleTag({ content: process.env.BENCH_CSS });
  const cdp = await page.context().newCDPSession(page);
  for (const [label, i, dir] of [["the left pane driving, down", 0, 1], ["the right pane driving, up", 1, -1]]) {
    const events = [];
    const got = (e) => events.push(...e.value);
    cdp.on("Tracing.dataCollected", got);
    await cdp.send("Tracing.start", { categories: "benchmark,cc,viz,disabled-by-default-devtools.timeline.frame", transferMode: "ReportEvents" });
    const r = await page.evaluate(
SCROLL,
      { i, dir, step: SCROLL_STEP_PX },
    );
    const done = new Promise((ok) => cdp.once("Tracing.tracingComplete", ok));
    await cdp.send("Tracing.end");
    await done;
    cdp.off("Tracing.dataCollected", got);
    if (process.env.TRACE_OUT) writeFileSync(`${process.env.TRACE_OUT}-${i}.json`, JSON.stringify(events));
    // The engine's work for each frame on the page's thread (style, layout, paint, layers),
    // and where it goes; the raster and draw of the compositor's threads beside.
    const X = events.filter((e) => e.ph === "X");
    const main = X.filter((e) => e.name === "ProxyMain::BeginMainFrame").map((e) => e.dur / 1000);
    const sum = (n) => X.filter((e) => e.name === n).reduce((t, e) => t + e.dur / 1000, 0) / Math.max(1, main.length);
    const split = [
      ["style and layout", "LocalFrameView::RunStyleAndLayoutLifecyclePhases"],
      ["layers", "LocalFrameView::RunCompositingInputsLifecyclePhase"],
      ["paint", "LocalFrameView::RunPaintLifecyclePhase"],
      ["raster (other threads)", "RasterTask"],
      ["draw (other thread)", "DirectRenderer::DrawFrame"],
    ].map(([k, n]) => `${k} ${sum(n).toFixed(2)}`);
    console.log(`  ${label}: animation frames ${fmt(stats(r.frames))}; ${r.canvases} canvases, ${r.mpx.toFixed(0)} Mpx kept`);
    console.log(`    the engine's frame on the page's thread: ${fmt(stats(main))}`);
    console.log(`    per frame (ms): ${split.join(", ")}`);
  }
  await page.close();
} finally {
  await env.close();
}

// The desktop window (WebKitGTK on Xvfb) opened on the same two files, scrolled the same way.
const BIVERA = process.env.BIVERA || join(ROOT, "build", "shell", "bivera");
const work = mkdtempSync(join(tmpdir(), "bivera-pdf-scroll-bench-"));
try {
  const script = join(work, "page.js");
  writeFileSync(
    script,
    `const by = Date.now() + 300000;
     while (!performance.getEntriesByName("bivera:render-done").length) {
       if (Date.now() > by) return { error: "not drawn within 300 s" };
       await new Promise((ok) => setTimeout(ok, 50));
     }
     ${process.env.BENCH_CSS ? `document.head.append(Object.assign(document.createElement("style"), { textContent: ${JSON.stringify(process.env.BENCH_CSS)} }));` : ""}
     const scroll = ${SCROLL.toString()};
     const out = [];
     for (const [i, dir] of [[0, 1], [1, -1]]) out.push(await scroll({ i, dir, step: ${SCROLL_STEP_PX}, max: ${Number(process.env.FRAMES) || "Infinity"} }));
     return out;`,
  );
  const out = execFileSync("xvfb-run", ["-a", "-s", "-screen 0 1920x1080x24", "dbus-run-session", "--", BIVERA, pa, pb], {
    env: { ...process.env, BIVERA_SHELL_TEST_SCRIPT: script, XDG_CONFIG_HOME: join(work, "c"), XDG_CACHE_HOME: join(work, "k"), XDG_DATA_HOME: join(work, "d") },
    stdio: ["ignore", "pipe", "ignore"],
    timeout: 600_000,
  }).toString();
  const line = /^BIVERA_TEST_RESULT (.*)$/m.exec(out);
  if (!line) throw new Error("no result from the desktop window");
  const res = JSON.parse(line[1]);
  if (res.error) throw new Error(res.error);
  console.log("desktop window:");
  res.forEach((r, k) => console.log(`  ${k ? "the right pane driving, up" : "the left pane driving, down"}: animation frames ${fmt(stats(r.frames))}`));
} finally {
  rmSync(work, { recursive: true, force: true });
}
