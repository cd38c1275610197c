// What the page takes out of a PDF with pdf.js, for the core to build the PDF model from.
//
// pdf.js is loaded on first use from the page's own files (module and worker). A document is
// read page by page: its viewport at scale 1, its text runs (each run's matrix in page units
// gives the font height, the line box comes from the style's ascent and descent), the left
// edge of every character, and the page's visual elements (annotations and pictures, each
// picture with a digest of its decoded pixels).
// Character edges are measured with one hidden canvas context in a generic face and spread
// over the run's real width, so only their proportions matter. Setting the font and measuring
// one run happen without any wait in between, so two loads running at the same time never mix
// fonts. The open document is handed back to the caller, who keeps it for drawing.
//
// Pages are asked for a few ahead of the one being put together, so pdf.js's worker always has
// the next one to work on, and what pdf.js kept of a page for the reading (its drawing
// operations, decoded pictures) is released once the page is read: drawing asks again for the
// pages it shows.

import type * as PdfjsLib from "pdfjs-dist";
import type { PDFDocumentProxy, PDFPageProxy, PageViewport } from "pdfjs-dist";
import { tx, UserError } from "../texts/texts";
import type { Box, ExtractionRecord, PageRecord, PdfVis, RunRecord } from "../flow/types";

export type Pdfjs = typeof PdfjsLib;

/** Line-box proportions used when the font's style gives none. */
const DEFAULT_ASCENT = 0.8;
const DEFAULT_DESCENT = -0.2;
/** Size of the measuring font; only the proportions between characters are used. */
const MEASURE_PX = 100;
/** Pictures at most this many units wide or high (rules, bullets, dots) are not elements. */
const MIN_PICTURE = 14;
/** Annotation boxes at most this many units wide or high are not visible. */
const MIN_VISIBLE = 2;
/** Pages asked for ahead of the one being put together, so the workers never wait for the page. */
const READ_AHEAD = 3;

let lib: Pdfjs | null = null;
let loading: Promise<Pdfjs> | null = null;
/** Failed loads so far: a module that failed may stay failed under its address in some web views. */
let failures = 0;

/** The one context that measures character widths; it is never shown. */
export const measureCtx: CanvasRenderingContext2D | null =
  typeof document === "undefined" ? null : document.createElement("canvas").getContext("2d");

function pageUrl(path: string): string {
  return new URL(path, document.baseURI).href;
}

/**
 * pdf.js reads its streams with `for await`, which needs ReadableStream to be async-iterable;
 * some web views (WebKitGTK among them) do not have that yet. Reading through the stream's
 * own reader is the same thing.
 */
function streamsIterable(): void {
  if (typeof ReadableStream === "undefined") return;
  const proto = ReadableStream.prototype as unknown as Record<symbol, unknown>;
  if (typeof proto[Symbol.asyncIterator] === "function") return;
  Object.defineProperty(proto, Symbol.asyncIterator, {
    configurable: true,
    writable: true,
    value: async function* (this: ReadableStream<unknown>) {
      const reader = this.getReader();
      try {
        for (;;) {
          const { done, value } = await reader.read();
          if (done) return;
          yield value;
        }
      } finally {
        reader.releaseLock();
      }
    },
  });
}

/**
 * The pdf.js library, loaded once from the page's own files. Throws a UserError when it
 * cannot be loaded; nothing is kept then, so the next call tries again.
 */
export function getPdfjs(): Promise<Pdfjs> {
  if (lib) return Promise.resolve(lib);
  if (!loading) {
    loading = (async () => {
      try {
        streamsIterable();
        const url = pageUrl("vendor/pdfjs/pdf.min.mjs" + (failures ? `?attempt=${failures}` : ""));
        const m = (await import(/* webpackIgnore: true */ url)) as Pdfjs;
        m.GlobalWorkerOptions.workerSrc = pageUrl("vendor/pdfjs/pdf.worker.min.mjs");
        lib = m;
        return m;
      } catch (err) {
        console.error(err);
        failures++;
        throw new UserError(tx("Opening PDFs needs an internet connection the first time."));
      } finally {
        loading = null;
      }
    })();
  }
  return loading;
}

/**
 * Where pdf.js finds the data a document may need, all among the page's own files: the
 * predefined CMaps (CJK text with fonts that are not embedded), the standard fonts (the 14
 * fonts a PDF may name without embedding), the image and colour decoders, the CMYK profile.
 * Without them such text reads as nothing or as the wrong characters. Each folder is fetched
 * only when a document asks for one of its files.
 */
export function dataUrls(): {
  cMapUrl: string;
  cMapPacked: true;
  standardFontDataUrl: string;
  wasmUrl: string;
  iccUrl: string;
} {
  return {
    cMapUrl: pageUrl("vendor/pdfjs/cmaps/"),
    cMapPacked: true,
    standardFontDataUrl: pageUrl("vendor/pdfjs/standard_fonts/"),
    wasmUrl: pageUrl("vendor/pdfjs/wasm/"),
    iccUrl: pageUrl("vendor/pdfjs/iccs/"),
  };
}

/**
 * Asks for the password of a protected PDF: `wrong` when the last one given was not it.
 * Resolves to the password, or null when the user gave up.
 */
export type AskPassword = (name: string, wrong: boolean) => Promise<string | null>;

/**
 * Opens a document from its bytes alone. pdf.js takes over the buffer it is given, so the
 * caller passes a copy it does not need again. A document with a user password is opened
 * with the password `askPassword` gets (asked again while it is wrong). Throws a UserError
 * that names the file (`name`) for a password not given or a file pdf.js refuses.
 */
export async function openPdf(
  pdfjs: Pdfjs,
  data: Uint8Array,
  name: string,
  askPassword?: AskPassword,
): Promise<PDFDocumentProxy> {
  // The fonts' own Unicode mappings come with them (fontExtraProperties), so that text a font
  // cannot decode is known (see unreadableFonts).
  const task = pdfjs.getDocument({ data, fontExtraProperties: true, ...dataUrls() });
  const refused = () => new UserError(tx("“{name}” is password protected.", { name }));
  let giveUp: ((err: Error) => void) | null = null;
  const gaveUp = new Promise<never>((_, reject) => {
    giveUp = reject;
  });
  if (askPassword) {
    task.onPassword = (update: (password: string) => void, reason: number) => {
      const wrong = reason === pdfjs.PasswordResponses.INCORRECT_PASSWORD;
      askPassword(name, wrong).then(
        (password) => (password === null ? giveUp?.(refused()) : update(password)),
        (err: unknown) => giveUp?.(err instanceof Error ? err : new Error(String(err))),
      );
    };
  }
  // Once given up, the task's own end (destroyed) is nobody's business.
  task.promise.catch(() => {});
  try {
    return await Promise.race([task.promise, gaveUp]);
  } catch (err) {
    console.error(err);
    void task.destroy();
    if (err instanceof UserError) throw err;
    if ((err as { name?: string } | null)?.name === "PasswordException") throw refused();
    throw new UserError(tx("“{name}” can’t be opened: the file may be damaged.", { name }));
  }
}

/** Measured widths per font family and code unit: documents repeat the same few hundred. */
const widthCache = new Map<string, Map<string, number>>();

/** Measured widths of words of joining scripts per font family; bounded, then started afresh. */
const wordCache = new Map<string, Map<string, number>>();
const WORD_CACHE_MAX = 50_000;
/** Scripts whose letters change shape with their neighbours (Arabic, Syriac, N'Ko ...). */
const JOINING = /[\u0600-\u08FF\uFB50-\uFDFF\uFE70-\uFEFF]/;

/**
 * Left edge of each code unit of `str`, then the right edge of the last one, for a run at
 * `x` that is `w` wide. Widths are measured one code unit at a time; a zero width counts as 1.
 * A run written right to left (`rtl`, its string in reading order) starts at its right end:
 * each code unit's edge where its reading starts, then where the last one's ends, so the
 * entries fall from right to left and code unit k still lies between entries k and k + 1.
 * In a script whose letters join, a letter alone is far wider than joined, so such a run's
 * words are measured whole (shaped) and their letters share each word's width.
 */
export function charEdges(str: string, family: string, x: number, w: number, rtl = false): number[] {
  const offs = new Array<number>(str.length + 1);
  offs[0] = 0;
  const ctx = measureCtx;
  let widths = widthCache.get(family);
  if (!widths) widthCache.set(family, (widths = new Map()));
  let fontSet = false;
  const setFont = () => {
    if (ctx && !fontSet) {
      // An unusable family leaves the font as it was: set the generic face first.
      ctx.font = `${MEASURE_PX}px serif`;
      if (family) ctx.font = `${MEASURE_PX}px ${family}`;
      fontSet = true;
    }
  };
  let total = 0;
  if (ctx && JOINING.test(str)) {
    let words = wordCache.get(family);
    if (!words || words.size > WORD_CACHE_MAX) wordCache.set(family, (words = new Map()));
    let q = 0;
    while (q < str.length) {
      const space = /\s/.test(str[q]!);
      let e = q + 1;
      while (e < str.length && /\s/.test(str[e]!) === space) e++;
      const seg = str.slice(q, e);
      let sw = words.get(seg);
      if (sw === undefined) {
        setFont();
        const m = ctx.measureText(seg).width;
        sw = m > 0 ? m : e - q;
        words.set(seg, sw);
      }
      for (let c = q; c < e; c++) offs[c + 1] = total + (sw * (c + 1 - q)) / (e - q);
      total += sw;
      q = e;
    }
  } else {
    for (let q = 0; q < str.length; q++) {
      const ch = str[q]!;
      let cw = widths.get(ch);
      if (cw === undefined) {
        setFont();
        const m = ctx ? ctx.measureText(ch).width : 0;
        cw = m > 0 ? m : 1;
        widths.set(ch, cw);
      }
      total += cw;
      offs[q + 1] = total;
    }
  }
  const k = w > 0 && total > 0 ? w / total : 1;
  const right = x + (w > 0 ? w : total);
  for (let q = 0; q <= str.length; q++) offs[q] = rtl ? right - offs[q]! * k : x + offs[q]! * k;
  return offs;
}

function norm(r: number[]): Box {
  const [a, b, c, d] = r as [number, number, number, number];
  return { x0: Math.min(a, c), y0: Math.min(b, d), x1: Math.max(a, c), y1: Math.max(b, d) };
}

interface AnnotationLike {
  subtype?: string;
  rect?: number[];
  fieldType?: string;
  fieldName?: string;
  contentsObj?: { str?: string };
}

interface ListedAnnotation extends AnnotationLike {
  annotationType?: number;
  annotationFlags?: number;
  quadPoints?: unknown;
  pageIndex?: number;
}

/** Each page's annotations (by 0-based page) as the document lists them, or null when it cannot say. */
export type ListedAnnotations = Map<number, ListedAnnotation[]> | null;

/** pdf.js's annotation flags that hide an annotation from view. */
const INVISIBLE = 1;
const NOVIEW = 32;

/**
 * The annotations of every page but links and pop-ups, asked for once for the whole
 * document. A page's own list (getAnnotations) also reads the page's text again for the text
 * under its links, which costs as much as reading the text itself; links are never elements.
 * Null when the library or the document cannot list them so, and each page is asked then.
 */
export async function listedAnnotations(pdfjs: Pdfjs, doc: PDFDocumentProxy): Promise<ListedAnnotations> {
  const types = (pdfjs as { AnnotationType?: Record<string, number> }).AnnotationType;
  const byType = (doc as { getAnnotationsByType?: unknown }).getAnnotationsByType;
  if (!types || typeof byType !== "function") return null;
  const wanted = new Set<number | undefined>(Object.values(types).filter((t) => t !== types["LINK"] && t !== types["POPUP"]));
  // A subtype pdf.js does not know has no type number: such annotations are kept as any other.
  wanted.add(undefined);
  try {
    const all = ((await (byType as (t: Set<unknown>, skip: null) => Promise<unknown>).call(doc, wanted, null)) ??
      []) as ListedAnnotation[];
    const out = new Map<number, ListedAnnotation[]>();
    for (const a of all) {
      if (!a || typeof a.pageIndex !== "number") return null;
      let list = out.get(a.pageIndex);
      if (!list) out.set(a.pageIndex, (list = []));
      list.push(a);
    }
    return out;
  } catch (err) {
    console.error(err);
    return null;
  }
}

/** Whether pdf.js shows an annotation other than a widget (its `viewable`). */
function viewable(a: ListedAnnotation): boolean {
  if (a.quadPoints === null) return false;
  const f = a.annotationFlags ?? 0;
  return f === 0 || (f & (INVISIBLE | NOVIEW)) === 0;
}

/**
 * One page's annotations as its own list gives them: from the document's list, or from the
 * page when that has none or holds a widget (a form field's name may come from the document's
 * fields, which only the page's own list takes into account).
 */
async function annotationsOf(page: PDFPageProxy, pi: number, listed?: Promise<ListedAnnotations>): Promise<AnnotationLike[]> {
  const all = listed ? await listed : null;
  if (all) {
    const mine = all.get(pi) ?? [];
    if (!mine.some((a) => a.subtype === "Widget")) return mine.filter(viewable);
  }
  return (await page.getAnnotations()) as AnnotationLike[];
}

/** The annotations of one page that can be seen: links, pop-ups and widgets other than signatures left out. */
async function pageAnnotations(
  page: PDFPageProxy,
  vp: PageViewport,
  pi: number,
  listed?: Promise<ListedAnnotations>,
): Promise<PdfVis[]> {
  const out: PdfVis[] = [];
  const annots = await annotationsOf(page, pi, listed);
  for (const a of annots) {
    const sub = a.subtype ?? "";
    if (sub === "Link" || sub === "Popup") continue;
    if (sub === "Widget" && a.fieldType !== "Sig") continue;
    if (!a.rect || a.rect.length < 4) continue;
    const r = norm(vp.convertToViewportRectangle(a.rect));
    out.push({
      page: pi,
      r,
      kind: sub === "Widget" ? "sig" : sub,
      field: typeof a.fieldName === "string" ? a.fieldName : null,
      text: a.contentsObj?.str ?? "",
      visible: r.x1 - r.x0 > MIN_VISIBLE && r.y1 - r.y0 > MIN_VISIBLE,
    });
  }
  return out;
}

/** Pixels a picture is reduced to for its digest when pdf.js hands it over as a bitmap. */
const DIGEST_SIDE = 16;
/** How long a picture pdf.js has not handed over yet is waited for, in ms. */
const PICTURE_WAIT_MS = 500;

let digestCtx: CanvasRenderingContext2D | null | undefined;

/** FNV-1a over bytes, two lanes with other seeds, as 16 hex digits. */
function fnv(bytes: ArrayLike<number>, seed: string): string {
  let h1 = 0x811c9dc5 ^ 0x5bd1e995;
  let h2 = 0x811c9dc5;
  for (let i = 0; i < seed.length; i++) {
    h1 = Math.imul(h1 ^ seed.charCodeAt(i), 0x01000193);
    h2 = Math.imul(h2 ^ seed.charCodeAt(i), 0x01000193);
  }
  for (let i = 0; i < bytes.length; i++) {
    const b = bytes[i]!;
    h1 = Math.imul(h1 ^ b, 0x01000193);
    h2 = Math.imul(h2 ^ ((b + i) & 0xff), 0x01000193);
  }
  return (h1 >>> 0).toString(16).padStart(8, "0") + (h2 >>> 0).toString(16).padStart(8, "0");
}

interface PictureLike {
  width?: number;
  height?: number;
  data?: ArrayLike<number> | null;
  bitmap?: CanvasImageSource | null;
}

/**
 * A digest of a decoded picture (its pixels, or the bitmap pdf.js made of them reduced to a
 * few pixels), so that the same picture is known wherever it is drawn; "" when there is none.
 */
function pictureDigest(img: PictureLike | null | undefined): string {
  if (!img || typeof img !== "object") return "";
  const size = `${img.width ?? 0}x${img.height ?? 0}`;
  if (img.data && typeof img.data.length === "number" && img.data.length > 0) return fnv(img.data, size);
  if (img.bitmap) {
    if (digestCtx === undefined) {
      const c = typeof document === "undefined" ? null : document.createElement("canvas");
      if (c) c.width = c.height = DIGEST_SIDE;
      digestCtx = c ? c.getContext("2d", { willReadFrequently: true }) : null;
    }
    if (!digestCtx) return "";
    digestCtx.clearRect(0, 0, DIGEST_SIDE, DIGEST_SIDE);
    digestCtx.drawImage(img.bitmap, 0, 0, DIGEST_SIDE, DIGEST_SIDE);
    return fnv(digestCtx.getImageData(0, 0, DIGEST_SIDE, DIGEST_SIDE).data, size);
  }
  return "";
}

interface ObjsLike {
  has(id: string): boolean;
  get(id: string, cb?: ((d: unknown) => void) | null): unknown;
}

/** The decoded picture an operation draws: by its id in the page's (or the document's) objects, or inline. */
async function paintedPicture(page: PDFPageProxy, arg: unknown): Promise<PictureLike | null> {
  if (typeof arg !== "string") return (arg as PictureLike | null) ?? null;
  const objs = (arg.startsWith("g_") ? page.commonObjs : page.objs) as unknown as ObjsLike | undefined;
  if (!objs || typeof objs.has !== "function") return null;
  if (objs.has(arg)) return objs.get(arg) as PictureLike;
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(null), PICTURE_WAIT_MS);
    try {
      objs.get(arg, (d) => {
        clearTimeout(timer);
        resolve(d as PictureLike);
      });
    } catch {
      clearTimeout(timer);
      resolve(null);
    }
  });
}

/** Glyphs drawn in one font on a page, and those of them its Unicode mapping has no entry for. */
interface FontTally {
  glyphs: number;
  unmapped: number;
}

interface GlyphLike {
  originalCharCode?: number;
  unicode?: string;
  isSpace?: boolean;
}

/** Counts the drawn glyphs of one text-showing operation against its font's tally. */
function tallyGlyphs(tally: Map<string, FontTally>, font: string, glyphs: unknown, map: unknown): void {
  if (!Array.isArray(glyphs) || !Array.isArray(map)) return;
  let t = tally.get(font);
  if (!t) tally.set(font, (t = { glyphs: 0, unmapped: 0 }));
  for (const g of glyphs as (GlyphLike | number | null)[]) {
    if (!g || typeof g !== "object" || g.isSpace || !g.unicode || /^\s+$/.test(g.unicode)) continue;
    t.glyphs++;
    if (typeof g.originalCharCode === "number" && map[g.originalCharCode] === undefined) t.unmapped++;
  }
}

/**
 * The fonts of a page whose text cannot be decoded: most glyphs drawn in them have no entry in
 * the font's Unicode mapping (neither a ToUnicode map nor a glyph name that pdf.js knows), so
 * pdf.js gives their character codes as the text, which is not what is shown. A font whose
 * mapping pdf.js does not list (identity) is never counted as unreadable.
 */
function unreadableFonts(tally: Map<string, FontTally>): Set<string> {
  const out = new Set<string>();
  for (const [font, t] of tally) if (t.glyphs > 0 && 2 * t.unmapped >= t.glyphs) out.add(font);
  return out;
}

/** The Unicode mapping pdf.js made of a loaded font (with fontExtraProperties), or null. */
function fontMap(page: PDFPageProxy, font: string): unknown {
  const objs = page.commonObjs as unknown as ObjsLike | undefined;
  if (!objs || typeof objs.has !== "function" || !objs.has(font)) return null;
  const f = objs.get(font) as { toUnicode?: { _map?: unknown } } | null;
  return f?.toUnicode?._map ?? null;
}

/**
 * The pictures of one page's content in drawing order, found in its drawing operations; the
 * ids of the fonts whose text cannot be decoded go into `unreadable`.
 */
async function pagePictures(
  pdfjs: Pdfjs,
  page: PDFPageProxy,
  vp: PageViewport,
  pi: number,
  unreadable?: Set<string>,
): Promise<PdfVis[]> {
  const out: PdfVis[] = [];
  const ops = await page.getOperatorList({ annotationMode: pdfjs.AnnotationMode.DISABLE });
  const O = pdfjs.OPS;
  const T = pdfjs.Util;
  const paints = new Set<number>([
    O.paintImageXObject,
    O.paintInlineImageXObject,
    O.paintImageMaskXObject,
    O.paintImageXObjectRepeat,
  ]);
  let ctm: number[] = [1, 0, 0, 1, 0, 0];
  const stack: number[][] = [];
  // The font is part of the graphics state: saved and restored with it.
  let font = "";
  const fonts: string[] = [];
  const tally = new Map<string, FontTally>();
  const maps = new Map<string, unknown>();
  const pending: [number, unknown][] = [];  // each picture's element and what its operation drew
  for (let i = 0; i < ops.fnArray.length; i++) {
    const fn = ops.fnArray[i];
    const args = ops.argsArray[i] as unknown[] | null;
    if (fn === O.save) {
      stack.push(ctm);
      fonts.push(font);
    } else if (fn === O.restore) {
      ctm = stack.pop() ?? ctm;
      font = fonts.pop() ?? font;
    } else if (fn === O.setFont) {
      font = typeof args?.[0] === "string" ? args[0] : "";
    } else if ((fn === O.showText || fn === O.showSpacedText) && font && unreadable) {
      if (!maps.has(font)) maps.set(font, fontMap(page, font));
      tallyGlyphs(tally, font, args?.[0], maps.get(font));
    } else if (fn === O.transform) {
      ctm = T.transform(ctm, args as number[]);
    } else if (fn === O.paintFormXObjectBegin) {
      stack.push(ctm);
      fonts.push(font);
      const m = args?.[0] as ArrayLike<number> | null | undefined;
      if (m && m.length === 6) ctm = T.transform(ctm, Array.from(m));
    } else if (fn === O.paintFormXObjectEnd) {
      ctm = stack.pop() ?? ctm;
      font = fonts.pop() ?? font;
    } else if (fn !== undefined && paints.has(fn)) {
      const m = T.transform(vp.transform, ctm);
      const pts = [
        [0, 0],
        [1, 0],
        [0, 1],
        [1, 1],
      ].map((p) => {
        // Older pdf.js returns the point, newer versions change it in place.
        const q = (T.applyTransform as (p: number[], m: number[]) => unknown)(p, m);
        return Array.isArray(q) ? (q as number[]) : p;
      });
      const xs = pts.map((p) => p[0]!);
      const ys = pts.map((p) => p[1]!);
      const r = { x0: Math.min(...xs), y0: Math.min(...ys), x1: Math.max(...xs), y1: Math.max(...ys) };
      if (r.x1 - r.x0 > MIN_PICTURE && r.y1 - r.y0 > MIN_PICTURE) {
        out.push({ page: pi, r, kind: "img", visible: true, digest: "" });
        pending.push([out.length - 1, args?.[0]]);
      }
    }
  }
  if (unreadable) for (const f of unreadableFonts(tally)) unreadable.add(f);
  for (const [k, arg] of pending) {
    try {
      out[k]!.digest = pictureDigest(await paintedPicture(page, arg));
    } catch (err) {
      console.error(err);
    }
  }
  return out;
}

/**
 * The visual elements of one page: its annotations, then the pictures of its content in
 * drawing order, both asked for at once; the fonts whose text cannot be decoded go into
 * `unreadable`. Never fails: broken annotations give nothing, and a broken content keeps the
 * annotations.
 */
export async function pageVisuals(
  pdfjs: Pdfjs,
  page: PDFPageProxy,
  vp: PageViewport,
  pi: number,
  listed?: Promise<ListedAnnotations>,
  unreadable?: Set<string>,
): Promise<PdfVis[]> {
  const [annots, pics] = await Promise.all([
    pageAnnotations(page, vp, pi, listed).catch((err: unknown) => {
      console.error(err);
      return null;
    }),
    pagePictures(pdfjs, page, vp, pi, unreadable).catch((err: unknown) => {
      console.error(err);
      return [];
    }),
  ]);
  return annots ? [...annots, ...pics] : [];
}

interface TextItemLike {
  str?: unknown;
  dir?: string;
  transform?: number[];
  width?: number;
  fontName?: string;
  hasEOL?: boolean;
}

/**
 * The runs of one page in the order pdf.js lists them, line-end markers included; `fontIds`
 * gets each run's font id (pdf.js's loaded name).
 */
async function pageRuns(pdfjs: Pdfjs, page: PDFPageProxy, vp: PageViewport, fontIds: string[]): Promise<RunRecord[]> {
  const tc = await page.getTextContent();
  const runs: RunRecord[] = [];
  for (const raw of tc.items as TextItemLike[]) {
    if (typeof raw.str !== "string") continue;
    const str = raw.str;
    const hasEOL = raw.hasEOL === true;
    if (str === "") {
      if (hasEOL) {
        runs.push({ str: "", hasEOL: true, font: "", x: 0, base: 0, top: 0, h: 0, fh: 1, w: 0, xs: [0] });
        fontIds.push("");
      }
      continue;
    }
    const tf = pdfjs.Util.transform(vp.transform, raw.transform ?? [1, 0, 0, 1, 0, 0]) as number[];
    const fh = Math.hypot(tf[2]!, tf[3]!) || 1;
    const st = raw.fontName ? tc.styles[raw.fontName] : undefined;
    const ascent = st?.ascent || DEFAULT_ASCENT;
    const descent = st?.descent || DEFAULT_DESCENT;
    const font = st?.fontFamily || "";
    const x = tf[4]!;
    const base = tf[5]!;
    const w = typeof raw.width === "number" && Number.isFinite(raw.width) ? raw.width : 0;
    runs.push({
      str,
      hasEOL,
      font,
      x,
      base,
      top: base - fh * ascent,
      h: fh * (ascent - descent),
      fh,
      w,
      xs: charEdges(str, font, x, w, raw.dir === "rtl"),
    });
    fontIds.push(raw.fontName ?? "");
  }
  return runs;
}

/** The information dates as the file writes them, or null. Never fails. */
async function infoDates(doc: PDFDocumentProxy): Promise<ExtractionRecord["info"]> {
  try {
    const md = await doc.getMetadata();
    const info = (md?.info ?? {}) as Record<string, unknown>;
    const str = (v: unknown) => (typeof v === "string" ? v : null);
    return { ModDate: str(info["ModDate"]), CreationDate: str(info["CreationDate"]) };
  } catch (err) {
    console.error(err);
    return { ModDate: null, CreationDate: null };
  }
}

/** Called after each page read: pages read so far and pages to read, of every document being read. */
export type OnPage = (done: number, total: number) => void;

/**
 * The documents being read at the same time count as one reading, so that a pair read side by
 * side shows one count: a reading that starts while none runs starts a new count.
 */
const reading = { active: 0, done: 0, total: 0 };

/**
 * Everything the core needs from an open document, and the page handles for drawing.
 * `onPage` follows the reading page by page. A failure while reading a page or its text is
 * not caught here.
 */
export async function extractPdf(
  pdfjs: Pdfjs,
  doc: PDFDocumentProxy,
  onPage?: OnPage,
): Promise<{ record: ExtractionRecord; pages: PDFPageProxy[] }> {
  const timed = typeof performance !== "undefined" && typeof performance.measure === "function";
  const t0 = timed ? performance.now() : 0;
  const total = doc.numPages;
  if (reading.active === 0) reading.done = reading.total = 0;
  reading.active++;
  reading.total += total;
  try {
    const listed = listedAnnotations(pdfjs, doc);
    const readPage = async (n: number): Promise<{ page: PDFPageProxy; rec: PageRecord }> => {
      const page = await doc.getPage(n);
      const vp = page.getViewport({ scale: 1 });
      const fontIds: string[] = [];
      const unreadable = new Set<string>();
      const [runs, vis] = await Promise.all([
        pageRuns(pdfjs, page, vp, fontIds),
        pageVisuals(pdfjs, page, vp, n - 1, listed, unreadable),
      ]);
      // Drawn as they are, but their strings are not the text shown: left out of the comparison.
      if (unreadable.size) runs.forEach((r, k) => unreadable.has(fontIds[k]!) && r.str && (r.unreadable = true));
      // What pdf.js kept for the reading (operations, pictures) is not what drawing needs.
      if (typeof page.cleanup === "function") page.cleanup();
      return { page, rec: { w: vp.width, h: vp.height, runs, vis } };
    };
    const pages: PageRecord[] = [];
    const handles: PDFPageProxy[] = [];
    const ahead: Promise<{ page: PDFPageProxy; rec: PageRecord }>[] = [];
    let next = 1;
    const ask = () => {
      const p = readPage(next++);
      // Awaited in order below; a failure of a page asked ahead is not a stray rejection.
      p.catch(() => {});
      ahead.push(p);
    };
    while (next <= total && ahead.length < READ_AHEAD) ask();
    while (ahead.length) {
      const got = await ahead.shift()!;
      if (next <= total) ask();
      pages.push(got.rec);
      handles.push(got.page);
      reading.done++;
      onPage?.(reading.done, reading.total);
    }
    // For the benchmark: one measure per document, from its first page to its last.
    if (timed) performance.measure("bivera:pdf-extract", { start: t0, detail: { pages: total } });
    return { record: { pages, info: await infoDates(doc) }, pages: handles };
  } finally {
    reading.active--;
  }
}
