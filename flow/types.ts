// The records that cross the bridge between the page and the core, in one place.
// Field names are the core's short names; dates are milliseconds since 1970 UTC or null;
// integer arrays are plain JSON arrays.

import type { PDFDocumentProxy, PDFPageProxy } from "pdfjs-dist";

export type Kind = "docx" | "pdf";
export type Mode = "accept" | "reject" | null;

/** Error body of every failed request: a user error's message is already translated. */
export interface ApiError {
  error: string;
  user: boolean;
}

/** The tracked-revision summary of a Word package, as the package reader gives it. */
export interface Revs {
  count: number;
  authors: { name: string; count: number }[];
  [more: string]: unknown;
}

/** One digital signature of a PDF. */
export interface SigRecord {
  name: string | null;
  ca: string | null;
  date: number | null;
  key: string;
  field: string | null;
  line: string;
  [more: string]: unknown;
}

/** Answer of `POST api/docs` for a Word file. */
export interface DocxDoc {
  id: string;
  kind: "docx";
  modified: number | null;
  revs: Revs | null;
}

/** Answer of `POST api/docs` for a PDF. */
export interface PdfDoc {
  id: string;
  kind: "pdf";
  sigs: SigRecord[];
}

export type DocAnswer = DocxDoc | PdfDoc;

/** A box in page units, y downwards, x0 ≤ x1 and y0 ≤ y1. */
export interface Box {
  x0: number;
  y0: number;
  x1: number;
  y1: number;
}

/** A visual element of a PDF page (annotation, signature widget or picture). */
export interface PdfVis {
  page: number;
  r: Box;
  kind: string;
  field?: string | null;
  text?: string;
  visible: boolean;
  sig?: SigRecord | null;
}

/** A visual element of a Word model (a picture). */
export interface DocxVis {
  kind: "img";
  w: number;
  h: number;
  pos: number;
  vi: number;
  alt: string;
  visible: boolean;
}

/** One text run as pdf.js listed it, with its geometry in page units. */
export interface RunRecord {
  str: string;
  hasEOL: boolean;
  /** The style's font family, "" when pdf.js gives none. */
  font: string;
  x: number;
  base: number;
  top: number;
  h: number;
  fh: number;
  w: number;
  /** Left edge of each code unit, then the right edge of the last one. */
  xs: number[];
}

export interface PageRecord {
  w: number;
  h: number;
  runs: RunRecord[];
  vis: PdfVis[];
}

/** Body of `PUT api/docs/{id}/pdf`: what pdf.js extracted from the file. */
export interface ExtractionRecord {
  pages: PageRecord[];
  info: { ModDate: string | null; CreationDate: string | null };
}

/** A text run that made it into a PDF model's text. */
export interface TextItem {
  page: number;
  x: number;
  base: number;
  top: number;
  h: number;
  fh: number;
  w: number;
  xs: number[];
}

export interface TokenList {
  s: number[];
  e: number[];
  /** 1 when the token holds a letter or digit. */
  w: number[];
}

/** The PDF model as the core builds it; the page adds the open pdf.js document. */
export interface PdfModel {
  kind: "pdf";
  text: string;
  items: TextItem[];
  cItem: number[];
  cIdx: number[];
  pages: { w: number; h: number; page?: PDFPageProxy }[];
  vis: PdfVis[];
  modified: number | null;
  hints: number;
  sigs?: SigRecord[];
  pdf?: PDFDocumentProxy;
  tk?: TokenList;
  [more: string]: unknown;
}

/** The Word model as the core builds it for drawing. */
export interface DocxModel {
  kind: "docx";
  text: string;
  hints: number;
  vis: DocxVis[];
  tk?: TokenList;
  [more: string]: unknown;
}

export type Model = DocxModel | PdfModel;

export interface VisRef {
  side: 0 | 1;
  page?: number;
  r: Box | null;
  vi?: number;
  label: string;
  detail: string;
}

export interface Hunk {
  id: number;
  a0: number;
  a1: number;
  b0: number;
  b1: number;
  type: "add" | "del" | "mod" | "move";
  partner?: number;
  moveSide?: number;
  vis?: VisRef;
}

export interface Seg {
  eq: boolean;
  a0: number;
  a1: number;
  b0: number;
  b1: number;
}

export interface Note {
  cls: "new" | "old";
  text: string;
}

export interface Result {
  hunks: Hunk[];
  segs: Seg[];
  sim: number;
  notes: Note[];
}

/** Answer of `POST api/compare`. */
export interface CompareAnswer {
  result: Result;
  sides: [{ model: DocxModel | null; tk: TokenList }, { model: DocxModel | null; tk: TokenList }];
}

/** Answer of `GET api/launch`. */
export interface LaunchFile {
  name: string;
  type: string;
  mtime: number;
  size: number;
}
