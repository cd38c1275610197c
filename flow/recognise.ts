// Recognising the text of a document's scanned pages: each page is drawn in the page at
// 300 dpi, sent to the core and read there by one of its workers. Pages go out as the
// workers can take them (a few in flight, one more drawn ahead), so the workers never wait
// and at most those pictures are held; each answer's runs take the place of the page's
// runs in the extraction record, and the picture that made the page a scan leaves its
// visual elements (it is the page itself, not a picture on it).
//
// A cancel (the signal) aborts the requests in flight and tells the core to stop the job;
// nothing of a cancelled reading is kept.

import type { PDFPageProxy } from "pdfjs-dist";
import { cancelOcr, ocrPage } from "./client";
import type { Box, ExtractionRecord, OcrPage, OcrSummary } from "./types";
import { drawForRecognition, type ScanPicture } from "../pdf/scan";

/** Raised when the user stopped the recognition. */
export class RecognitionCancelled extends Error {
  constructor() {
    super("recognition cancelled");
  }
}

/** Called after each page read: pages read and pages to read, of every reading under way. */
export type OnRecognised = (done: number, total: number) => void;

/** Readings under way count as one, as reading documents does (see extractPdf). */
const under = { active: 0, done: 0, total: 0 };

function jobId(): string {
  const b = new Uint8Array(12);
  crypto.getRandomValues(b);
  return Array.from(b, (x) => x.toString(16).padStart(2, "0")).join("");
}

export interface RecogniseOptions {
  /** "ita", "eng" or "ita+eng". */
  lang: string;
  /** Pages sent to the core at once. */
  inFlight: number;
  onPage?: OnRecognised;
  signal: AbortSignal;
}

/**
 * Recognises pages `which` (0-based) of a document whose pdf.js pages are `pages`, and
 * returns the record with those pages' runs replaced, and what the view shows of it. The
 * record given is left as it was. Throws RecognitionCancelled when the signal fires first.
 */
export async function recognisePages(
  rec: ExtractionRecord,
  pages: PDFPageProxy[],
  which: number[],
  opts: RecogniseOptions,
): Promise<{ record: ExtractionRecord; ocr: OcrSummary }> {
  const job = jobId();
  const got = new Map<number, OcrPage>();
  if (under.active === 0) under.done = under.total = 0;
  under.active++;
  under.total += which.length;
  const stop = () => {
    void cancelOcr(job);
  };
  opts.signal.addEventListener("abort", stop, { once: true });
  const inner = new AbortController();
  const abortInner = () => inner.abort();
  opts.signal.addEventListener("abort", abortInner, { once: true });
  try {
    let next = 0;
    let drawn: Promise<ScanPicture> | null = null;
    const draw = (k: number) => drawForRecognition(pages[which[k]!]!);
    const inflight = new Set<Promise<void>>();
    let failed: unknown = null;
    while ((next < which.length || inflight.size) && failed === null) {
      if (opts.signal.aborted) throw new RecognitionCancelled();
      if (next < which.length && inflight.size < Math.max(1, opts.inFlight)) {
        const k = next++;
        const pic = await (drawn ?? draw(k));
        // The next page is drawn while this one is read.
        drawn = next < which.length ? draw(next) : null;
        drawn?.catch(() => {});
        if (opts.signal.aborted) throw new RecognitionCancelled();
        const pi = which[k]!;
        const p = rec.pages[pi]!;
        const sent: Promise<void> = ocrPage(job, pic, p.w, p.h, opts.lang, inner.signal)
          .then((ans) => {
            got.set(pi, ans);
            under.done++;
            opts.onPage?.(under.done, under.total);
          })
          .catch((err: unknown) => {
            if (failed === null) failed = err;
          })
          .finally(() => inflight.delete(sent));
        inflight.add(sent);
        continue;
      }
      await Promise.race(inflight);
    }
    if (opts.signal.aborted) throw new RecognitionCancelled();
    if (failed !== null) {
      inner.abort();
      stop();
      throw failed;
    }
    return assemble(rec, got);
  } finally {
    under.active--;
    opts.signal.removeEventListener("abort", stop);
    opts.signal.removeEventListener("abort", abortInner);
  }
}

/** The record with the recognised pages' runs, and the view's summary. */
function assemble(rec: ExtractionRecord, got: Map<number, OcrPage>): { record: ExtractionRecord; ocr: OcrSummary } {
  let sum = 0;
  let words = 0;
  const low: Box[][] = rec.pages.map(() => []);
  const pages = rec.pages.map((p, i) => {
    const a = got.get(i);
    if (!a) return p;
    if (a.conf !== null) {
      sum += a.conf * a.words;
      words += a.words;
    }
    low[i] = a.low;
    return { ...p, runs: a.runs, vis: p.vis.filter((v) => v.kind !== "img") };
  });
  const done = [...got.keys()].sort((a, b) => a - b);
  return { record: { ...rec, pages }, ocr: { pages: done, low, conf: words ? sum / words : null } };
}
