// The comparison flow: from two files to the workspace of their comparison.
//
// Each file goes to the core, which decides its kind; a PDF is then read with pdf.js in the
// page and what was extracted goes back to the core, which answers the PDF model. The sides
// are put in order by date unless the user fixed the order, the core compares them (each Word
// side rebuilt in its revision mode), and the user is warned when the two texts have little
// in common. Every failure ends as one toast, with the busy veil hidden first. A side that is
// replaced or cleared releases its document in the core and its open pdf.js document.

import { $, busy, fmtDate, nextFrame, toast, tx, UserError } from "../page/util";
import { paintDrops } from "../page/intake";
import { render } from "../view/render";
import { compareDocs, putPdf, releaseDoc, uploadDoc } from "./client";
import { getPdfjs, extractPdf, openPdf } from "../pdf/extract";
import { manualOrder, pending, S, setManualOrder, type Side } from "./state";
import type { PdfDoc, PdfModel } from "./types";

/** Two dates closer than this count as the same (a tool copied the date). */
const SAME_DATE_MS = 60_000;
/** Below this share of text in common the user is asked whether the files are right. */
const LOW_SIM = 0.4;
/** The toolbar items that belong to an open comparison. */
const WS_ITEMS = ["#nav", "#sim", "#sep1", "#zoom", "#newBtn", "#panelBtn", "#printBtn"];

const WHITE_ONLY = /^[\t\n\v\f\r \u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000\ufeff]*$/;

function show(sel: string, on: boolean): void {
  const e = document.querySelector<HTMLElement>(sel);
  if (e) e.hidden = !on;
}

/** The scrolling area of each pane, left then right. */
export function scrollers(): HTMLElement[] {
  return [0, 1].map((i) => document.querySelector<HTMLElement>(`.pane[data-side="${i}"] .scroller`)).filter(
    (e): e is HTMLElement => e !== null,
  );
}

/** Releases what a side holds: its document in the core and its open pdf.js document. */
export function releaseSide(side: Side | null): void {
  if (!side) return;
  void releaseDoc(side.id);
  const m = side.model;
  if (m && m.kind === "pdf" && m.pdf) void m.pdf.destroy();
}

/** Bytes → PDF model: pdf.js extracts, the core builds. The document stays open for drawing. */
async function loadPdf(bytes: ArrayBuffer, doc: PdfDoc): Promise<PdfModel> {
  const pdfjs = await getPdfjs();
  const pdf = await openPdf(pdfjs, new Uint8Array(bytes.slice(0)));
  try {
    const { record, pages } = await extractPdf(pdfjs, pdf);
    const model = await putPdf(doc.id, record);
    model.pdf = pdf;
    model.sigs = doc.sigs;
    model.pages.forEach((p, k) => {
      p.page = pages[k];
    });
    return model;
  } catch (err) {
    void pdf.destroy();
    throw err;
  }
}

/**
 * Reads one file into a side. The core refuses kinds it does not read with their own user
 * messages; a PDF without any text is refused here.
 */
export async function readSide(file: File): Promise<Side> {
  const bytes = await file.arrayBuffer();
  const doc = await uploadDoc(file, bytes);
  try {
    if (doc.kind === "docx") {
      return { file, kind: "docx", id: doc.id, src: doc, doc: null, mode: "accept", model: null };
    }
    const model = await loadPdf(bytes, doc);
    if (WHITE_ONLY.test(model.text)) {
      void model.pdf?.destroy();
      throw new UserError(tx("“{name}” has no selectable text: it’s probably a scan.", { name: file.name }));
    }
    return { file, kind: "pdf", id: doc.id, src: null, doc, mode: null, model };
  } catch (err) {
    void releaseDoc(doc.id);
    throw err;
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

function report(err: unknown, generic: string): void {
  busy(false);
  console.error(err);
  toast(err instanceof UserError ? err.message : tx(generic));
}

/** Reads two files and opens their comparison, fa proposed for the left and fb for the right. */
export async function start(fa: File, fb: File): Promise<void> {
  let replaced = false;
  try {
    busy(true, tx("Reading the documents…"));
    await nextFrame();
    const reads = [readSide(fa), readSide(fb)];
    let got: Side[];
    try {
      got = await Promise.all(reads);
    } catch (err) {
      // The read that succeeded is not kept: release it once it is there.
      for (const r of reads) r.then(releaseSide, () => {});
      throw err;
    }
    const old = S.sides;
    S.sides = [got[0]!, got[1]!];
    S.zoomMul = 1;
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
    if (note) toast(note);
  } catch (err) {
    // A drawing of the previous sides must not stay on screen for the new ones.
    if (replaced && !$("#ws")?.hidden) showLanding();
    report(err, "Something went wrong while reading the files.");
  }
}

export interface RunOptions {
  ask?: boolean;
  keepScroll?: boolean;
}

/** Compares the current sides and shows the result. Throws on failure; the caller reports. */
export async function run(opts: RunOptions = {}): Promise<void> {
  const [A, B] = S.sides;
  if (!A || !B) return;
  busy(true, tx("Looking for changes…"));
  await nextFrame();
  const sc = scrollers();
  const left = sc[0];
  const frac = opts.keepScroll && left ? left.scrollTop / Math.max(1, left.scrollHeight) : 0;
  const ans = await compareDocs(A.id, B.id, [A.mode, B.mode]);
  [A, B].forEach((side, i) => {
    const got = ans.sides[i as 0 | 1];
    if (side.kind === "docx") {
      if (!got.model) throw new Error("compare: no Word model for a Word side");
      side.model = got.model;
    }
    if (!side.model) throw new Error("compare: side without a model");
    side.model.tk = got.tk;
  });
  S.result = ans.result;
  S.hunks = S.result.hunks;
  busy(false);
  if (opts.ask && S.result.sim < LOW_SIM && !(await confirmDifferent(S.result.sim))) return;
  showWorkspace();
  await render();
  if (opts.keepScroll && left) {
    S.driver = 0;
    left.scrollTop = frac * left.scrollHeight;
  } else {
    for (const s of sc) s.scrollTop = 0;
  }
}

export interface Question {
  title: string;
  text: string;
  ok: string;
  cancel: string;
  pct: number | null;
}

let asking = false;

/** Whether the question dialog is shown (shortcuts and drags over the workspace wait). */
export function isAsking(): boolean {
  return asking;
}

function inTextField(t: EventTarget | null): boolean {
  const e = t as HTMLElement | null;
  if (!e || !e.tagName) return false;
  return e.isContentEditable || e.tagName === "INPUT" || e.tagName === "TEXTAREA" || e.tagName === "SELECT";
}

/** Shows the question dialog; true for the confirming button, false for the other or Escape. */
export function ask(q: Question): Promise<boolean> {
  const dlg = $("#dlg") as HTMLElement | null;
  const go = $("#dlgGo") as HTMLButtonElement | null;
  const change = $("#dlgChange") as HTMLButtonElement | null;
  if (!dlg || !go || !change) return Promise.reject(new Error("the question dialog is missing"));
  const title = $("#dlgTitle");
  const text = $("#dlgText");
  if (title) title.textContent = q.title;
  if (text) text.textContent = q.text;
  const meter = dlg.querySelector<HTMLElement>(".meter");
  if (meter) meter.hidden = q.pct === null;
  if (q.pct !== null) {
    const bar = $("#dlgBar") as HTMLElement | null;
    const pct = $("#dlgPct");
    if (bar) bar.style.width = `${Math.max(2, q.pct)}%`;
    if (pct) pct.textContent = `${q.pct}%`;
  }
  go.textContent = q.ok;
  change.textContent = q.cancel;
  return new Promise<boolean>((resolve) => {
    const done = (v: boolean) => {
      go.removeEventListener("click", onGo);
      change.removeEventListener("click", onChange);
      document.removeEventListener("keydown", onKey, true);
      dlg.hidden = true;
      asking = false;
      resolve(v);
    };
    const onGo = () => done(true);
    const onChange = () => done(false);
    const onKey = (e: KeyboardEvent) => {
      // Every other shortcut waits while the question is open.
      e.stopImmediatePropagation();
      if (e.key === "Escape" && !e.metaKey && !e.ctrlKey && !e.altKey && !inTextField(e.target)) {
        e.preventDefault();
        done(false);
      }
    };
    go.addEventListener("click", onGo);
    change.addEventListener("click", onChange);
    document.addEventListener("keydown", onKey, true);
    asking = true;
    dlg.hidden = false;
    go.focus();
  });
}

/** The low-similarity warning; "Change file" goes back to the start screen. */
export async function confirmDifferent(sim: number): Promise<boolean> {
  const pct = Math.floor(sim * 100 + 0.5);
  const ok = await ask({
    title: tx("These documents look different"),
    text: tx(
      "Only {pct}% of the text is shared. Did you pick the wrong file? You can change it or see all the changes anyway.",
      { pct: String(pct) },
    ),
    ok: tx("Compare anyway"),
    cancel: tx("Change file"),
    pct,
  });
  if (!ok) showLanding();
  return ok;
}

export function showWorkspace(): void {
  show("#landing", false);
  show("#ws", true);
  for (const sel of WS_ITEMS) show(sel, true);
}

export function showLanding(): void {
  show("#landing", true);
  show("#ws", false);
  for (const sel of WS_ITEMS) show(sel, false);
  for (const i of [0, 1] as const) {
    const s = S.sides[i];
    if (s) pending[i] = s.file;
  }
  paintDrops();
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
    toast(tx("Now on the right: “{name}”", { name: a.file.name }));
  } catch (err) {
    report(err, "Something went wrong while reading the files.");
  }
}

/** Wires the buttons of the flow: the brand button, new comparison, invert. */
export function wireFlow(): void {
  $("#home")?.addEventListener("click", () => {
    if (S.sides[0]) showLanding();
  });
  $("#newBtn")?.addEventListener("click", () => {
    pending[0] = pending[1] = null;
    const [a, b] = S.sides;
    S.sides = [null, null];
    releaseSide(a);
    releaseSide(b);
    showLanding();
  });
  $("#invertBtn")?.addEventListener("click", () => void invert());
}
