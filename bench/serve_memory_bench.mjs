#!/usr/bin/env node
// The memory of `bivera serve` under load and after it: CLIENTS clients (7) at once, each
// ROUNDS times uploading a 45-page Word pair (two versions of OWASP's ASVS 3 from the
// shared corpus, else a generated report), comparing it, exporting it as a Word file with
// tracked changes and closing it (both documents released); then, alone, a 145-page pair
// compared, exported and closed three times. The server's resident size is sampled every 20 ms; the
// table gives its peak, what it holds once the load is over (store empty), and what each
// closed 145-page comparison leaves behind. Not a test: it prints figures.
//
//   node bench/serve_memory_bench.mjs            (BIVERA=path/to/bivera, default build/shell/bivera)

import { spawn } from "node:child_process";
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { longDocx } from "../e2e/fixtures/long.mjs";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const BIVERA = process.env.BIVERA || join(ROOT, "build", "shell", "bivera");
const CLIENTS = Number(process.env.CLIENTS || 7);
const ROUNDS = Number(process.env.ROUNDS || 3);
/** Sections of the generated report per page, as drawn (measured: about 1.7). */
const SECTIONS_PER_PAGE = 1.7;
const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const SAMPLE_MS = 20;
const CORPUS = process.env.BIVERA_CORPUS || join(ROOT, "..", "shared", "corpus");
/** The 45-page pair: two versions of a real standard, else a generated report. */
function pair45() {
  try {
    return ["asvs-v3-en.v2015-06.docx", "asvs-v3-en.v2015-07.docx"].map((f) => readFileSync(join(CORPUS, f)));
  } catch {
    return longDocx(Math.round(45 * SECTIONS_PER_PAGE));
  }
}

const mb = (bytes) => `${(bytes / 1048576).toFixed(0)} MB`;

function status(pid) {
  const s = readFileSync(`/proc/${pid}/status`, "utf8");
  const kb = (k) => Number((s.match(new RegExp(`^${k}:\\s+(\\d+) kB`, "m")) || [0, 0])[1]) * 1024;
  return { rss: kb("VmRSS"), hwm: kb("VmHWM") };
}

async function startServe() {
  const child = spawn(BIVERA, ["serve"], { stdio: ["ignore", "pipe", "ignore"] });
  const line = await new Promise((resolve, reject) => {
    let got = "";
    child.stdout.on("data", (d) => {
      got += d;
      if (got.includes("\n")) resolve(got.split("\n")[0]);
    });
    child.on("exit", (code) => reject(new Error(`serve exited with ${code}`)));
  });
  const m = line.match(/^(http:\/\/127\.0\.0\.1:\d+)\/\?token=([0-9a-f]+)$/);
  if (!m) throw new Error(`unexpected address line: ${line}`);
  return { child, base: m[1], token: m[2] };
}

async function call(srv, method, path, body, type = "application/json") {
  const res = await fetch(`${srv.base}/${path}`, {
    method,
    headers: { "X-Bivera-Token": srv.token, ...(body ? { "Content-Type": type } : {}) },
    body,
  });
  const bytes = Buffer.from(await res.arrayBuffer());
  if (res.status >= 400) throw new Error(`${method} ${path}: ${res.status} ${bytes.toString().slice(0, 200)}`);
  return bytes;
}

const upload = async (srv, name, bytes) =>
  JSON.parse((await call(srv, "POST", `api/docs?name=${name}&type=${encodeURIComponent(DOCX)}&mtime=0`, bytes, "application/octet-stream")).toString()).id;

/** One comparison as the page makes it: both files in, compared, exported, closed. */
async function comparison(srv, [a, b], exportToo) {
  const ida = await upload(srv, "a.docx", a);
  const idb = await upload(srv, "b.docx", b);
  const answer = JSON.parse((await call(srv, "POST", "api/compare", JSON.stringify({ a: ida, b: idb, modes: ["accept", "accept"] }))).toString());
  if (exportToo)
    await call(srv, "POST", "api/export/docx", JSON.stringify({ a: ida, b: idb, modes: ["accept", "accept"], hunks: answer.result.hunks }));
  await call(srv, "DELETE", `api/docs/${ida}`);
  await call(srv, "DELETE", `api/docs/${idb}`);
}

const pause = (ms) => new Promise((r) => setTimeout(r, ms));

const srv = await startServe();
const pid = srv.child.pid;
let peak = 0;
const sampler = setInterval(() => {
  peak = Math.max(peak, status(pid).rss);
}, SAMPLE_MS);
try {
  const pair = pair45();
  const pair145 = longDocx(Math.round(145 * SECTIONS_PER_PAGE));
  await pause(300);
  const idle = status(pid).rss;
  const t0 = performance.now();
  await Promise.all(
    Array.from({ length: CLIENTS }, async () => {
      for (let r = 0; r < ROUNDS; r++) await comparison(srv, pair, true);
    }),
  );
  const loadSeconds = (performance.now() - t0) / 1000;
  await pause(1000);
  const afterLoad = status(pid).rss;
  const loadPeak = Math.max(peak, status(pid).hwm);

  const kept = [];
  for (let k = 0; k < 3; k++) {
    const before = status(pid).rss;
    await comparison(srv, pair145, true);
    await pause(500);
    kept.push(status(pid).rss - before);
  }
  console.log(`bivera serve, ${CLIENTS} clients x ${ROUNDS} rounds of a 45-page pair (upload, compare, export, close) in ${loadSeconds.toFixed(1)} s`);
  console.log(`| idle | peak under load | after the load, store empty | kept by each closed 145-page comparison |`);
  console.log(`| ${mb(idle)} | ${mb(loadPeak)} | ${mb(afterLoad)} | ${kept.map(mb).join(", ")} |`);
} finally {
  clearInterval(sampler);
  srv.child.kill("SIGTERM");
}
