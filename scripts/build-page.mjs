#!/usr/bin/env node
// Builds the page into dist/, which the desktop shell embeds and `bivera serve`
// serves: a strict type check first (any error stops the build), then one ES
// module bundle of page/main.ts, the markup, the style sheet, the icons, the
// two typefaces with their style sheet and pdf.js with its worker and the data
// it reads documents with (character maps, standard fonts, image decoders and
// the CMYK colour profile).
//
// Fonts and pdf.js come from their npm packages at build time and are never
// committed. When nothing the page is made of has changed since the last build
// (its sources, the texts, the icons, the locked packages, this script), dist/ is
// left as it is, so the executables that embed it are not relinked; --force
// builds anyway. Usage: node scripts/build-page.mjs [--no-check] [--force]

import { spawnSync } from "node:child_process";
import { createHash } from "node:crypto";
import { copyFileSync, existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import * as esbuild from "esbuild";

const ROOT = join(dirname(fileURLToPath(import.meta.url)), "..");
const DIST = join(ROOT, "dist");
const require = createRequire(join(ROOT, "package.json"));

/** Browsers the page must run in: WebKitGTK / Safari-class web views and Chromium for the tests. */
const TARGET = ["es2022", "safari16", "chrome110"];

/** The typefaces: which fontsource style sheets, and which formats of their files to keep. */
const FONTS = [
  {
    pkg: "@fontsource/instrument-sans",
    sheets: ["latin-400", "latin-500", "latin-600", "latin-700", "latin-ext-400", "latin-ext-500", "latin-ext-600", "latin-ext-700"],
    formats: ["woff2"],
  },
  {
    pkg: "@fontsource/instrument-serif",
    sheets: ["latin-400", "latin-400-italic"],
    formats: ["woff2", "woff"],
  },
];

const PDFJS_FILES = [
  ["build/pdf.min.mjs", "pdf.min.mjs"],
  ["build/pdf.worker.min.mjs", "pdf.worker.min.mjs"],
  ["LICENSE", "LICENSE"],
];
/**
 * pdf.js's data folders, fetched by the library only when a document needs them: the
 * predefined CMaps of CJK text, the 14 standard fonts for documents that do not embed
 * them, the JPEG 2000 / JBIG2 / colour decoders, and the CMYK profile.
 */
const PDFJS_DIRS = ["cmaps", "standard_fonts", "wasm", "iccs"];

function fail(msg) {
  console.error(`build-page: ${msg}`);
  process.exit(1);
}

function typecheck() {
  const tsc = join(ROOT, "node_modules", ".bin", "tsc");
  if (!existsSync(tsc)) fail("TypeScript is not installed (run npm ci)");
  const r = spawnSync(tsc, ["--noEmit", "-p", ROOT], { cwd: ROOT, stdio: "inherit" });
  if (r.error) fail(`cannot run tsc: ${r.error.message}`);
  if (r.status !== 0) fail("type check failed");
}

async function bundle() {
  const r = await esbuild.build({
    metafile: true,
    entryPoints: [join(ROOT, "page", "main.ts")],
    outfile: join(DIST, "main.js"),
    bundle: true,
    format: "esm",
    platform: "browser",
    target: TARGET,
    // pdf.js is loaded at run time from its own copy next to the page.
    external: ["./vendor/*", "../vendor/*", "vendor/*"],
    loader: { ".json": "json" },
    minifySyntax: true,
    minifyWhitespace: true,
    legalComments: "none",
    charset: "utf8",
    logLevel: "warning",
  });
  return Object.keys(r.metafile.inputs).map((f) => join(process.cwd(), f));
}

/** What the last build was made from, kept outside dist/ so it is never embedded. */
const STAMP = join(ROOT, ".page-built.json");

/** The files a build reads besides what the bundle imports: the type-checked folders, the copied ones. */
function sourceFiles() {
  const out = [join(ROOT, "package-lock.json"), join(ROOT, "tsconfig.json"), fileURLToPath(import.meta.url)];
  const walk = (dir, keep) => {
    if (!existsSync(dir)) return;
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const p = join(dir, e.name);
      if (e.isDirectory()) walk(p, keep);
      else if (keep(e.name)) out.push(p);
    }
  };
  for (const dir of ["texts", "page", "flow", "view", "pdf", "export"])
    walk(join(ROOT, dir), (n) => n.endsWith(".ts") || (dir === "page" && !n.endsWith(".md")));
  walk(join(ROOT, "texts"), (n) => n.endsWith(".json"));
  walk(join(ROOT, "assets", "icons"), () => true);
  return out;
}

/** One digest of the named files' paths and contents (a missing file counts as such). */
function digest(files) {
  const h = createHash("sha256");
  for (const f of [...new Set(files)].sort()) {
    h.update(f + "\0");
    h.update(existsSync(f) ? readFileSync(f) : "(missing)");
    h.update("\0");
  }
  return h.digest("hex");
}

function lastBuild() {
  try {
    const s = JSON.parse(readFileSync(STAMP, "utf8"));
    return s.dist === DIST && Array.isArray(s.inputs) && typeof s.digest === "string" ? s : null;
  } catch {
    return null;
  }
}

function copy(from, to) {
  if (!existsSync(from)) fail(`missing ${from}`);
  mkdirSync(dirname(to), { recursive: true });
  copyFileSync(from, to);
}

function pkgDir(name) {
  return dirname(require.resolve(`${name}/package.json`));
}

/** Rewrites the fontsource @font-face rules to point at files copied next to fonts.css. */
function fonts() {
  const out = join(DIST, "fonts");
  mkdirSync(out, { recursive: true });
  const css = ["/* Instrument Sans and Instrument Serif, SIL Open Font License 1.1 (see LICENSE-*.txt). */"];
  let files = 0;
  for (const f of FONTS) {
    const dir = pkgDir(f.pkg);
    for (const sheet of f.sheets) {
      const text = readFileSync(join(dir, `${sheet}.css`), "utf8");
      const rules = text.match(/@font-face\s*{[^}]*}/g);
      if (!rules) fail(`no @font-face in ${f.pkg}/${sheet}.css`);
      for (const rule of rules) {
        const src = /src:\s*([^;]+);/.exec(rule);
        if (!src) fail(`no src in ${f.pkg}/${sheet}.css`);
        const kept = [];
        for (const m of src[1].matchAll(/url\(\.\/files\/([^)]+)\)\s*format\('([a-z0-9]+)'\)/g)) {
          if (!f.formats.includes(m[2])) continue;
          copy(join(dir, "files", m[1]), join(out, m[1]));
          files++;
          kept.push(`url(${m[1]}) format('${m[2]}')`);
        }
        if (!kept.length) fail(`no usable font file in ${f.pkg}/${sheet}.css`);
        css.push(rule.replace(src[0], `src: ${kept.join(", ")};`));
      }
    }
    copy(join(dir, "LICENSE"), join(out, `LICENSE-${f.pkg.split("/")[1]}.txt`));
  }
  writeFileSync(join(out, "fonts.css"), css.join("\n") + "\n");
  return files;
}

function pdfjs() {
  const dir = pkgDir("pdfjs-dist");
  for (const [from, to] of PDFJS_FILES) copy(join(dir, from), join(DIST, "vendor", "pdfjs", to));
  let files = 0;
  for (const sub of PDFJS_DIRS) {
    const from = join(dir, sub);
    if (!existsSync(from)) fail(`missing ${from}`);
    const names = readdirSync(from, { withFileTypes: true }).filter((e) => e.isFile());
    if (!names.length) fail(`no files in ${from}`);
    for (const e of names) copy(join(from, e.name), join(DIST, "vendor", "pdfjs", sub, e.name));
    files += names.length;
  }
  return files;
}

function pageFiles() {
  copy(join(ROOT, "page", "index.html"), join(DIST, "index.html"));
  copy(join(ROOT, "page", "styles.css"), join(DIST, "styles.css"));
  copy(join(ROOT, "page", "manifest.webmanifest"), join(DIST, "manifest.webmanifest"));
  const icons = join(ROOT, "assets", "icons");
  for (const name of readdirSync(icons)) copy(join(icons, name), join(DIST, "icons", name));
}

const t0 = Date.now();
const last = lastBuild();
if (!process.argv.includes("--force") && last && existsSync(join(DIST, "main.js"))) {
  if (digest([...sourceFiles(), ...last.inputs]) === last.digest) {
    console.log(`build-page: dist/ is up to date (${Date.now() - t0} ms)`);
    process.exit(0);
  }
}
rmSync(STAMP, { force: true });
if (!process.argv.includes("--no-check")) typecheck();
rmSync(DIST, { recursive: true, force: true });
mkdirSync(DIST, { recursive: true });
const inputs = await bundle();
pageFiles();
const nFonts = fonts();
const nPdfjs = pdfjs();
writeFileSync(STAMP, JSON.stringify({ dist: DIST, inputs, digest: digest([...sourceFiles(), ...inputs]) }));
console.log(`build-page: dist/ ready (${nFonts} font files, ${nPdfjs} pdf.js data files) in ${Date.now() - t0} ms`);
