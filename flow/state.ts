// The state of the one comparison on screen, and the flow state beside it.
// `S` owns the two sides; a side owns its model (and, for a PDF, the open pdf.js document)
// until it is replaced or cleared. The core keeps each side's file under `side.id`.

import type { DocxDoc, ExtractionRecord, Hunk, Kind, Mode, Model, PdfDoc, Result } from "./types";

export interface Side {
  /** The file as chosen: name, size, type, lastModified and bytes. */
  file: File;
  kind: Kind;
  /** The document's id in the core's store. */
  id: string;
  /** Word only: what the core's package reader reported (saved date, revisions). */
  src: DocxDoc | null;
  /** PDF only: what the core reported on upload (signatures). */
  doc: PdfDoc | null;
  /** "accept" or "reject" for Word, null for PDF. */
  mode: Mode;
  /** The document model; for Word it is rebuilt by every run. */
  model: Model | null;
  /** PDF only: what pdf.js extracted, kept to hand the document to the core again. */
  record?: ExtractionRecord;
}

export type Filter = "all" | "add" | "del" | "mod" | "move";

/** A hunk's extent in one pane, in content y at the current zoom, and its drawn elements. */
export interface Box {
  y0: number;
  y1: number;
  els: Element[];
}

/**
 * What drawing one side produced. Word and PDF records share these fields; each renderer
 * keeps more of its own (a Word record holds its model, text nodes and header and footer).
 */
export interface RenderRecord {
  /** The `.pages` container, the scroller's only child. */
  root: HTMLElement;
  /** The page elements in order. */
  pages: HTMLElement[];
  /** Hunk id → 1-based page of its first drawn element. */
  hunkPage: Map<number, number>;
  /** Widest page, in px at zoom 1. */
  pageW: number;
  /** The zoom the root is drawn at; set by the view frame. */
  zoom: number;
}

/** The drawing of the comparison on screen, replaced by every render. */
export interface Layout {
  /** The two render records, original then new version. */
  R: [RenderRecord, RenderRecord];
  /** Per side: the viewport y of the scroller's content top at the last measure. */
  origin: [number, number];
  /** Per side: content y of each page's top edge. */
  pageTop: [number[], number[]];
  /** Per side: hunk id → its box. */
  boxes: [Map<number, Box>, Map<number, Box>];
  /** Left and right content y of matching places: left strictly rising, right never falling. */
  anchors: [number[], number[]];
}

export interface State {
  /** The two loaded documents: the original (left) and the new version (right). */
  sides: [Side | null, Side | null];
  /** The last comparison's result; null before the first. */
  result: Result | null;
  /** The changes of `result`, a hunk's `id` being its index here. */
  hunks: Hunk[];
  /** The hunk ids the panel lists under the current filter, in order. */
  view: number[];
  /** The panel's filter. */
  filter: Filter;
  /** The current change: an index into `view` (not into `hunks`), -1 when none. */
  cur: number;
  /** Whether the two panes scroll together. */
  sync: boolean;
  /** The pane whose scrolling the other one follows (0 or 1). */
  driver: number;
  /** The user's zoom multiplier over the automatic fit; 1 for every new comparison. */
  zoomMul: number;
  /** The drawing on screen; null until the first render. */
  layout: Layout | null;
  /** The hunk under the pointer, lit everywhere it is drawn. */
  hover: number | null;
  /** Until this time (performance.now(), ms) scrolling does not move the current change. */
  navLock: number;
  /**
   * Whether the current change follows the left pane's reading line: only once the user has
   * moved a pane by hand since the comparison was drawn or a change was navigated to.
   */
  follow: boolean;
  /**
   * Where a navigation puts the left pane (its scroll offset) and, once it is there, the
   * right one: the right pane then stands on its own half of the change rather than on the
   * anchor mapping, which a rounded scroll offset can throw off by a line or more where a
   * caret on one side faces a paragraph on the other. Null once the user scrolls by hand.
   */
  landing: { left: number; right: number } | null;
}

export const S: State = {
  sides: [null, null],
  result: null,
  hunks: [],
  view: [],
  filter: "all",
  cur: -1,
  sync: true,
  driver: 0,
  zoomMul: 1,
  layout: null,
  hover: null,
  navLock: 0,
  follow: false,
  landing: null,
};

/** The files in the start screen's left and right slots. */
export const pending: [File | null, File | null] = [null, null];

/**
 * Files refused when read, with the reason: such a file stays in its slot, marked, until the
 * user replaces it, and no comparison starts with it.
 */
export const refusals = new WeakMap<File, string>();

/** True when the user fixed which file goes where, so the ordering by date is skipped. */
export let manualOrder = false;

export function setManualOrder(v: boolean): void {
  manualOrder = v;
}
