// The page's memory while a 100-page scan is recognised, in Chromium against `bivera serve`:
// the renderer's resident memory and the page's JavaScript heap, sampled every 250 ms from
// the question to the drawn comparison, and the core's resident memory beside them. The
// scan is a typed contract drawn at 150 dpi a page; the page draws it at 300 dpi to read it.
//   BIVERA=build/shell/bivera [PAGES=100] node bench/scan_memory_bench.mjs
import { execFileSync } from "node:child_process";
import { dialogShown, file, pick, setup, workspaceShown } from "../e2e/helpers.mjs";
import { pdf } from "../e2e/fixtures/make.mjs";
import { scanOf } from "../e2e/fixtures/scan.mjs";
import { CONTRACT_PAGES, contractRuns } from "../e2e/fixtures/contract.mjs";

/** Pages of the scan; PAGES=20 shows what does not grow with the length. */
const PAGES = Number(process.env.PAGES || 100);
const SAMPLE_MS = 250;

/** Resident memory in MB of the processes below `root` whose command line matches `re`, summed. */
function rssBelow(root, re) {
  const rows = execFileSync("ps", ["-eo", "pid=,ppid=,rss=,args="], { encoding: "utf8" })
    .split("\n")
    .filter(Boolean)
    .map((l) => {
      const m = /^\s*(\d+)\s+(\d+)\s+(\d+)\s+(.*)$/.exec(l);
      return { pid: Number(m[1]), ppid: Number(m[2]), rss: Number(m[3]), args: m[4] };
    });
  const below = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const r of rows) if (below.has(r.ppid) && !below.has(r.pid)) below.add(r.pid), (grew = true);
  }
  return rows.filter((r) => below.has(r.pid) && r.pid !== root && re.test(r.args)).reduce((s, r) => s + r.rss, 0) / 1024;
}

const long = Array.from({ length: PAGES / CONTRACT_PAGES.length }, () => CONTRACT_PAGES).flat();
const scan = scanOf(pdf(contractRuns(long)), { dpi: 150 });
const env = await setup();
try {
  const page = await env.page();
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Performance.enable");
  await pick(page, 0, file("contratto.pdf", pdf(contractRuns(long)), { type: "application/pdf" }));
  await pick(page, 1, file("scansione.pdf", scan, { type: "application/pdf" }));
  await dialogShown(page, 120_000);
  const peak = { renderer: 0, heap: 0, core: 0 };
  const base = {
    renderer: rssBelow(process.pid, /--type=renderer/),
    core: rssBelow(process.pid, /bivera serve/),
  };
  let sampling = true;
  const sampler = (async () => {
    while (sampling) {
      peak.renderer = Math.max(peak.renderer, rssBelow(process.pid, /--type=renderer/));
      peak.core = Math.max(peak.core, rssBelow(process.pid, /bivera serve/));
      const m = await cdp.send("Performance.getMetrics").catch(() => null);
      const heap = m?.metrics.find((x) => x.name === "JSHeapUsedSize")?.value ?? 0;
      peak.heap = Math.max(peak.heap, heap / 1048576);
      await new Promise((ok) => setTimeout(ok, SAMPLE_MS));
    }
  })();
  const t0 = Date.now();
  await page.click("#dlgGo");
  await workspaceShown(page, 1_800_000);
  const secs = (Date.now() - t0) / 1000;
  sampling = false;
  await sampler;
  const after = { renderer: rssBelow(process.pid, /--type=renderer/), core: rssBelow(process.pid, /bivera serve/) };
  console.log(
    `${PAGES}-page scan: recognised and compared in ${secs.toFixed(1)} s (${(secs / PAGES).toFixed(2)} s a page); ` +
      `renderer RSS ${base.renderer.toFixed(0)} MB before, peak ${peak.renderer.toFixed(0)} MB, ${after.renderer.toFixed(0)} MB after; ` +
      `JS heap peak ${peak.heap.toFixed(0)} MB; core RSS ${base.core.toFixed(0)} MB before, peak ${peak.core.toFixed(0)} MB, ${after.core.toFixed(0)} MB after`,
  );
  console.log(`  similarity ${await page.$eval("#sim", (s) => s.textContent)}`);
} finally {
  await env.close();
}
