// The view frame: one zoom for both panes, and the drawn pages turned into numbers.
//
// Positions are content coordinates: pixels from the top of a pane's scrollable content at
// the current zoom, whatever the scroll offset. `measure` finds where each page begins and
// where each change sits in each pane, and samples pairs of places that say the same thing
// on both sides (tokens of the equal runs, the tops of changes); `mapY` interpolates between
// those anchors. The pairs are kept strictly rising on the left and never falling on the
// right, so the mapping stays monotone even when a paragraph moved.

import { S, type Box, type Layout, type RenderRecord } from "../flow/state";
import { $, PX } from "../page/util";
import type { DocxRecord } from "./docx_pages";
import { paintPdfPages } from "./pdf_pages";

/** The automatic fit never zooms past this; the user's multiplier may. */
const MAX_FIT = 1.5;
const MIN_ZOOM = 0.25;
/** Room kept beside the pages inside a pane, in px. */
const FIT_MARGIN = 40;
/** Longest stretch of equal tokens between two measured samples. */
const MAX_SAMPLE_STEP = 18;
/** Where a pane is read: this share of its visible height below its top. */
export const READING_LINE = 0.35;

/** The scrolling area of pane i. */
export function scroller(i: 0 | 1): HTMLElement | null {
  return document.querySelector<HTMLElement>(`#ws .pane[data-side="${i}"] .scroller`);
}

/**
 * The zoom is a scale transform on a column laid out once at zoom 1, inside a box (the
 * root's parent) sized to the scaled column so that the pane scrolls over it. A CSS zoom
 * would lay the whole column out again at every zoom, wrap lines differently as the text
 * grows against the page, and leave the engines disagreeing on measured rectangles (one
 * answers in zoomed pixels, the other in unzoomed ones); a transform is answered in
 * on-screen pixels by both, the same space as scroll offsets.
 */
function scaleRoots(L: Layout, zoom: number): void {
  // Both sizes are read before anything is written, so the column is not laid out between.
  const size = L.R.map((R) => [R.root.offsetWidth, R.root.offsetHeight] as const);
  performance.mark("bivera:zoom-laid");
  L.R.forEach((R, i) => {
    R.zoom = zoom;
    R.root.style.transform = zoom === 1 ? "" : `scale(${zoom})`;
    const box = R.root.parentElement;
    if (!box) return;
    box.style.width = `${size[i]![0] * zoom}px`;
    box.style.height = `${size[i]![1] * zoom}px`;
  });
}

/** The box that holds a drawn column in its pane and gives it its scaled size. */
export function zoomBox(root: HTMLElement): HTMLElement {
  const box = document.createElement("div");
  box.className = "zoom-box";
  box.append(root);
  return box;
}

/** The zoom that fits the pages to the panes, as the last `applyZoom` found it. */
let fitted = 1;

/** The zoom multiplier at which the pages stand at their own size (100 %). */
export function ownSizeMul(): number {
  return 1 / fitted;
}

/** Fits the pages to the panes, applies the zoom to both, re-measures and paints. */
export function applyZoom(): void {
  const L = S.layout;
  if (!L) return;
  let fit = Infinity;
  for (const i of [0, 1] as const) {
    const sc = scroller(i);
    const R = L.R[i];
    if (!sc || !(R.pageW > 0)) continue;
    fit = Math.min(fit, (sc.clientWidth - FIT_MARGIN) / R.pageW);
  }
  if (!Number.isFinite(fit)) fit = 1;
  fitted = Math.min(fit, MAX_FIT);
  const zoom = Math.max(MIN_ZOOM, fitted * S.zoomMul);
  scaleRoots(L, zoom);
  const val = $("#zoomVal");
  if (val) val.textContent = `${Math.round(zoom * 100)}%`;
  measure();
  performance.mark("bivera:measured");
  paintPdfPages(0);
  paintPdfPages(1);
}

/**
 * Runs `fn` keeping each pane at the same share of its content, then re-measures. A change
 * the user went to and has not scrolled away from stays on the reading lines instead, and
 * stays current.
 */
export function keepPosition(fn: () => void): void {
  const sc = [scroller(0), scroller(1)];
  const frac = sc.map((s) => (s ? s.scrollTop / Math.max(1, s.scrollHeight) : 0));
  const held = !S.follow && S.cur >= 0 ? S.view[S.cur] : undefined;
  fn();
  S.follow = false;
  const L = S.layout;
  const h = held !== undefined ? S.hunks[held] : undefined;
  const ids = h ? [h.id, h.type === "move" && h.partner !== undefined ? h.partner : h.id] : [];
  S.landing = null;
  const tops = sc.map((s, i) => {
    if (!s) return 0;
    const box = h && L ? L.boxes[i].get(ids[i]!) : undefined;
    const top = box ? box.y0 - READING_LINE * s.clientHeight : frac[i]! * s.scrollHeight;
    return Math.max(0, Math.min(s.scrollHeight - s.clientHeight, top));
  });
  if (h && S.sync && S.driver === 0) S.landing = { left: tops[0]!, right: tops[1]! };
  sc.forEach((s, i) => {
    if (s) s.scrollTop = tops[i]!;
  });
  measure();
}

/**
 * The one range that measures characters. The web view keeps every range it has handed out
 * up to date on every change of the document until it is collected, so the thousands a
 * measure would otherwise leave behind made each later insertion or removal of an element
 * cost milliseconds (a ribbon redraw of a 300-page pair: 4 ms of 5).
 */
let measuring: Range | null = null;
function charRange(): Range {
  return (measuring ??= document.createRange());
}

/** Content y of the top of token `tok` of side i, or null when it has no place on screen. */
export function tokenY(i: 0 | 1, tok: number): number | null {
  const L = S.layout;
  const m = S.sides[i]?.model;
  const c = m?.tk?.s[tok];
  if (!L || !m || c === undefined) return null;
  const R = L.R[i];
  if (m.kind === "pdf") {
    const it = m.cItem[c];
    if (it === undefined || it < 0) return null;
    const g = m.items[it];
    const top = g ? L.pageTop[i][g.page] : undefined;
    if (!g || top === undefined) return null;
    return top + g.top * PX * R.zoom;
  }
  const D = R as DocxRecord;
  const starts = D.nodeStarts;
  let lo = 0;
  let hi = starts.length - 1;
  if (hi < 0 || starts[0]! > c) return null;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (starts[mid]! <= c) lo = mid;
    else hi = mid - 1;
  }
  const node = D.nodes[lo]!;
  if (!node.isConnected) return null;
  const off = c - starts[lo]!;
  if (off < 0 || off >= node.length) return null;
  const range = charRange();
  range.setStart(node, off);
  range.setEnd(node, off + 1);
  const r = range.getBoundingClientRect();
  if (r.height === 0) return null;
  return r.top - L.origin[i];
}

/** Rebuilds where pages and changes are and the anchor pairs between the panes. */
export function measure(): void {
  const L = S.layout;
  if (!L) return;
  const sc = [scroller(0), scroller(1)];
  for (const i of [0, 1] as const) {
    const s = sc[i];
    if (!s) continue;
    const origin = s.getBoundingClientRect().top - s.scrollTop;
    L.origin[i] = origin;
    L.pageTop[i] = L.R[i].pages.map((p) => p.getBoundingClientRect().top - origin);
    const boxes = new Map<number, Box>();
    for (const e of s.querySelectorAll<HTMLElement>("[data-h]")) {
      const h = Number(e.dataset["h"]);
      const r = e.getBoundingClientRect();
      const y0 = r.top - origin;
      const y1 = r.bottom - origin;
      const b = boxes.get(h);
      if (!b) boxes.set(h, { y0, y1, els: [e] });
      else {
        if (y0 < b.y0) b.y0 = y0;
        if (y1 > b.y1) b.y1 = y1;
        b.els.push(e);
      }
    }
    L.boxes[i] = boxes;
  }
  // [left, right, from a change]: a change's own pair wins over a sampled token at the same
  // height, so that the pane that follows puts the change itself on its reading line.
  const pairs: [number, number, boolean][] = [[0, 0, false]];
  for (const g of S.result?.segs ?? []) {
    if (!g.eq) continue;
    const len = g.a1 - g.a0;
    const step = Math.max(1, Math.min(MAX_SAMPLE_STEP, Math.floor(len / 2)));
    for (let k = 0; k < len; k += step) {
      const a = tokenY(0, g.a0 + k);
      if (a === null) continue;
      const b = tokenY(1, g.b0 + k);
      if (b !== null) pairs.push([a, b, false]);
    }
  }
  for (const h of S.hunks) {
    if (h.type === "move") continue;
    const a = L.boxes[0].get(h.id);
    const b = L.boxes[1].get(h.id);
    if (a && b) pairs.push([a.y0, b.y0, true]);
  }
  pairs.push([sc[0]?.scrollHeight ?? 0, sc[1]?.scrollHeight ?? 0, false]);
  pairs.sort((p, q) => p[0] - q[0] || p[1] - q[1]);
  const A: number[] = [];
  const B: number[] = [];
  let lastStrong = false;
  for (const [a, b, strong] of pairs) {
    const n = A.length;
    if (!n || (a > A[n - 1]! + 0.5 && b >= B[n - 1]!)) {
      A.push(a);
      B.push(b);
      lastStrong = strong;
    } else if (strong && !lastStrong && a <= A[n - 1]! + 0.5 && n > 1 && b >= B[n - 2]! && a > A[n - 2]! + 0.5) {
      A[n - 1] = a;
      B[n - 1] = b;
      lastStrong = true;
    }
  }
  L.anchors = [A, B];
  for (const f of afterMeasure) f();
}

/** What redraws from the numbers (rulers, ribbons): run after every measure. */
const afterMeasure: (() => void)[] = [];

export function onMeasure(f: () => void): void {
  afterMeasure.push(f);
}

/** The content y of the other pane that corresponds to content y `y` of pane `from`. */
export function mapY(y: number, from: 0 | 1): number {
  const L = S.layout;
  if (!L) return y;
  const X = L.anchors[from];
  const Y = L.anchors[from === 0 ? 1 : 0];
  const n = X.length;
  if (n < 2) return y;
  if (y <= X[0]!) return Y[0]! + (y - X[0]!);
  if (y >= X[n - 1]!) return Y[n - 1]! + (y - X[n - 1]!);
  let lo = 0;
  let hi = n - 1;
  while (hi - lo > 1) {
    const mid = (lo + hi) >> 1;
    if (X[mid]! <= y) lo = mid;
    else hi = mid;
  }
  const d = X[lo + 1]! - X[lo]!;
  const t = (y - X[lo]!) / (d || 1);
  return Y[lo]! + t * (Y[lo + 1]! - Y[lo]!);
}

/** The 0-based page of pane i at its reading line. */
export function currentPage(i: 0 | 1): number {
  const L = S.layout;
  const sc = scroller(i);
  if (!L || !sc) return 0;
  const y = sc.scrollTop + READING_LINE * sc.clientHeight;
  const tops = L.pageTop[i];
  let lo = 0;
  let hi = tops.length - 1;
  if (hi < 0 || tops[0]! > y) return 0;
  while (lo < hi) {
    const mid = (lo + hi + 1) >> 1;
    if (tops[mid]! <= y) lo = mid;
    else hi = mid - 1;
  }
  return lo;
}

/** A new, empty layout for two freshly drawn records. */
export function newLayout(R: [RenderRecord, RenderRecord]): Layout {
  return { R, origin: [0, 0], pageTop: [[], []], boxes: [new Map(), new Map()], anchors: [[], []] };
}

/** Delay after the last resize event before the pages are fitted again, in ms. */
const REFIT_MS = 120;
let refitTimer: ReturnType<typeof setTimeout> | undefined;

/** Refits the zoom after the window stops changing size. */
export function wireFrame(): void {
  window.addEventListener("resize", () => {
    clearTimeout(refitTimer);
    refitTimer = setTimeout(() => {
      const ws = $("#ws");
      if (S.layout && ws && !ws.hidden) keepPosition(applyZoom);
    }, REFIT_MS);
  });
}
