// The state of the one comparison on screen, and the flow state beside it.
// `S` owns the two sides; a side owns its model (and, for a PDF, the open pdf.js document)
// until it is replaced or cleared. The core keeps each side's file under `side.id`.

import type { DocxDoc, Hunk, Kind, Mode, Model, PdfDoc, Result } from "./types";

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
}

export type Filter = "all" | "add" | "del" | "mod" | "move";

export interface State {
  sides: [Side | null, Side | null];
  result: Result | null;
  hunks: Hunk[];
  view: number[];
  filter: Filter;
  cur: number;
  sync: boolean;
  driver: number;
  zoomMul: number;
  layout: Record<string, unknown> | null;
  hover: number | null;
  navLock: number;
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
};

/** The files in the start screen's left and right slots. */
export const pending: [File | null, File | null] = [null, null];

/** True when the user fixed which file goes where, so the ordering by date is skipped. */
export let manualOrder = false;

export function setManualOrder(v: boolean): void {
  manualOrder = v;
}
