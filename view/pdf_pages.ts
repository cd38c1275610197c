// A PDF side drawn as a column of pages: pdf.js paints each page as a bitmap, and the
// changes are positioned boxes on a transparent layer above it, in page units scaled to
// pixels at zoom 1 (the view frame zooms the whole column). The marks come from the same
// rule as Word's and their places from the model's character map; they never wait for
// painting. Painting is lazy: only pages within one pane height of the visible area get a
// bitmap, at the resolution the zoom and the screen need, and again when that changes.

import { S, type RenderRecord } from "../flow/state";
import type { Hunk, PdfModel } from "../flow/types";
import { el, PX, tx } from "../page/util";
import { sideMarks, type Marks } from "./marks";

/** A PDF side's render record. */
export interface PdfRecord extends RenderRecord {
  kind: "pdf";
}

/** One line's stretch of a character range, in page units. */
export interface Rect {
  page: number;
  x0: number;
  x1: number;
  top: number;
  h: number;
}

/**
 * Largest page bitmap, in pixels. Beyond it the bitmap is stretched to the page: a canvas
 * costs 4 bytes a pixel, so this bounds one page at 64 MB, and it is about the largest
 * canvas area Safari-class web views keep without dropping it; at 16 million pixels an A4
 * page still has more than 300 dots per inch on screen.
 */
const MAX_PAGE_PIXELS = 16_777_216;

/** The rectangles that cover characters [s, e) of a PDF model's text, one per line stretch. */
export function pdfRects(m: PdfModel, s: number, e: number): Rect[] {
  const out: Rect[] = [];
  let r: Rect | null = null;
  const end = Math.min(e, m.cItem.length);
  for (let c = Math.max(0, s); c < end; c++) {
    const it = m.cItem[c]!;
    if (it < 0) continue;
    const g = m.items[it];
    if (!g) continue;
    const k = m.cIdx[c]!;
    // A run written right to left has its edges falling: the character lies between them.
    const a = g.xs[k] ?? g.x;
    const b = g.xs[k + 1] ?? a;
    const x0 = Math.min(a, b);
    const x1 = Math.max(a, b);
    // The next character goes on to the right (left to right) or to the left (right to
    // left) of the rectangle, across no more than a word's gap.
    const onward = (q: Rect) => (x0 - q.x1 < 1.6 * g.fh && x0 >= q.x0 - 1) || (q.x0 - x1 < 1.6 * g.fh && x1 <= q.x1 + 1);
    if (r && r.page === g.page && Math.abs(r.top - g.top) < 0.4 * g.h && onward(r)) {
      r.x0 = Math.min(r.x0, x0);
      r.x1 = Math.max(r.x1, x1);
      r.h = Math.max(r.h, g.h);
    } else {
      r = { page: g.page, x0, x1, top: g.top, h: g.h };
      out.push(r);
    }
  }
  return out;
}

function box(cls: string, h: number, x: number, y: number, w: number, ht: number): HTMLElement {
  const d = el("div", cls);
  d.dataset["h"] = String(h);
  d.style.left = `${x * PX}px`;
  d.style.top = `${y * PX}px`;
  d.style.width = `${w * PX}px`;
  d.style.height = `${ht * PX}px`;
  return d;
}

/** Builds the page column of a PDF side as detached elements. */
export function buildPdf(m: PdfModel, marks: Marks, hunks: Hunk[], sideIdx: 0 | 1): PdfRecord {
  const R: PdfRecord = { kind: "pdf", root: el("div", "pages"), pages: [], hunkPage: new Map(), pageW: 0, zoom: 1 };
  const layers: HTMLElement[] = [];
  m.pages.forEach((p, i) => {
    const page = el("div", "page pdf");
    page.style.width = `${p.w * PX}px`;
    page.style.height = `${p.h * PX}px`;
    page.dataset["i"] = String(i);
    const layer = el("div", "hl-layer");
    page.append(el("canvas"), layer, el("div", "page-no", String(i + 1)));
    R.root.appendChild(page);
    R.pages.push(page);
    layers.push(layer);
    R.pageW = Math.max(R.pageW, p.w * PX);
  });
  const first = (h: number, page: number) => {
    if (!R.hunkPage.has(h)) R.hunkPage.set(h, page + 1);
  };
  for (const r of marks.ranges) {
    for (const q of pdfRects(m, r.s, r.e)) {
      const layer = layers[q.page];
      if (!layer) continue;
      layer.appendChild(box(`hl ${r.cls}`, r.h, q.x0 - 1, q.top - 1, q.x1 - q.x0 + 2, q.h + 2));
      first(r.h, q.page);
    }
  }
  for (const c of marks.carets) {
    let at = -1;
    let x = 0;
    for (let k = Math.min(c.pos, m.cItem.length) - 1; k >= 0; k--) {
      const it = m.cItem[k]!;
      if (it >= 0 && m.items[it]) {
        at = it;
        x = m.items[it]!.xs[m.cIdx[k]! + 1] ?? m.items[it]!.x;
        break;
      }
    }
    if (at < 0) {
      if (!m.items.length) continue;
      at = 0;
      x = m.items[0]!.xs[0] ?? m.items[0]!.x;
    }
    const g = m.items[at]!;
    const layer = layers[g.page];
    if (!layer) continue;
    layer.appendChild(box(`hl caretbox ${c.cls}`, c.h, x - 4, g.top, 8, g.h));
    first(c.h, g.page);
  }
  // Words the recognition was unsure of: a dotted line under each, below the marks.
  m.ocr?.low.forEach((boxes, pi) => {
    const layer = layers[pi];
    if (!layer) return;
    for (const b of boxes) {
      const u = el("div", "ocr-low");
      u.style.left = `${b.x0 * PX}px`;
      u.style.top = `${b.y0 * PX}px`;
      u.style.width = `${(b.x1 - b.x0) * PX}px`;
      u.style.height = `${(b.y1 - b.y0) * PX}px`;
      u.title = tx("Uncertain word: check it on the page");
      layer.prepend(u);
    }
  });
  for (const h of hunks) {
    const v = h.vis;
    if (!v || !v.r) continue;
    const pg = Math.min(v.page ?? 0, R.pages.length - 1);
    const layer = layers[pg];
    if (!layer) continue;
    const own = v.side === sideIdx;
    const cls = `hl ${own ? "vis" : "ghost"} ${v.side === 1 ? "new" : "old"}`;
    const d = box(cls, h.id, v.r.x0 - 3, v.r.y0 - 3, v.r.x1 - v.r.x0 + 6, v.r.y1 - v.r.y0 + 6);
    layer.appendChild(d);
    if (own) {
      // The badge is an element of its own above the page: a part of the box would be
      // multiplied with the page's ink along with it, and unreadable over text.
      const label = tx(v.side === 1 ? "Added" : "Deleted");
      d.dataset["label"] = label;
      const b = el("div", `vis-badge ${v.side === 1 ? "new" : "old"}`);
      b.textContent = label;
      b.style.left = `${(v.r.x0 - 3) * PX - 2}px`;
      b.style.top = `${(v.r.y0 - 3) * PX}px`;
      layer.appendChild(b);
    }
    R.hunkPage.set(h.id, pg + 1);
  }
  return R;
}

/** The page column of side `sideIdx` of the comparison on screen. */
export function renderPdf(sideIdx: 0 | 1): PdfRecord {
  const m = S.sides[sideIdx]?.model;
  if (!m || m.kind !== "pdf") throw new Error(`renderPdf: side ${sideIdx} is not a PDF side`);
  return buildPdf(m, sideMarks(sideIdx), S.hunks, sideIdx);
}

/** The resolution each page element was last asked to be painted at. */
const painted = new WeakMap<HTMLElement, number>();

/** Paints the pages of a PDF side near the visible area that lack the current resolution. */
export function paintPdfPages(sideIdx: 0 | 1): void {
  const L = S.layout;
  const m = S.sides[sideIdx]?.model;
  if (!L || !m || m.kind !== "pdf") return;
  const R = L.R[sideIdx];
  const sc = R.root.closest(".scroller");
  if (!sc) return;
  const want = R.zoom * (window.devicePixelRatio || 1);
  const view = sc.getBoundingClientRect();
  const reach = view.height;
  for (const page of R.pages) {
    const r = page.getBoundingClientRect();
    if (r.bottom < view.top - reach || r.top > view.bottom + reach) continue;
    if (painted.get(page) === want) continue;
    const proxy = m.pages[Number(page.dataset["i"])]?.page;
    if (!proxy) continue;
    painted.set(page, want);
    let vp = proxy.getViewport({ scale: PX * want });
    const area = Math.ceil(vp.width) * Math.ceil(vp.height);
    if (area > MAX_PAGE_PIXELS) vp = proxy.getViewport({ scale: PX * want * Math.sqrt(MAX_PAGE_PIXELS / area) });
    const canvas = el("canvas");
    canvas.width = Math.ceil(vp.width);
    canvas.height = Math.ceil(vp.height);
    proxy
      .render({ canvas, viewport: vp })
      .promise.then(() => {
        const old = page.querySelector(":scope > canvas");
        if (old) old.replaceWith(canvas);
        else page.prepend(canvas);
      })
      .catch((err: unknown) => {
        console.error(err);
        // Forgotten, so that the next pass tries again.
        if (painted.get(page) === want) painted.delete(page);
      });
  }
}
