// The comparison saved as PDF through the platform's print dialog: a print-only copy of the
// drawn pages on A4 sheets, with a header that describes the comparison and the whole list
// of changes at the end, and the window title set to the suggested file name.
//
// The copy reuses the pages on screen, deep-copied, with one exception: the final version
// of a Word new version is drawn again with the removed words back in place. A PDF new
// version keeps its pages and gets a margin note per removed passage instead. PDF pages go
// to print as recorded drawings (record.ts), replayed when printing starts. Everything is
// measured in one off-screen pass; pages are scaled by transforms, one scale per sheet, so
// that the two pages of a pair stay aligned. At most one print job exists; a newer request
// makes an older one stop at its next check without touching the new one.

import { sideDate } from "../flow/flow";
import { S } from "../flow/state";
import type { Hunk, Model, PdfModel } from "../flow/types";
import { preparePrint } from "../page/host";
import { $, $$, busy, el, fmtDate, nextFrame, PX, toast, tx, visibleControls } from "../page/util";
import { finishDocxPages, paginateByHeight, renderDocx } from "../view/docx_pages";
import { renderPanel, snippet } from "../view/panel";
import { baseName, downloadWord, wordNote } from "./download";
import { recordPdfPage, replayPdfPages, type RecordJob } from "./record";
import { recordPaths, vectorPages } from "./record_svg";

/** A print job: from the print command to the end of printing. */
export interface PrintJob extends RecordJob {
  /** The window title before printing, restored afterwards. */
  title: string;
  /** The Word new version drawn for the final-version layout, built at most once per job. */
  rlPages: HTMLElement[] | null;
}

let printJob: PrintJob | null = null;

const SIDE_NAME = ["Original", "New version"] as const;
/** Largest scale of a page on its sheet, and the margin kept against rounding. */
const MAX_SCALE = 1.25;
const SCALE_MARGIN = 0.995;
/** Margin notes: font sizes tried, px, and the space between notes. */
const NOTE_FONT_MAX = 8.5;
const NOTE_FONT_MIN = 6;
const NOTE_FONT_STEP = 0.5;
const NOTE_GAP = 3;
/**
 * PDF pages being recorded at once. Four keep both documents' workers busy while the page
 * draws (two 100-page PDFs side by side: 17 s one at a time); each costs a scratch canvas
 * of some 14 MB for an A4 page.
 */
const RECORD_AHEAD = 4;
/** Longest removed text shown in a margin note, in characters. */
const NOTE_TEXT_MAX = 260;

// ---------------------------------------------------------------- menu

function menu(): HTMLElement | null {
  return $("#printMenu");
}

function menuOpen(): boolean {
  const m = menu();
  return m !== null && !m.hidden;
}

/** Opens (true), closes (false) or toggles the download menu; it opens only over a comparison. */
export function togglePrintMenu(open?: boolean): void {
  const m = menu();
  const btn = $("#printBtn");
  if (!m) return;
  const want = open ?? m.hidden;
  if (want && !S.layout) return;
  m.hidden = !want;
  btn?.setAttribute("aria-expanded", want ? "true" : "false");
  // The button's native tooltip would stay over the open menu (the desktop window keeps it
  // up while the pointer rests there): it is taken off while the menu is open.
  if (btn) {
    if (want && btn.title) {
      btn.dataset["tip"] = btn.title;
      btn.removeAttribute("title");
    } else if (!want && btn.dataset["tip"]) {
      btn.title = btn.dataset["tip"];
      delete btn.dataset["tip"];
    }
  }
  if (!want) return;
  for (const i of [0, 1] as const) {
    const d = $(`.pm-item[data-layout="${i}"] .pm-name`, m);
    const side = S.sides[i];
    if (d) d.textContent = side ? visibleControls(side.file.name) : "";
  }
  wordNote();
  // Shown as keyboard focus however the menu was opened: WebKitGTK does not count a focus
  // moved by script after Control-P as visible.
  $<HTMLButtonElement>("button", m)?.focus({ focusVisible: true } as FocusOptions);
}

function menuButtons(): HTMLButtonElement[] {
  const m = menu();
  return m ? $$<HTMLButtonElement>("button", m).filter((b) => !b.hidden && b.getClientRects().length > 0) : [];
}

function onMenuKey(e: KeyboardEvent): void {
  if (e.key === "Escape") {
    togglePrintMenu(false);
    $("#printBtn")?.focus();
  } else if (e.key === "ArrowDown" || e.key === "ArrowUp") {
    const bs = menuButtons();
    if (!bs.length) return;
    const at = bs.indexOf(document.activeElement as HTMLButtonElement);
    const next = at < 0 ? (e.key === "ArrowDown" ? 0 : bs.length - 1) : (at + (e.key === "ArrowDown" ? 1 : -1) + bs.length) % bs.length;
    bs[next]!.focus();
  } else {
    return;
  }
  e.preventDefault();
  e.stopPropagation();
}

function workspaceShown(): boolean {
  const ws = $("#ws");
  return ws !== null && !ws.hidden;
}

/** The layout item's side list and final-version flag. */
function layoutOf(v: string): { sides: (0 | 1)[]; redline: boolean } | null {
  if (v === "redline") return { sides: [1], redline: true };
  if (v === "both") return { sides: [0, 1], redline: false };
  if (v === "0" || v === "1") return { sides: [Number(v) as 0 | 1], redline: false };
  return null;
}

/** Wires the download button, its menu, its keys and the platform's print events; once. */
export function wirePrint(): void {
  // The desktop window prints PDF pages as SVG written from their drawing, shapes included.
  if (document.documentElement.classList.contains("app")) recordPaths();
  const btn = $("#printBtn");
  const m = menu();
  btn?.addEventListener("click", (e) => {
    e.stopPropagation();
    togglePrintMenu();
  });
  m?.addEventListener("click", (e) => {
    const item = (e.target as Element | null)?.closest<HTMLElement>(".pm-item");
    if (!item) return;
    const lay = item.dataset["layout"];
    if (lay !== undefined) {
      const l = layoutOf(lay);
      togglePrintMenu(false);
      if (l) void printComparison(l.sides, l.redline);
    } else if (item.dataset["export"] === "docx") {
      togglePrintMenu(false);
      void downloadWord();
    }
  });
  document.addEventListener("click", (e) => {
    if (menuOpen() && !menu()!.contains(e.target as Node)) togglePrintMenu(false);
  });
  // Capture: the menu's keys do nothing else, and the print key must beat the platform.
  window.addEventListener(
    "keydown",
    (e) => {
      if (menuOpen()) onMenuKey(e);
      if ((e.ctrlKey || e.metaKey) && !e.altKey && e.key.toLowerCase() === "p" && workspaceShown() && S.layout) {
        e.preventDefault();
        e.stopPropagation();
        togglePrintMenu(true);
      }
    },
    true,
  );
  window.addEventListener("beforeprint", () => {
    const job = printJob;
    if (!job || job.drawn || !$("#printRoot")) return;
    job.drawn = true;
    replayPdfPages(job);
  });
  window.addEventListener("afterprint", () => {
    if (document.body.classList.contains("printing")) cleanupPrint();
  });
}

// ---------------------------------------------------------------- texts

function sideName(i: 0 | 1): string {
  return tx(SIDE_NAME[i]);
}

function model(i: 0 | 1): Model | null {
  return S.sides[i]?.model ?? null;
}

function titleOf(sides: (0 | 1)[], redline: boolean): string {
  const i = redline || sides.length > 1 ? 1 : sides[0]!;
  const name = baseName(S.sides[i]?.file.name ?? "");
  if (redline) return tx("Bivera - {name} - with changes", { name });
  if (sides.length > 1) return `Bivera - ${name}`;
  return tx(i === 0 ? "Bivera - {name} - original" : "Bivera - {name} - new version", { name });
}

// ---------------------------------------------------------------- header and list

function keyEntry(tag: "mark" | "del", cls: string, key: string): HTMLElement {
  const span = el("span");
  const [before, after] = tx(key).split("{text}");
  span.append(before ?? "", el(tag, cls, tx("text")), after ?? "");
  return span;
}

/** The header of the first sheet: layout, date, both files, the figures and the legend. */
export function printHeader(sides: (0 | 1)[], redline: boolean): HTMLElement {
  const head = el("header", "print-head");
  const top = el("div", "ph-top");
  const line = redline
    ? "Final version, with the changes"
    : sides.length > 1
      ? "The two versions side by side"
      : sides[0] === 0
        ? "Original, with removed or changed text"
        : "New version, with added or changed text";
  top.append(el("b", "ph-brand", "Bivera"), el("span", null, tx(line)), el("span", "ph-when", tx("Created {date}", { date: fmtDate(Date.now()) })));
  const files = el("div", "ph-files");
  for (const i of [0, 1] as const) {
    const side = S.sides[i];
    if (!side) continue;
    const f = el("div", `ph-file ${i === 0 ? "old" : "new"}`);
    const name = el("b", null, visibleControls(side.file.name));
    name.style.unicodeBidi = "isolate";
    f.append(el("i"), `${sideName(i)} `, name);
    const other = S.sides[1 - i];
    const d = other ? sideDate(side, other) : side.file.lastModified || null;
    if (d !== null) f.append(" ", el("small", null, tx("last modified {date}", { date: fmtDate(d) })));
    files.append(f);
  }
  const sum = el("div", "ph-sum");
  const facts = el("span", "ph-facts");
  facts.append(el("b", null, $("#panelTitle")?.textContent ?? ""));
  const words = $("#words");
  if (words && words.textContent?.trim()) {
    const w = el("span");
    w.append(...Array.from(words.childNodes, (n) => n.cloneNode(true)));
    facts.append(" · ", w);
  }
  facts.append(" · ", tx("Text in common {pct}%", { pct: Math.round((S.result?.sim ?? 0) * 100) }));
  const legend = el("span", "ph-key");
  const newKind = model(1)?.kind;
  if (redline) {
    legend.append(keyEntry("mark", "mk new", "{text} new"));
    legend.append(keyEntry("del", "rl old", newKind === "pdf" ? "{text} removed, in the margin" : "{text} removed"));
  } else {
    if (sides.includes(0)) legend.append(keyEntry("mark", "mk old", "{text} removed or replaced"));
    if (sides.includes(1)) legend.append(keyEntry("mark", "mk new", "{text} new"));
  }
  if (S.hunks.some((h) => h.type === "move")) legend.append(keyEntry("mark", "mk move", "{text} moved"));
  sum.append(facts, legend);
  head.append(top, files, sum);
  return head;
}

/**
 * The list of changes at the end of the print copy: copies of the change panel's entries,
 * every one of them whatever the filter on screen (the panel is drawn unfiltered for the
 * copy and then as the user left it).
 */
export function printList(): HTMLElement {
  const sec = el("section", "print-list");
  const ol = el("ol", "print-items");
  const filter = S.filter;
  if (filter !== "all") {
    S.filter = "all";
    renderPanel();
  }
  try {
    for (const li of $$("#list > li")) {
      const copy = li.cloneNode(true) as HTMLElement;
      copy.classList.remove("cur", "lit");
      ol.append(copy);
    }
  } finally {
    if (filter !== "all") {
      S.filter = filter;
      renderPanel();
    }
  }
  sec.append(el("h2", null, tx("List of changes")), ol);
  return sec;
}

// ---------------------------------------------------------------- pages

/**
 * The Word new version with the removed words back in place, laid out on pages off screen.
 * Its pages break as the screen's do (where the file saved its breaks, and by height only
 * past what the screen allows), so the sheets follow the pages on screen and only a page
 * that the removed words make far too tall is split: forcing a split of every page that
 * grew by a little put a few lines on a sheet of their own for each (44 pages, 63 sheets).
 */
export function redlineDocxPages(): HTMLElement[] {
  const R = renderDocx(1, true);
  const host = R.root;
  host.classList.add("print-host");
  document.body.appendChild(host);
  try {
    paginateByHeight(R);
    finishDocxPages(R);
  } finally {
    host.remove();
  }
  return R.pages;
}

/** Whether `h` takes text of the original away (a move or a visual change does not here). */
function removesText(h: Hunk | undefined): h is Hunk {
  return h !== undefined && !h.vis && h.type !== "move" && h.a1 > h.a0;
}

/** The margin notes of a PDF page copy, sorted by height; `seen` holds the changes noted so far. */
export function redlineNotes(copy: HTMLElement, seen: Set<number>): HTMLElement[] {
  const notes: { x: number; y: number; e: HTMLElement }[] = [];
  for (const mk of $$<HTMLElement>(".hl-layer [data-h]", copy)) {
    const id = Number(mk.dataset["h"]);
    const h = S.hunks[id];
    if (!removesText(h) || seen.has(id)) continue;
    const replaced = h.b1 > h.b0;
    const caret = mk.classList.contains("caretbox");
    if (replaced === caret) continue;
    seen.add(id);
    const left = parseFloat(mk.style.left) || 0;
    const x = caret ? left + (parseFloat(mk.style.width) || 0) / 2 : left;
    const y = parseFloat(mk.style.top) || 0;
    const e = el("div", "rl-note");
    e.dataset["h"] = String(id);
    e.dataset["x"] = String(x);
    e.dataset["y"] = String(y);
    e.append(el("span", "rl-kind", tx(replaced ? "Replaced text" : "Removed text")), el("del", null, snippet(0, h.a0, h.a1, NOTE_TEXT_MAX)));
    notes.push({ x, y, e });
  }
  notes.sort((a, b) => a.y - b.y || a.x - b.x);
  return notes.map((n) => n.e);
}

/**
 * Spreads the notes of a `.rl-wrap` beside its page at scale `z` and links them to their
 * places. The column runs down the sheet's height `rowH` (px), not only the page's: a wide
 * page fitted to a portrait sheet leaves most of it below. No two notes ever overlap: those
 * that still do not fit at the smallest type are taken out and returned, for the sheet after.
 */
export function placeNotes(wrap: HTMLElement, z: number, rowH = 0): HTMLElement[] {
  const fit = $(".fit", wrap);
  const col = $(".rl-notes", wrap);
  if (!fit || !col) return [];
  const W = fit.offsetWidth;
  const H = fit.offsetHeight;
  const colH = Math.max(H, rowH);
  const x0 = W + (parseFloat(getComputedStyle(wrap).columnGap) || 0);
  col.style.height = `${colH}px`;
  const notes = $$<HTMLElement>(".rl-note", col);
  const tops: number[] = [];
  let hs: number[] = [];
  const down = () => {
    let end = 0;
    notes.forEach((n, k) => {
      tops[k] = Math.max(Number(n.dataset["y"]) * z - 4, end);
      end = tops[k]! + hs[k]! + NOTE_GAP;
    });
  };
  for (let size = NOTE_FONT_MAX; ; size -= NOTE_FONT_STEP) {
    col.style.fontSize = `${size}px`;
    hs = notes.map((n) => n.offsetHeight);
    down();
    let limit = colH;
    for (let k = notes.length - 1; k >= 0; k--) {
      tops[k] = Math.max(0, Math.min(tops[k]!, limit - hs[k]!));
      limit = tops[k]! - NOTE_GAP;
    }
    const overlap = notes.some((_, k) => k > 0 && tops[k]! < tops[k - 1]! + hs[k - 1]!);
    if (!overlap) break;
    if (size <= NOTE_FONT_MIN) {
      // Still too many: each below the one before, and those past the column's end go on.
      down();
      break;
    }
  }
  const rest: HTMLElement[] = [];
  let kept = notes.length;
  while (kept > 0 && tops[kept - 1]! + hs[kept - 1]! > colH + 0.5) kept--;
  for (const n of notes.splice(kept)) {
    n.remove();
    n.style.top = "";
    rest.push(n);
  }
  notes.forEach((n, k) => (n.style.top = `${tops[k]}px`));
  const NS = "http://www.w3.org/2000/svg";
  const svg = document.createElementNS(NS, "svg");
  svg.setAttribute("class", "rl-lines");
  svg.setAttribute("width", String(x0));
  svg.setAttribute("height", String(colH));
  notes.forEach((n, k) => {
    const x = Number(n.dataset["x"]) * z;
    const y = Number(n.dataset["y"]) * z;
    const p = document.createElementNS(NS, "path");
    p.setAttribute("class", "rl-link");
    p.setAttribute("d", `M${x} ${y}H${W + 2}L${x0} ${tops[k]! + 6}`);
    svg.appendChild(p);
  });
  wrap.querySelector(":scope > .rl-lines")?.remove();
  wrap.appendChild(svg);
  return rest;
}

/** A sheet after `sheet` holding the notes of page `n` that did not fit beside it. */
function moreNotesSheet(sheet: HTMLElement, n: number, notes: HTMLElement[]): void {
  const more = el("div", "sheet rl-more-sheet");
  const row = el("div", "sheet-row");
  const col = el("div", "rl-more");
  col.append(el("div", "rl-cap", tx("Margin notes of page {n}, continued", { n })), ...notes);
  row.append(col);
  more.append(row);
  sheet.after(more);
}

/** Scales the pages of every sheet of `root` to fit, one scale per sheet. */
export function fitPrintPages(root: HTMLElement): void {
  for (const row of $$<HTMLElement>(".sheet-row", root)) {
    const slots = Array.from(row.children) as HTMLElement[];
    if (!slots.length) continue;
    const gap = parseFloat(getComputedStyle(row).columnGap) || 0;
    const slotW = (row.clientWidth - gap * (slots.length - 1)) / slots.length;
    const rowH = row.clientHeight;
    const sized: { fit: HTMLElement; page: HTMLElement; w: number; h: number; hAvail: number; wrap: HTMLElement | null }[] = [];
    let z = Infinity;
    for (const slot of slots) {
      const fit = $(".fit", slot);
      const page = fit?.firstElementChild as HTMLElement | null;
      if (!fit || !page) continue;
      const cap = $(".slot-cap", slot);
      const hAvail = rowH - (cap ? cap.offsetHeight + 4 : 0);
      const wrap = $(".rl-wrap", slot);
      const notes = wrap ? $(".rl-notes", wrap) : null;
      const wAvail = slotW - (notes && wrap ? notes.offsetWidth + (parseFloat(getComputedStyle(wrap).columnGap) || 0) : 0);
      const w = page.offsetWidth;
      const h = page.offsetHeight;
      if (!(w > 0 && h > 0)) continue;
      z = Math.min(z, Math.min(MAX_SCALE, wAvail / w, hAvail / h) * SCALE_MARGIN);
      sized.push({ fit, page, w, h, hAvail, wrap });
    }
    for (const slot of slots) slot.style.width = `${slotW}px`;
    if (!Number.isFinite(z)) continue;
    for (const s of sized) {
      s.fit.style.width = `${s.w * z}px`;
      s.fit.style.height = `${s.h * z}px`;
      s.page.style.transformOrigin = "0 0";
      // A transform, not a zoom: zoomed boxes misplace canvas drawings in print.
      s.page.style.transform = `scale(${z})`;
      if (!s.wrap) continue;
      const rest = placeNotes(s.wrap, z, s.hAvail);
      const sheet = row.closest<HTMLElement>(".sheet");
      if (rest.length && sheet) moreNotesSheet(sheet, Number(s.page.dataset["i"] ?? 0) + 1, rest);
    }
  }
}

// ---------------------------------------------------------------- the job

/** Removes the print copy and ends the job, restoring the window title. */
export function cleanupPrint(): void {
  $("#printRoot")?.remove();
  document.body.classList.remove("printing");
  const job = printJob;
  if (!job) return;
  for (const u of job.urls) URL.revokeObjectURL(u);
  document.title = job.title;
  printJob = null;
}

function stripStates(copy: HTMLElement): void {
  copy.classList.remove("lit", "pulse");
  for (const e of $$(".lit, .pulse", copy)) e.classList.remove("lit", "pulse");
}

/** Each text item's characters, per PDF model, gathered once from its character map. */
const itemTexts = new WeakMap<PdfModel, string[]>();

function textsOf(m: PdfModel): string[] {
  let t = itemTexts.get(m);
  if (t) return t;
  const parts: string[][] = m.items.map(() => []);
  for (let c = 0; c < m.cItem.length; c++) {
    const it = m.cItem[c]!;
    if (it >= 0) parts[it]?.push(m.text[c] ?? "");
  }
  t = parts.map((p) => p.join(""));
  itemTexts.set(m, t);
  return t;
}

/** Whether some point of `pts` (canvas pixels) lies within item `g`'s box, a little widened. */
function drawnAt(pts: number[], g: PdfModel["items"][number]): boolean {
  const s = 2 * PX;
  const pad = g.fh * 0.25;
  const x0 = (g.x - pad) * s, x1 = (g.x + g.w + pad) * s, y0 = (g.top - pad) * s, y1 = (g.top + g.h + pad) * s;
  for (let i = 0; i < pts.length; i += 2) {
    const x = pts[i]!, y = pts[i + 1]!;
    if (x >= x0 && x <= x1 && y >= y0 && y <= y1) return true;
  }
  return false;
}

let measureCtx: CanvasRenderingContext2D | null = null;
/** The face of the text layer (the style sheet's `--ui`), for measuring its words. */
const UI_FONT = '"Instrument Sans", sans-serif';

/**
 * The words of PDF page `k` as real text, each item sized to its width over its place on the
 * drawing, so that the saved PDF's text can be searched, copied and read aloud. Where the
 * print engine keeps a canvas only as a picture (the desktop window's web view), every item
 * is needed (`pua` null); where it keeps the drawing's text (Chromium), only the items drawn
 * with pdf.js's own glyph codes, at the canvas points `pua` (pixels, twice the CSS size):
 * text drawn with real characters would read twice.
 */
function textLayer(m: PdfModel, k: number, pua: number[] | null): HTMLElement {
  const layer = el("div", "print-text");
  const texts = textsOf(m);
  measureCtx ??= document.createElement("canvas").getContext("2d");
  m.items.forEach((g, it) => {
    const str = texts[it];
    if (g.page !== k || !str || !str.trim()) return;
    const size = g.fh * PX;
    if (!(size > 0)) return;
    if (pua && !drawnAt(pua, g)) return;
    const span = el("span", null, str);
    span.style.left = `${g.x * PX}px`;
    span.style.top = `${g.top * PX}px`;
    span.style.lineHeight = `${g.h * PX}px`;
    // Sized to the drawn width rather than stretched to it: a transform per line costs the
    // saved file a group of its own for every line, and spacing the letters out moves the
    // gaps between words that text extraction reads as spaces.
    let fit = size;
    if (measureCtx) {
      measureCtx.font = `${size}px ${UI_FONT}`;
      const natural = measureCtx.measureText(str).width;
      if (natural > 0 && g.w > 0) fit = (size * g.w * PX) / natural;
    }
    span.style.fontSize = `${fit}px`;
    layer.append(span);
  });
  return layer;
}

function pagesOf(i: 0 | 1, redline: boolean, job: PrintJob): HTMLElement[] {
  if (redline && i === 1 && model(1)?.kind === "docx") {
    if (!job.rlPages) job.rlPages = redlineDocxPages();
    return job.rlPages;
  }
  return S.layout?.R[i].pages ?? [];
}

async function waitForPictures(root: HTMLElement): Promise<void> {
  await Promise.all(
    $$<HTMLImageElement>("img", root).map((img) => img.decode().catch(() => {
      // A picture that cannot be decoded is left as it is.
    })),
  );
}

/**
 * Builds the print copy of `sides` ([1] with `redline` for the final version, [0, 1] side by
 * side, [0] or [1] alone) and opens the print dialog. Reports its own failures.
 */
export async function printComparison(sides: (0 | 1)[], redline: boolean): Promise<void> {
  performance.mark("bivera:print-start");
  cleanupPrint();
  const job: PrintJob = { title: document.title, urls: [], pdf: [], pending: [], canvases: [], drawn: false, rlPages: null };
  printJob = job;
  const current = () => printJob === job;
  try {
    busy(true, tx("Preparing the PDF…"));
    await nextFrame();
    if (!current()) return;
    const both = sides.length > 1;
    const pages = sides.map((i) => pagesOf(i, redline, job));
    const sheets = Math.max(0, ...pages.map((p) => p.length));
    const pdfTotal = sides.reduce<number>((n, i, k) => n + (model(i)?.kind === "pdf" ? pages[k]!.length : 0), 0);
    const root = el("div", `${both ? "print-both" : "print-single"} measuring`);
    root.id = "printRoot";
    const rule = el("style");
    rule.textContent = `@page { size: A4 ${both ? "landscape" : "portrait"}; margin: 10mm; }`;
    root.append(rule);
    const seen = new Set<number>();
    const app = document.documentElement.classList.contains("app");
    const asVector = new Map<HTMLCanvasElement, () => void>();
    // The PDF pages in sheet order, recorded a few at a time: while pdf.js's workers read
    // the next pages, the page thread draws the current ones.
    const plan: [0 | 1, number][] = [];
    for (let k = 0; k < sheets; k++)
      sides.forEach((i, s) => {
        const src = pages[s]![k];
        if (src && model(i)?.kind === "pdf") plan.push([i, Number(src.dataset["i"] ?? k)]);
      });
    const tasks: Promise<HTMLCanvasElement>[] = [];
    let recorded = 0;
    const recordUpTo = (n: number) => {
      while (tasks.length < Math.min(n, plan.length)) {
        const [i, k] = plan[tasks.length]!;
        const t = recordPdfPage(i, k, job).then((cv) => {
          if (current()) busy(true, tx("Preparing the PDF… page {n} of {total}", { n: ++recorded, total: pdfTotal }));
          return cv;
        });
        // Awaited in order below; one that fails after the job stopped is not news.
        t.catch(() => {});
        tasks.push(t);
      }
    };
    let next = 0;
    const sheetEls: HTMLElement[] = [];
    for (let k = 0; k < sheets; k++) {
      const sheet = el("div", "sheet");
      const row = el("div", "sheet-row");
      sheet.append(row);
      sheetEls.push(sheet);
      root.append(sheet);
      for (let s = 0; s < sides.length; s++) {
        const i = sides[s]!;
        const slot = el("div", "slot");
        row.append(slot);
        const src = pages[s]![k];
        if (!src) continue;
        if (both) {
          const cap = el("div", `slot-cap ${i === 0 ? "old" : "new"}`, tx("{side}, p. {n} of {total}", { side: sideName(i), n: k + 1, total: pages[s]!.length }));
          slot.append(cap);
        }
        const copy = src.cloneNode(true) as HTMLElement;
        stripStates(copy);
        const m = model(i);
        if (m?.kind === "pdf") {
          const pageIdx = Number(src.dataset["i"] ?? k);
          const at = next++;
          recordUpTo(at + RECORD_AHEAD);
          const cv = await tasks[at]!;
          if (!current()) return;
          const old = copy.querySelector(":scope > canvas");
          if (old) old.replaceWith(cv);
          else copy.prepend(cv);
          copy.style.width = `${cv.width / 2}px`;
          copy.style.height = `${cv.height / 2}px`;
          const rec = job.pdf.find((r) => r.cv === cv);
          const layer = textLayer(m, pageIdx, app ? null : (rec?.pua ?? []));
          copy.append(layer);
          // A page that goes as SVG keeps its drawn text as text, which the saved file reads
          // back as its characters even in pdf.js's own glyph codes: a layer would read twice.
          if (app && rec) asVector.set(cv, () => layer.remove());
        }
        const fit = el("div", "fit");
        fit.append(copy);
        // A page without notes takes the whole width.
        const notes = m?.kind === "pdf" && redline ? redlineNotes(copy, seen) : [];
        if (notes.length) {
          const wrap = el("div", "rl-wrap");
          const col = el("div", "rl-notes");
          col.append(...notes);
          wrap.append(fit, col);
          slot.append(wrap);
        } else {
          slot.append(fit);
        }
      }
    }
    performance.mark("bivera:print-recorded");
    const head = printHeader(sides, redline);
    if (sheetEls[0]) sheetEls[0].prepend(head);
    else root.append(head);
    root.append(printList());
    document.body.append(root);
    await Promise.all(job.pending);
    // WebKitGTK prints a canvas as a picture: there the recorded pages go as SVG instead.
    if (app && current()) vectorPages(job, (p) => asVector.get(p.cv)?.());
    await waitForPictures(root);
    if (!current()) return;
    await document.fonts.ready;
    if (!current()) return;
    performance.mark("bivera:print-settled");
    fitPrintPages(root);
    root.classList.remove("measuring");
    performance.mark("bivera:print-fitted");
    document.title = titleOf(sides, redline);
    document.body.classList.add("printing");
    busy(false);
    await nextFrame();
    await preparePrint(both);
    if (!current()) return;
    performance.mark("bivera:print-dialog");
    window.print();
    // Some platforms never announce the end of printing: the next sign of the user ends it.
    const done = () => {
      for (const t of ["pointermove", "pointerdown", "keydown"]) window.removeEventListener(t, done, true);
      if (current()) cleanupPrint();
    };
    for (const t of ["pointermove", "pointerdown", "keydown"]) window.addEventListener(t, done, true);
  } catch (err) {
    console.error(err);
    if (current()) cleanupPrint();
    busy(false);
    toast(tx("The PDF couldn’t be prepared."));
  }
}

