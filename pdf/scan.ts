// Scanned pages: which pages of an extraction record have no usable text, and a page drawn
// for the core's text recognition.
//
// A page is a scan when it holds almost no letters and a picture covers much of it (a
// scanned signature page at the end of a typed contract is one). A page without letters
// and without such a picture is blank as far as anyone can tell, and is left alone.
// For recognition a page is drawn by pdf.js at 300 dpi on a white canvas and read back in
// strips as gray, one byte a pixel, so at most one strip of colour pixels is held besides
// the canvas; the canvas is let go as soon as the page is read.

import type { PDFPageProxy } from "pdfjs-dist";
import type { ExtractionRecord, PageRecord } from "../flow/types";

/** The resolution pages are drawn at for recognition, in dots per inch. */
export const SCAN_DPI = 300;
/** A page with fewer letters and digits than this has no usable text. */
const MIN_LETTERS = 16;
/** A picture covering at least this share of the page makes a page without text a scan. */
const MIN_PICTURE_SHARE = 0.3;
/** The core's limit on one picture, in pixels; a larger page is drawn at a lower resolution. */
const MAX_PICTURE_PIXELS = 40_000_000;
/** Rows read back from the canvas at a time: 4 bytes a pixel, a few MB a strip. */
const STRIP_ROWS = 256;

const LETTER = /[\p{L}\p{N}]/gu;

function letters(p: PageRecord): number {
  let n = 0;
  for (const r of p.runs) n += r.str.match(LETTER)?.length ?? 0;
  return n;
}

function pictureShare(p: PageRecord): number {
  const area = p.w * p.h;
  if (!(area > 0)) return 0;
  let best = 0;
  for (const v of p.vis) {
    if (v.kind !== "img") continue;
    const w = Math.min(v.r.x1, p.w) - Math.max(v.r.x0, 0);
    const h = Math.min(v.r.y1, p.h) - Math.max(v.r.y0, 0);
    if (w > 0 && h > 0) best = Math.max(best, (w * h) / area);
  }
  return best;
}

/** The 0-based indexes of the record's pages that have no usable text. */
export function scannedPages(rec: ExtractionRecord): number[] {
  const out: number[] = [];
  rec.pages.forEach((p, i) => {
    if (letters(p) < MIN_LETTERS && pictureShare(p) >= MIN_PICTURE_SHARE) out.push(i);
  });
  return out;
}

/** Words that only one of the two languages uses often. */
const ITALIAN = new Set("il lo la gli le di del della che non per con una sono questo questa nel alla è".split(" "));
const ENGLISH = new Set("the of and to is that for with this are be by on not which shall".split(" "));
/** One language is the document's when its words outnumber the other's this many times. */
const LANG_MARGIN = 4;
/** Fewer common words than this say nothing of the language. */
const MIN_LANG_WORDS = 20;

/** The languages to read a document's scanned pages in, from the text of its other pages. */
export function scanLang(rec: ExtractionRecord, scanned: number[]): "ita" | "eng" | "ita+eng" {
  const skip = new Set(scanned);
  let it = 0;
  let en = 0;
  rec.pages.forEach((p, i) => {
    if (skip.has(i)) return;
    for (const r of p.runs) {
      for (const w of r.str.toLowerCase().split(/[^\p{L}]+/u)) {
        if (ITALIAN.has(w)) it++;
        else if (ENGLISH.has(w)) en++;
      }
    }
  });
  if (it + en < MIN_LANG_WORDS) return "ita+eng";
  if (it > LANG_MARGIN * en) return "ita";
  if (en > LANG_MARGIN * it) return "eng";
  return "ita+eng";
}

/** A page drawn for recognition: `w` × `h` gray bytes, rows from the top. */
export interface ScanPicture {
  gray: Uint8Array;
  w: number;
  h: number;
}

/** Draws one page at SCAN_DPI (less for a page beyond the core's limit) and reads it back as gray. */
export async function drawForRecognition(page: PDFPageProxy): Promise<ScanPicture> {
  let vp = page.getViewport({ scale: SCAN_DPI / 72 });
  const area = Math.ceil(vp.width) * Math.ceil(vp.height);
  if (area > MAX_PICTURE_PIXELS) vp = page.getViewport({ scale: (SCAN_DPI / 72) * Math.sqrt(MAX_PICTURE_PIXELS / area) * 0.99 });
  const w = Math.ceil(vp.width);
  const h = Math.ceil(vp.height);
  const canvas = document.createElement("canvas");
  canvas.width = w;
  canvas.height = h;
  try {
    const ctx = canvas.getContext("2d", { willReadFrequently: true });
    if (!ctx) throw new Error("no 2D context for a page to recognise");
    ctx.fillStyle = "#fff";
    ctx.fillRect(0, 0, w, h);
    await page.render({ canvas, canvasContext: ctx, viewport: vp }).promise;
    const gray = new Uint8Array(w * h);
    for (let y0 = 0; y0 < h; y0 += STRIP_ROWS) {
      const rows = Math.min(STRIP_ROWS, h - y0);
      const px = ctx.getImageData(0, y0, w, rows).data;
      const out = y0 * w;
      for (let i = 0, j = 0; j < w * rows; i += 4, j++) {
        // Luma of the sRGB values, as a scanner's gray mode gives it.
        gray[out + j] = (px[i]! * 77 + px[i + 1]! * 150 + px[i + 2]! * 29) >> 8;
      }
    }
    return { gray, w, h };
  } finally {
    // A canvas's pixels go with its size; the page's drawing data with cleanup.
    canvas.width = canvas.height = 0;
    page.cleanup();
  }
}
