// PDF pages for print as drawings, not pictures. pdf.js draws each page once, while the
// print copy is prepared, through a proxy of a 2D context that records every drawing call
// and assignment; the recording is replayed onto the print copy's own canvases when printing
// starts, because a print engine that keeps canvas drawing as vector (Chromium) does so only
// for drawing made during the before-print event. Canvas-like arguments are copied at the
// moment of the call (pdf.js reuses its scratch canvases); large opaque ones are turned into
// JPEG images before the dialog opens, everything else stays lossless.

import { S } from "../flow/state";
import { PX } from "../page/util";

/** (name, value, is-call): a call's value is its argument snapshots, an assignment's the value. */
export type Op = [string, unknown, boolean];

/** One recorded page: the blank canvas of the print copy and what to draw on it. */
export interface RecordedPage {
  cv: HTMLCanvasElement;
  ops: Op[];
  /**
   * Where text was drawn with Private Use Area characters (pdf.js's own glyph codes, which a
   * saved PDF keeps as the text's characters): x, y pairs in the canvas's pixels.
   */
  pua: number[];
  /** Set once the page went to print as SVG in place of its canvas: nothing to replay. */
  vector?: boolean;
}

/** What recording needs of the print job (the job itself lives in print.ts). */
export interface RecordJob {
  urls: string[];
  pdf: RecordedPage[];
  pending: Promise<void>[];
  /**
   * Scratch canvases not in use: a recording takes one and gives it back, so pages recorded
   * at the same time each have their own and the job never holds more than it ran at once.
   */
  canvases: HTMLCanvasElement[];
  drawn: boolean;
}

/** Methods that only ask questions or create objects: passed through, never recorded. */
export const RECORD_SKIP: ReadonlySet<string> = new Set([
  "getTransform",
  "getImageData",
  "measureText",
  "isPointInPath",
  "isPointInStroke",
  "getLineDash",
  "createLinearGradient",
  "createRadialGradient",
  "createConicGradient",
  "createPattern",
  "createImageData",
  "getContextAttributes",
]);

/** Pictures of at most this many pixels are never converted to JPEG: the gain is nothing. */
export const JPEG_MIN_PIXELS = 4096;
export const JPEG_QUALITY = 0.85;

const PUA = /[\uE000-\uF8FF]/;

type Drawable = HTMLCanvasElement | ImageBitmap | OffscreenCanvas;

function isCanvasLike(v: unknown): v is Drawable {
  return (
    v instanceof HTMLCanvasElement ||
    (typeof ImageBitmap !== "undefined" && v instanceof ImageBitmap) ||
    (typeof OffscreenCanvas !== "undefined" && v instanceof OffscreenCanvas)
  );
}

/** Replaces argument `at` of `op` with a JPEG of `copy` when it is opaque; never fails. */
function convertLater(copy: HTMLCanvasElement, op: Op, at: number, job: RecordJob): Promise<void> {
  return new Promise<void>((resolve) => {
    try {
      const ctx = copy.getContext("2d", { willReadFrequently: true });
      if (!ctx) return resolve();
      const px = ctx.getImageData(0, 0, copy.width, copy.height).data;
      for (let i = 3; i < px.length; i += 4) if (px[i]! < 255) return resolve();
      copy.toBlob(
        (blob) => {
          if (!blob) return resolve();
          const url = URL.createObjectURL(blob);
          job.urls.push(url);
          const img = new Image();
          img.onload = () => {
            (op[1] as unknown[])[at] = img;
            resolve();
          };
          img.onerror = () => resolve();
          img.src = url;
        },
        "image/jpeg",
        JPEG_QUALITY,
      );
    } catch (err) {
      // A tainted or unreadable copy simply stays lossless.
      console.error(err);
      resolve();
    }
  });
}

function snapshot(arg: unknown, op: Op, at: number, job: RecordJob): unknown {
  if (typeof ImageData !== "undefined" && arg instanceof ImageData) {
    return new ImageData(new Uint8ClampedArray(arg.data), arg.width, arg.height);
  }
  if (!isCanvasLike(arg)) return arg;
  const copy = document.createElement("canvas");
  copy.width = arg.width;
  copy.height = arg.height;
  const ctx = copy.getContext("2d", { willReadFrequently: true });
  if (ctx && arg.width > 0 && arg.height > 0) ctx.drawImage(arg, 0, 0);
  if (copy.width * copy.height > JPEG_MIN_PIXELS) job.pending.push(convertLater(copy, op, at, job));
  return copy;
}

/** A proxy of `ctx` that records its drawing into `ops` and draws it on `ctx` too. */
export function recordingContext(
  ctx: CanvasRenderingContext2D,
  job: RecordJob,
  pua: number[] = [],
): { proxy: CanvasRenderingContext2D; ops: Op[] } {
  const ops: Op[] = [];
  const own = new Map<PropertyKey, unknown>();
  const real = ctx as unknown as Record<PropertyKey, unknown>;
  const wrappers = new Map<PropertyKey, unknown>();
  const proxy = new Proxy(ctx, {
    get(_t, name) {
      if (own.has(name)) return own.get(name);
      const v = real[name];
      if (typeof v !== "function") return v;
      if (typeof name !== "string" || RECORD_SKIP.has(name)) return (v as (...a: unknown[]) => unknown).bind(ctx);
      let w = wrappers.get(name);
      if (!w) {
        w = (...args: unknown[]) => {
          const snap: unknown[] = [];
          const op: Op = [name, snap, true];
          args.forEach((a, i) => snap.push(snapshot(a, op, i, job)));
          ops.push(op);
          if ((name === "fillText" || name === "strokeText") && typeof args[0] === "string" && PUA.test(args[0])) {
            const p = ctx.getTransform().transformPoint({ x: Number(args[1]) || 0, y: Number(args[2]) || 0 });
            pua.push(p.x, p.y);
          }
          return (real[name] as (...a: unknown[]) => unknown).apply(ctx, args);
        };
        wrappers.set(name, w);
      }
      return w;
    },
    set(_t, name, value) {
      if (typeof value === "function") {
        own.set(name, value);
        return true;
      }
      if (typeof name === "string") ops.push([name, value, false]);
      real[name] = value;
      return true;
    },
  });
  return { proxy, ops };
}

/**
 * Records page `k` of side `i` into the job and returns the blank canvas for the print copy,
 * twice its CSS size in pixels. The CSS size is a whole number of pixels: with fractional
 * sizes the print engine shrinks the drawing.
 */
export async function recordPdfPage(i: 0 | 1, k: number, job: RecordJob): Promise<HTMLCanvasElement> {
  const m = S.sides[i]?.model;
  if (!m || m.kind !== "pdf") throw new Error(`recordPdfPage: side ${i} is not a PDF side`);
  const p = m.pages[k];
  const proxyPage = p?.page;
  if (!p || !proxyPage) throw new Error(`recordPdfPage: side ${i} has no page ${k}`);
  const viewport = proxyPage.getViewport({ scale: PX * 2 });
  const cv = job.canvases.pop() ?? document.createElement("canvas");
  const w = 2 * Math.round(p.w * PX);
  const h = 2 * Math.round(p.h * PX);
  // Resizing clears the canvas and its drawing state for the new page.
  cv.width = w;
  cv.height = h;
  let ops: Op[];
  const pua: number[] = [];
  try {
    const ctx = cv.getContext("2d");
    if (!ctx) throw new Error("recordPdfPage: no 2D context");
    const rec = recordingContext(ctx, job, pua);
    ops = rec.ops;
    // `canvas: null`: given a canvas, pdf.js would take its own context and bypass the proxy.
    await proxyPage.render({ canvas: null, canvasContext: rec.proxy, viewport }).promise;
  } finally {
    job.canvases.push(cv);
  }
  const out = document.createElement("canvas");
  out.width = w;
  out.height = h;
  job.pdf.push({ cv: out, ops, pua });
  return out;
}

/** Draws every recorded page onto its canvas; an operation that fails is skipped. */
export function replayPdfPages(job: RecordJob): void {
  for (const { cv, ops, vector } of job.pdf) {
    if (vector) continue;
    const ctx = cv.getContext("2d") as unknown as Record<string, unknown> | null;
    if (!ctx) continue;
    for (const [name, value, call] of ops) {
      try {
        if (call) (ctx[name] as (...a: unknown[]) => unknown).apply(ctx, value as unknown[]);
        else ctx[name] = value;
      } catch {
        // One unsupported operation must not leave the rest of the page blank.
      }
    }
  }
}
