// The comparison flow: from two files to the workspace of their comparison.
//
// Each file goes to the core, which decides its kind; a PDF is then read with pdf.js in the
// page and what was extracted goes back to the core, which answers the PDF model. The sides
// are put in order by date unless the user fixed the order, the core compares them (each Word
// side rebuilt in its revision mode), and the user is warned when the two texts have little
// in common. Every failure ends as one toast, with the busy veil hidden first. A side that is
// replaced or cleared releases its document in the core and its open pdf.js document.

import type { PDFPageProxy } from "pdfjs-dist";
import { fmtDate, tx, UserError, visibleControls } from "../texts/texts";
import { compareDocs, ocrInfo, putPdf, Refused, releaseDoc, UnknownDoc, uploadDoc } from "./client";
import { getPdfjs, extractPdf, openPdf } from "../pdf/extract";
import { scanLang, scannedPages } from "../pdf/scan";
import { RecognitionCancelled, recognisePages } from "./recognise";
import { manualOrder, pending, refusals, S, setManualOrder, type Side } from "./state";
import type { Box, ExtractionRecord, Hunk, OcrInfo, OcrSummary, PdfDoc, PdfModel, Result } from "./types";

/** Two dates closer than this count as the same (a tool copied the date). */
const SAME_DATE_MS = 60_000;
/** Below this share of text in common the user is asked whether the files are right. */
const LOW_SIM = 0.4;
/** A worker's seconds for an A4 page before the core has measured any (the benchmark's figure). */
const DEFAULT_PAGE_SECONDS = 2.5;
/** Seconds to draw one page at 300 dpi in the page, which goes on beside the workers. */
const DRAW_SECONDS = 0.4;
/** Pages sent at once from a browser, which keeps six connections to the core in all. */
const BROWSER_IN_FLIGHT = 4;

/** A question of the dialog, as the page's dialog takes it. */
export interface Question {
  title: string;
  text: string;
  ok: string;
  cancel: string;
  pct: number | null;
}

/**
 * What the flow asks of the page around it. The page's entry connects it once; the flow
 * itself never touches the page's elements, so it stays a sequence of decisions.
 */
export interface FlowUi {
  /** Shows or hides the busy veil, with its message; with `onCancel`, a cancel button that calls it. */
  busy(on: boolean, text?: string, onCancel?: () => void): void;
  /** Whether the busy veil is on screen. */
  busyShown(): boolean;
  /** Resolves once what changed before the call is on screen. */
  nextFrame(): Promise<void>;
  toast(msg: string): void;
  /** The low-similarity question; false when the user chose to change a file. */
  confirmDifferent(sim: number): Promise<boolean>;
  /** Shows the workspace and draws the comparison in `S`; `keepScroll` keeps the left pane's place. */
  draw(keepScroll: boolean): Promise<void>;
  /** Back to the start screen, the current files in their slots. */
  showLanding(): void;
  /** Whether the workspace is on screen. */
  workspaceShown(): boolean;
  /** The password of a protected PDF, asked of the user; null when they gave up. */
  askPassword(name: string, wrong: boolean): Promise<string | null>;
  /** Repaints the start screen's slots (a file in them was refused). */
  paintSlots(): void;
  /** The question dialog; true for the confirming button. It stands above the busy veil. */
  ask(q: Question): Promise<boolean>;
  /** Whether the page runs in the desktop window, whose requests to the core are not capped. */
  inApp(): boolean;
}

let ui: FlowUi | null = null;

/** Connects the flow to the page; until then every step that needs the page fails loudly. */
export function connectFlow(u: FlowUi): void {
  ui = u;
}

function page(): FlowUi {
  if (!ui) throw new Error("the flow is not connected to the page");
  return ui;
}

/** Releases what a side holds: its document in the core and its open pdf.js document. */
export function releaseSide(side: Side | null): void {
  if (!side) return;
  void releaseDoc(side.id);
  const m = side.model;
  if (m && m.kind === "pdf" && m.pdf) void m.pdf.destroy();
}

/** Bytes → PDF model: pdf.js extracts, the core builds. The document stays open for drawing. */
async function loadPdf(bytes: ArrayBuffer, doc: PdfDoc, name: string): Promise<{ model: PdfModel; record: ExtractionRecord }> {
  const pdfjs = await getPdfjs();
  // The veil waits while the password is asked: the dialog is the one thing on screen then.
  const askPassword = async (file: string, wrong: boolean): Promise<string | null> => {
    const veiled = page().busyShown();
    if (veiled) page().busy(false);
    try {
      return await page().askPassword(file, wrong);
    } finally {
      if (veiled) page().busy(true);
    }
  };
  const pdf = await openPdf(pdfjs, new Uint8Array(bytes.slice(0)), name, askPassword).catch((err: unknown) => {
    // pdf.js's own refusals (a password, damage) are the file's.
    throw err instanceof UserError ? new Refused(err.message) : err;
  });
  try {
    // The page reached, on the veil while it is up: a read that outlives its comparison
    // (the other file was refused) must not bring the veil back.
    const read = await extractPdf(pdfjs, pdf, (n, total) => {
      // While pages are recognised the veil follows the recognition, with its cancel button.
      if (page().busyShown() && !recognitions.size) {
        page().busy(true, tx("Reading the documents… page {n} of {total}", { n, total }));
      }
    });
    const { pages } = read;
    let record = read.record;
    let ocr: OcrSummary | undefined;
    const scans = scannedPages(record);
    if (scans.length) {
      const got = await offerRecognition(name, record, pages, scans);
      if (got) ({ record, ocr } = got);
    }
    const model = await putPdf(doc.id, record);
    model.pdf = pdf;
    model.sigs = doc.sigs;
    if (ocr) model.ocr = ocr;
    model.pages.forEach((p, k) => {
      p.page = pages[k];
    });
    return { model, record };
  } catch (err) {
    void pdf.destroy();
    throw err;
  }
}

/** Questions about scans are asked one after the other, the second after the first's answer. */
let questions: Promise<unknown> = Promise.resolve();
/** The recognitions under way, all stopped by the veil's cancel button. */
const recognitions = new Set<AbortController>();

function cancelRecognitions(): void {
  for (const c of recognitions) c.abort();
}

/** About how long recognising `n` pages takes, in whole seconds. */
export function recognitionSeconds(n: number, info: OcrInfo, inFlight: number): number {
  const perPage = info.pageSeconds ?? DEFAULT_PAGE_SECONDS;
  const s = Math.max(n * DRAW_SECONDS, Math.ceil(n / Math.max(1, inFlight)) * perPage) + DRAW_SECONDS;
  return Math.max(2, Math.ceil(s));
}

function scanQuestion(name: string, scans: number, pages: number, seconds: number): string {
  const q =
    scans === pages
      ? tx("“{name}” is a scan. Shall I recognise the text?", { name })
      : scans === 1
        ? tx("“{name}” has a scanned page. Shall I recognise its text?", { name })
        : tx("“{name}” has {pages} scanned pages. Shall I recognise their text?", { name, pages: scans });
  const t =
    seconds < 120
      ? tx("It will take about {n} seconds.", { n: seconds })
      : tx("It will take about {n} minutes.", { n: Math.round(seconds / 60) });
  return `${q} ${t}`;
}

/**
 * Offers to recognise the text of a document's scanned pages, and does it when the user
 * agrees: the record with those pages read, or null when the user declined or cancelled
 * (the record is then compared as it is, and refused when it has no text at all), when the
 * core cannot read pages, or when the comparison it belonged to already failed.
 */
async function offerRecognition(
  name: string,
  rec: ExtractionRecord,
  pages: PDFPageProxy[],
  scans: number[],
): Promise<{ record: ExtractionRecord; ocr: OcrSummary } | null> {
  const info = await ocrInfo().catch((err: unknown) => {
    console.error(err);
    return null;
  });
  if (!info || !info.available || info.workers < 1) return null;
  const inFlight = page().inApp() ? info.workers : Math.min(info.workers, BROWSER_IN_FLIGHT);
  const question = questions.then(async () => {
    // The veil is down when the comparison this read belongs to has failed meanwhile.
    if (!page().busyShown()) return false;
    return await page().ask({
      title: tx("A scanned document"),
      text: scanQuestion(name, scans.length, rec.pages.length, recognitionSeconds(scans.length, info, inFlight)),
      ok: tx("Recognise"),
      cancel: tx("Cancel"),
      pct: null,
    });
  });
  questions = question.catch(() => false);
  if (!(await question) || !page().busyShown()) return null;
  const ctl = new AbortController();
  recognitions.add(ctl);
  const progress = (done: number, total: number) => {
    if (!page().busyShown() || ctl.signal.aborted) return;
    const n = Math.min(done + 1, total);
    page().busy(true, tx("Recognising the text… page {n} of {total}", { n, total }), cancelRecognitions);
  };
  progress(0, scans.length);
  try {
    return await recognisePages(rec, pages, scans, {
      lang: scanLang(rec, scans),
      inFlight,
      onPage: progress,
      signal: ctl.signal,
    });
  } catch (err) {
    if (err instanceof RecognitionCancelled) return null;
    throw err;
  } finally {
    recognitions.delete(ctl);
    if (!recognitions.size && page().busyShown()) page().busy(true, tx("Reading the documents…"));
  }
}

/**
 * Reads one file into a side. The core refuses kinds it does not read with their own user
 * messages, and a PDF without any text when its extraction record arrives. A refusal of the file itself is a
 * `Refused`; other user errors (pdf.js missing, an address without its key) are not.
 */
export async function readSide(file: File): Promise<Side> {
  const bytes = await file.arrayBuffer();
  const doc = await uploadDoc(file, bytes);
  try {
    if (doc.kind === "docx") {
      return { file, kind: "docx", id: doc.id, src: doc, doc: null, mode: "accept", model: null };
    }
    const { model, record } = await loadPdf(bytes, doc, file.name);
    return { file, kind: "pdf", id: doc.id, src: null, doc, mode: null, model, record };
  } catch (err) {
    void releaseDoc(doc.id);
    throw err;
  }
}

/**
 * Hands a side's document to the core again under a new id, from the file and (for a PDF)
 * what pdf.js extracted before; the side's model and open pdf.js document stay as they are.
 */
async function reupload(side: Side): Promise<void> {
  const doc = await uploadDoc(side.file, await side.file.arrayBuffer());
  if (doc.kind === "pdf" && side.record) await putPdf(doc.id, side.record);
  const old = side.id;
  side.id = doc.id;
  if (doc.kind === "docx") side.src = doc;
  // One of the two may still be there: it is not needed twice.
  void releaseDoc(old);
}

/**
 * Runs a request on the current sides' documents; when the core has let one of them go it
 * is uploaded again and the request repeated once, without the user seeing anything.
 */
export async function withDocs<T>(fn: (a: Side, b: Side) => Promise<T>): Promise<T> {
  const [A, B] = S.sides;
  if (!A || !B) throw new Error("no comparison is open");
  try {
    return await fn(A, B);
  } catch (err) {
    if (!(err instanceof UnknownDoc)) throw err;
    console.warn(err.message, "— uploading the documents again");
    await Promise.all([reupload(A), reupload(B)]);
    return await fn(A, B);
  }
}

function innerDate(side: Side): number | null {
  if (side.kind === "docx") return side.src?.modified ?? null;
  const m = side.model;
  return m && m.kind === "pdf" ? m.modified : null;
}

/**
 * The date that says how new a side is, against the other side: the saved dates when both
 * exist and differ by more than a minute, otherwise the file's own date (null when 0).
 */
export function sideDate(side: Side, other: Side): number | null {
  const a = innerDate(side);
  const b = innerDate(other);
  if (a !== null && b !== null && Math.abs(a - b) > SAME_DATE_MS) return a;
  return side.file.lastModified || null;
}

/** Ends a failed step as one toast: a user error as it is, anything else as `generic`. */
export function report(err: unknown, generic: string): void {
  page().busy(false);
  console.error(err);
  page().toast(err instanceof UserError ? err.message : tx(generic));
}

/** Reads two files and opens their comparison, fa proposed for the left and fb for the right. */
export async function start(fa: File, fb: File): Promise<void> {
  let replaced = false;
  try {
    performance.mark("bivera:start");
    page().busy(true, tx("Reading the documents…"));
    await page().nextFrame();
    const reads = [fa, fb].map((f) =>
      readSide(f).catch((err: unknown) => {
        // A refused file stays in its slot, marked with its own reason; the first failure
        // is the one the toast reports.
        if (err instanceof Refused) {
          refusals.set(f, err.message);
          page().paintSlots();
        }
        throw err;
      }),
    );
    let got: Side[];
    try {
      got = await Promise.all(reads);
    } catch (err) {
      // The read that succeeded is not kept: release it once it is there.
      for (const r of reads) r.then(releaseSide, () => {});
      throw err;
    }
    performance.mark("bivera:read");
    const old = S.sides;
    S.sides = [got[0]!, got[1]!];
    S.zoomMul = 1;
    // A new comparison opens with no current change: the first J goes to the first one.
    S.cur = -1;
    replaced = true;
    releaseSide(old[0]);
    releaseSide(old[1]);
    let note: string | null = null;
    if (!manualOrder) {
      const [l, r] = [S.sides[0]!, S.sides[1]!];
      const da = sideDate(l, r);
      const db = sideDate(r, l);
      if (da !== null && db !== null && da - db > SAME_DATE_MS) {
        S.sides = [r, l];
        [pending[0], pending[1]] = [pending[1], pending[0]];
        note = tx(
          "The more recent version, “{name}” (modified {date}), is now on the right. You can swap them whenever you like.",
          { name: fa.name, date: fmtDate(da) },
        );
      }
    }
    await run({ ask: true });
    if (note) page().toast(note);
  } catch (err) {
    // A drawing of the previous sides must not stay on screen for the new ones.
    if (replaced && page().workspaceShown()) page().showLanding();
    report(err, "Something went wrong while reading the files.");
  }
}

/**
 * The result without the pictures that a scan cannot show apart from its page: a picture of
 * one side on a page whose other side's text was recognised is in that scan's picture too,
 * so it is neither added nor removed. Ids and move partners are numbered again.
 */
export function withoutScanPictures(res: Result, A: Side, B: Side): Result {
  const scanned = [A, B].map((s) => new Set(s.model?.kind === "pdf" ? (s.model.ocr?.pages ?? []) : []));
  if (!scanned[0]!.size && !scanned[1]!.size) return res;
  const models = [A.model, B.model];
  const near = (a: Box, b: Box) =>
    Math.abs(a.x0 - b.x0) < 0.5 && Math.abs(a.y0 - b.y0) < 0.5 && Math.abs(a.x1 - b.x1) < 0.5 && Math.abs(a.y1 - b.y1) < 0.5;
  const keep = res.hunks.filter((h) => {
    const v = h.vis;
    // A PDF element names its page and box; a Word picture has neither and stays.
    if (!v || !v.r || v.page === undefined || v.page < 0 || !scanned[1 - v.side]!.has(v.page)) return true;
    const m = models[v.side];
    const el = m?.kind === "pdf" ? m.vis.find((e) => e.page === v.page && near(e.r, v.r!)) : undefined;
    return el?.kind !== "img";
  });
  if (keep.length === res.hunks.length) return res;
  const id = new Map(keep.map((h, k) => [h.id, k]));
  const hunks: Hunk[] = keep.map((h, k) => {
    const n: Hunk = { ...h, id: k };
    if (h.partner !== undefined) n.partner = id.get(h.partner) ?? h.partner;
    return n;
  });
  return { ...res, hunks };
}

export interface RunOptions {
  ask?: boolean;
  keepScroll?: boolean;
}

/** Compares the current sides and shows the result. Throws on failure; the caller reports. */
export async function run(opts: RunOptions = {}): Promise<void> {
  const [A, B] = S.sides;
  if (!A || !B) return;
  const u = page();
  // Straight after reading the veil is already painted: only its text changes.
  const shown = u.busyShown();
  u.busy(true, tx("Looking for changes…"));
  if (!shown) await u.nextFrame();
  performance.mark("bivera:compare-sent");
  const ans = await withDocs((a, b) => compareDocs(a.id, b.id, [a.mode, b.mode]));
  performance.mark("bivera:compared");
  [A, B].forEach((side, i) => {
    const got = ans.sides[i as 0 | 1];
    if (side.kind === "docx") {
      if (!got.model) throw new Error("compare: no Word model for a Word side");
      side.model = got.model;
    }
    if (!side.model) throw new Error("compare: side without a model");
    side.model.tk = got.tk;
  });
  S.result = withoutScanPictures(ans.result, A, B);
  S.hunks = S.result.hunks;
  if (opts.ask && S.result.sim < LOW_SIM) {
    u.busy(false);
    if (!(await u.confirmDifferent(S.result.sim))) {
      u.showLanding();
      return;
    }
    u.busy(true, tx("Drawing the pages…"));
    await u.nextFrame();
  }
  document.title = windowTitle(A.file.name, B.file.name);
  // Drawing a long document (its layout, pagination and measuring) takes seconds: the
  // veil stays until it is done.
  try {
    await u.draw(opts.keepScroll === true);
  } finally {
    u.busy(false);
  }
}

/** The window's title while a comparison is on screen: the two files, in their panes' order. */
export function windowTitle(a: string, b: string): string {
  return `${visibleControls(a)} ↔ ${visibleControls(b)} – Bivera`;
}

/** The swap button between the panes: the other order, compared again from the top. */
export async function invert(): Promise<void> {
  const [a, b] = S.sides;
  if (!a || !b) return;
  S.sides = [b, a];
  [pending[0], pending[1]] = [pending[1], pending[0]];
  setManualOrder(true);
  try {
    await run();
    page().toast(tx("Now on the right: “{name}”", { name: a.file.name }));
  } catch (err) {
    report(err, "Something went wrong while reading the files.");
  }
}

/** "Nuovo confronto": the comparison and the slots are emptied, the documents released. */
export function closeComparison(): void {
  pending[0] = pending[1] = null;
  const [a, b] = S.sides;
  S.sides = [null, null];
  S.result = null;
  S.hunks = [];
  releaseSide(a);
  releaseSide(b);
}
