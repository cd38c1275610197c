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
}

/** One digital signature of a PDF. */
export interface SigRecord {
  name: string | null;
  ca: string | null;
  date: number | null;
  /** Where the signed range ends in the file. */
  end: number;
  key: string;
  /** The form field the signature fills, absent when none is named. */
  field?: string | null;
  /** The signature described in one line of text. */
  line: string;
}

/** Answer of `POST api/docs` for a Word file. */
export interface DocxDoc {
  id: string;
  kind: "docx";
  modified: number | null;
  revs: Revs | null;
  /** A part of the file failed its CRC-32 check: it was read all the same, maybe not whole. */
  damaged: boolean;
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
  /** Pictures, in the extraction record only: a digest of the decoded picture, "" when unknown. */
  digest?: string;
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
  src?: string;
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
  /** The run's font has no usable Unicode mapping: its string is not what is drawn. */
  unreadable?: boolean;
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

/** Answer of `GET api/ocr`. */
export interface OcrInfo {
  available: boolean;
  workers: number;
  /** Seconds a worker took for an A4 page lately; null before the first page. */
  pageSeconds: number | null;
}

/** Answer of `POST api/ocr/{job}/page`: a recognised page. */
export interface OcrPage {
  /** The page's runs, one a line, as an extraction record holds them. */
  runs: RunRecord[];
  /** Boxes of the words read with little confidence, page units. */
  low: Box[];
  /** Mean confidence of the page's words, 0 to 100; null when none was read. */
  conf: number | null;
  words: number;
}

/** What the page keeps of a side whose text was recognised (not sent to the core). */
export interface OcrSummary {
  /** 0-based pages whose text was recognised. */
  pages: number[];
  /** Per page of the document: boxes of the doubtful words. */
  low: Box[][];
  /** Mean confidence of all words read, 0 to 100; null when none was read. */
  conf: number | null;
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
  /** Added by the page when some pages' text was recognised from their picture. */
  ocr?: OcrSummary;
  /** Offsets (start, end, start, end …) of text drawn in fonts that cannot be decoded, not compared. */
  unreadable?: number[];
}

/**
 * Answer of `PUT api/docs/{id}/pdf?map=runs`: the model with its map from characters to
 * items as [item, index, length] triples, each for `length` characters in a row of one item.
 */
export type PdfModelAnswer = Omit<PdfModel, "cItem" | "cIdx"> & { cRuns: number[] };

/** One side of a paragraph's border: line style as written, width and distance from the text in points. */
export interface ParaBorder {
  val: string;
  sz: number;
  space: number;
  /** "#" and six hex digits, or "auto". */
  color: string;
}

export interface ParaBorders {
  top?: ParaBorder;
  left?: ParaBorder;
  bottom?: ParaBorder;
  right?: ParaBorder;
  between?: ParaBorder;
}

/** Paragraph properties, twips unless said otherwise; absent fields are unset. */
export interface PPr {
  /** Alignment as written ("both", "center", "right", "end", "distribute", …). */
  jc?: string;
  indL?: number;
  indR?: number;
  hang?: number;
  first?: number;
  before?: number;
  after?: number;
  /** 240ths of a line for "auto", twips for "exact" and "atLeast". */
  line?: number;
  lineRule?: string;
  numId?: string;
  ilvl?: number;
  /** Page break before. */
  pbb?: boolean;
  /** Tab stops by position (twips from the text column's left edge). */
  tabs?: TabStop[];
  /** Shading fill, "#" and six hex digits. */
  shd?: string;
  /** Contextual spacing: no space between paragraphs of one style. */
  ctx?: boolean;
  /** Border sides that draw. */
  bdr?: ParaBorders;
  /** The paragraph style's id. */
  style?: string;
}

/** A tab stop: "left", "right", "center", "decimal" or "bar", and its leader ("dot", "hyphen", "underscore", "middleDot", "heavy", "none"). */
export interface TabStop {
  pos: number;
  val: string;
  leader: string;
}

/** Run properties; `sz` in half-points, `color` "#" and six hex digits, or "auto" (automatic colour). */
export interface RPr {
  b?: boolean;
  i?: boolean;
  u?: boolean;
  strike?: boolean;
  dstrike?: boolean;
  caps?: boolean;
  smallCaps?: boolean;
  vanish?: boolean;
  sz?: number;
  color?: string;
  /** "superscript" or "subscript". */
  va?: string;
  /** A highlight colour name. */
  hl?: string;
  font?: string;
  fontTheme?: string;
}

/** One axis of a floating picture's position, offsets in points. */
export interface AnchorPos {
  rel: string;
  /** Points. */
  off: number;
  align?: string;
  /** The offset as a share of the frame it is relative to, over `off` when given. */
  pct?: number;
}

export interface Anchor {
  h?: AnchorPos;
  v?: AnchorPos;
  behind: boolean;
}

interface PieceBase {
  /** Offset of the piece in the side's text, and of its end. */
  s: number;
  e: number;
}

export interface TextPiece extends PieceBase {
  t: "text";
  text: string;
  r?: RPr;
  /** A note reference's number: the note's index in the model's `notes`. */
  note?: number;
}

export interface FieldPiece extends PieceBase {
  t: "field";
  field: "PAGE" | "NUMPAGES" | string;
  r?: RPr;
}

export interface ImgPiece extends PieceBase {
  t: "img";
  /** The picture's path in the package (served under `api/docs/{id}/media/`), absent when unknown. */
  src?: string;
  /** Size in points. */
  w: number;
  h: number;
  anchor?: Anchor;
  alt: string;
  /** Index in the model's `vis`. */
  vi: number;
}

/** A text box at its anchor, with its own blocks; size in points. */
export interface BoxPiece extends PieceBase {
  t: "box";
  w: number;
  h: number;
  anchor?: Anchor;
  blocks: Block[];
}

/** A tab, a line break, an explicit page break, or where the page broke when last laid out. */
export interface MarkPiece extends PieceBase {
  t: "tab" | "br" | "page" | "lrpb";
}

export type Piece = TextPiece | FieldPiece | ImgPiece | BoxPiece | MarkPiece;

export interface ParaBlock {
  kind: "p";
  p: PPr;
  /** The run properties the paragraph starts from. */
  base: RPr;
  pieces: Piece[];
  /** List label, with its offsets in the side's text. */
  label?: string;
  ls?: number;
  le?: number;
  labelR?: RPr;
  /** What follows the label: "tab", "space" or "nothing". */
  suff?: string;
}

/** Border widths in points (0: none), only the sides given. */
export interface Borders {
  top?: number;
  left?: number;
  bottom?: number;
  right?: number;
  insideH?: number;
  insideV?: number;
}

export interface Cell {
  blocks: Block[];
  /** Grid columns spanned. */
  span: number;
  /** Continues a vertical merge. */
  cont: boolean;
  /** Width in twips, shading fill, own borders. */
  w?: number;
  shd?: string;
  borders?: Borders;
}

export interface TableBlock {
  kind: "table";
  rows: Cell[][];
  /** Column widths in twips. */
  grid?: number[];
  /** The table's borders (its own, else its style's); none given: no borders, as Word's plain table. */
  borders?: Borders;
}

export type Block = ParaBlock | TableBlock;

/** Page size, margins and header/footer distances, in twips. */
export interface PageGeom {
  w: number;
  h: number;
  top: number;
  bottom: number;
  left: number;
  right: number;
  header: number;
  footer: number;
}

/** One section of the body: its page, its first body block, the header and footer parts it shows. */
export interface Section {
  page: PageGeom;
  start: number;
  /** Index into `heads` / `foots`, -1 for none. */
  head: number;
  foot: number;
  /** "nextPage", "continuous", "evenPage", "oddPage" or "nextColumn". */
  type: string;
}

/** A footnote or an endnote, in reference order after the footers' text. */
export interface NoteBlock {
  end: boolean;
  no: number;
  blocks: Block[];
}

/** The Word model as the core builds it for drawing. */
export interface DocxModel {
  kind: "docx";
  text: string;
  blocks: Block[];
  head: Block[];
  foot: Block[];
  /** Each header (footer) part's range of blocks in `head` (`foot`). */
  heads: [number, number][];
  foots: [number, number][];
  sections: Section[];
  notes: NoteBlock[];
  /** The last section's page. */
  page: PageGeom;
  /** Fonts the file embeds: family name, path among its media, face. */
  fonts?: { family: string; src: string; b: boolean; i: boolean }[];
  /** Document default run properties. */
  defR: RPr;
  /** Page breaks found: explicit ones and saved ones. */
  hints: number;
  vis: DocxVis[];
  /** Added by the flow. */
  tk?: TokenList;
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
  /** A move with edits: the token ranges [t0, t1) of this half's side that the other half lacks. */
  edits?: [number, number][];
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

/** Answer of `GET api/launch`: the readable files, and why the others can't be read. */
export interface LaunchFile {
  /** Its place on the command line: 0 the original, 1 the new version. */
  slot: number;
  name: string;
  type: string;
  mtime: number;
  size: number;
}
export interface LaunchError {
  slot: number;
  /** Already translated. */
  message: string;
}
