// A Word side drawn as a column of pages, in the web view's own text flow at the document's
// page size, margins and fonts.
//
// The side's text is walked strictly in offset order (header, body, footer; tables cell by
// cell), the order in which the model's linear text was built, with one forward-only cursor
// into the marks' ranges and one into their carets; so a mark never spans two pieces and
// the cost is linear. Every text node made from the side's text is indexed with its start
// offset, which is how the view frame finds a token on screen. Pages break where the
// document breaks them (page breaks, sections); `paginateByHeight` then splits every page
// that runs past its paper, between blocks, between the lines of a paragraph or the rows of
// a table, by moving nodes (never recreating them, so the index stays valid), and
// `finishDocxPages` puts headers and footers, notes, anchored pictures and boxes and page
// numbers on the final pages.

import { mediaUrl } from "../flow/client";
import { S, type RenderRecord } from "../flow/state";
import type {
  Anchor,
  AnchorPos,
  Block,
  BoxPiece,
  DocxModel,
  Hunk,
  ImgPiece,
  PageGeom,
  ParaBlock,
  ParaBorder,
  ParaBorders,
  RPr,
  TabStop,
} from "../flow/types";
import { el, tx, TW } from "../page/util";
import { sideMarks, type Caret, type Marks } from "./marks";

/** A Word side's render record. */
export interface DocxRecord extends RenderRecord {
  kind: "docx";
  /** Every text node made from the side's text, in text order, and its first offset. */
  nodes: Text[];
  nodeStarts: number[];
  /** Height of the text area at zoom 1 (page height less top and bottom margins). */
  contentH: number;
  /** True when the file has no saved page breaks (pages are split by height with them or without). */
  paginate: boolean;
  head: HTMLElement | null;
  foot: HTMLElement | null;
  /** One element per header (footer) part of the model, in its order; `head` and `foot` are the first. */
  heads: HTMLElement[];
  foots: HTMLElement[];
  /** One element per note of the model, in its order, until placed on their pages. */
  notes: HTMLElement[];
  model: DocxModel;
}

/** The page geometry of section `k` (the last section's when there is no such section). */
function sectionPage(m: DocxModel, k: number): PageGeom {
  return m.sections?.[k]?.page ?? m.page;
}

/** The section a page element was made for. */
function pageSection(page: HTMLElement): number {
  return Number(page.dataset["sec"] ?? "0") || 0;
}

/** Pages looked at by pagination; a longer document keeps its last page long. */
const MAX_PAGINATED_PAGES = 2000;

/** Highlight colour names → their colour. */
export const HL: Readonly<Record<string, string>> = {
  yellow: "#fff59d",
  green: "#b9f6ca",
  cyan: "#b2ebf2",
  magenta: "#f8bbd0",
  blue: "#bbdefb",
  red: "#ffcdd2",
  lightGray: "#e0e0e0",
  darkGray: "#9e9e9e",
};

/** A font name as a CSS string: quotes and backslashes escaped, control characters dropped. */
function cssName(name: string): string {
  // eslint-disable-next-line no-control-regex
  return `"${name.replace(/[\u0000-\u001f\u007f]/g, "").replace(/[\\"]/g, (c) => `\\${c}`)}"`;
}

/**
 * Document fonts and the installed fonts that stand in for them: metric-compatible ones first
 * (so that lines break where Word's do), then look-alikes by kind, then fonts of the scripts.
 */
const SUBSTITUTES: readonly [RegExp, string][] = [
  [/^calibri( light)?$/i, '"Carlito"'],
  [/^cambria( math)?$/i, '"Caladea"'],
  [/^(arial|helvetica|arial unicode ms|liberation sans)$/i, '"Liberation Sans", Arimo'],
  [/^arial narrow$/i, '"Liberation Sans Narrow", "Liberation Sans"'],
  [/^(times new roman|times|liberation serif)$/i, '"Liberation Serif", Tinos'],
  [/^(courier new|courier|liberation mono)$/i, '"Liberation Mono", Cousine'],
  [/(ms |ｍｓ )?(p)?(mincho|明朝)|yu mincho|游明朝|hgmincho/i, '"Noto Serif CJK JP"'],
  [/(ms |ｍｓ )?(p)?(gothic|ゴシック)|meiryo|メイリオ|yu gothic|游ゴシック|hggothic/i, '"Noto Sans CJK JP"'],
  [/simsun|nsimsun|宋体|新宋体|songti|fangsong|仿宋|kaiti|楷体|mingliu|細明體|pmingliu/i, '"Noto Serif CJK SC"'],
  [/simhei|黑体|microsoft yahei|微软雅黑|dengxian|等线|microsoft jhenghei/i, '"Noto Sans CJK SC"'],
  [/batang|바탕|gungsuh/i, '"Noto Serif CJK KR"'],
  [/gulim|굴림|dotum|돋움|malgun|맑은/i, '"Noto Sans CJK KR"'],
  [/arabic|naskh|majalla|andalus|traditional arabic|simplified arabic|b nazanin|b lotus|b mitra|b zar|tahoma/i, '"Noto Naskh Arabic", "Noto Sans Arabic", "DejaVu Sans"'],
];

/** Typefaces of code: the document's own name first, then installed monospace fonts. */
const MONO = /mono|courier|consolas|menlo|monaco|source code|lucida console|lucida sans typewriter|inconsolata|fira code|andale|ocr|typewriter/i;
const SANS = /arial|helvetica|calibri|aptos|verdana|segoe|sans|tahoma|trebuchet|century gothic|gill|franklin|futura|roboto|lato|univers|frutiger|myriad|candara|corbel|geneva|lucida grande/i;

/** Fonts of the scripts, after the document's: no text draws as boxes. */
const SCRIPTS = '"Noto Sans CJK JP", "Noto Naskh Arabic", "Noto Sans"';

/** A font name as a CSS font-family list: the name, its stand-ins, the fonts of the scripts, the generic family. */
export function fontStack(name: string): string {
  const own = cssName(name);
  const sub = SUBSTITUTES.find(([re]) => re.test(name.trim()))?.[1];
  if (MONO.test(name)) return `${own}, ${sub ?? '"Liberation Mono"'}, "DejaVu Sans Mono", ${SCRIPTS}, monospace`;
  if (sub) return `${own}, ${sub}, ${SCRIPTS}, ${/serif|mincho|明朝|song|宋|batang|바탕|ming/i.test(sub + name) && !/sans/i.test(sub) ? "serif" : "sans-serif"}`;
  if (SANS.test(name)) return `${own}, "Liberation Sans", "DejaVu Sans", ${SCRIPTS}, sans-serif`;
  return `${own}, "Liberation Serif", "DejaVu Serif", ${SCRIPTS}, serif`;
}

/** CSS declarations of run properties `r` inside a paragraph whose base is `base`; "" when none. */
export function runCss(r: RPr, base: RPr): string {
  const d: string[] = [];
  if (r.font && r.font !== base.font) d.push(`font-family:${fontStack(r.font)}`);
  if (r.sz && r.sz !== base.sz) d.push(`font-size:${r.sz / 2}pt`);
  if (r.b) d.push("font-weight:700");
  if (r.i) d.push("font-style:italic");
  const lines: string[] = [];
  if (r.u) lines.push("underline");
  if (r.strike || r.dstrike) lines.push("line-through");
  if (lines.length) d.push(`text-decoration:${lines.join(" ")}`);
  if (r.caps) d.push("text-transform:uppercase");
  if (r.smallCaps) d.push("font-variant:small-caps");
  if (r.color && /^#[0-9a-fA-F]{6}$/.test(r.color)) d.push(`color:${r.color}`);
  // Automatic colour: the page's own text colour, whatever colour the paragraph's style gave.
  else if (r.color === "auto" && base.color && base.color !== "auto") d.push("color:#111");
  // Later than the run's own size, so that this one wins.
  if (r.va === "superscript") d.push("vertical-align:super", "font-size:0.68em");
  else if (r.va === "subscript") d.push("vertical-align:sub", "font-size:0.68em");
  if (r.hl && Object.prototype.hasOwnProperty.call(HL, r.hl)) d.push(`background:${HL[r.hl]}`);
  return d.join(";");
}

const px = (twips: number | undefined): string => `${TW(twips ?? 0)}px`;

/** The box of a paragraph; `cont` for the part after a page break inside it. */
export function paraEl(b: ParaBlock, cont: boolean, defR: RPr): HTMLParagraphElement {
  const p = el("p");
  const st = p.style;
  const jc = b.p.jc;
  st.textAlign =
    jc === "both" || jc === "distribute" ? "justify" : jc === "center" ? "center" : jc === "right" || jc === "end" ? "right" : "left";
  st.marginLeft = px(b.p.indL);
  st.marginRight = px(b.p.indR);
  st.textIndent = cont ? "0px" : b.p.hang ? `${-TW(b.p.hang)}px` : px(b.p.first);
  st.paddingTop = cont ? "0px" : px(b.p.before);
  st.paddingBottom = px(b.p.after);
  const line = b.p.line;
  if (line !== undefined && line > 0) {
    st.lineHeight =
      b.p.lineRule === "exact" || b.p.lineRule === "atLeast" ? `${line / 20}pt` : String((line / 240) * 1.15);
  } else {
    st.lineHeight = "1.15";
  }
  if (b.base.sz && b.base.sz !== defR.sz) st.fontSize = `${b.base.sz / 2}pt`;
  if (b.base.font && b.base.font !== defR.font) st.fontFamily = fontStack(b.base.font);
  if (b.base.color && /^#[0-9a-fA-F]{6}$/.test(b.base.color)) st.color = b.base.color;
  if (b.p.shd) st.background = b.p.shd;
  if (b.p.tabs?.length) p.dataset["tabs"] = JSON.stringify(b.p.tabs);
  return p;
}

/** What one walk over a side's text keeps: the cursors, the page being filled, the index. */
interface Walk {
  R: DocxRecord;
  marks: Marks;
  ri: number;
  ci: number;
  body: HTMLElement;
  /** Whether text was emitted or a table placed on the current page since it began. */
  filled: boolean;
  sideIdx: 0 | 1;
  docId: string;
  redline: boolean;
  /** Picture index → the visual change of this side that names it. */
  visHunk: Map<number, Hunk>;
  /** The section whose pages are being made. */
  sec: number;
}

function notePage(w: Walk, h: number): void {
  if (!w.R.hunkPage.has(h)) w.R.hunkPage.set(h, w.R.pages.length);
}

/** A line break of the side's text: removed text holding one is put back as a block. */
const BREAK = /[\n\r\u2028\u2029]/;

function caretEl(w: Walk, c: Caret): HTMLElement {
  let e: HTMLElement;
  if (c.del !== undefined) {
    const block = BREAK.test(c.del);
    e = el("del", block ? "rl old rl-block" : "rl old");
    e.textContent = block
      ? c.del.trim().replace(/[\s\u00a0]*[\n\r\u2028\u2029][\s\u00a0]*/g, "\n")
      : c.del.replace(/[\s\u00a0\ufeff]+/g, " ");
  } else {
    e = el("span", `caret ${c.cls}`);
  }
  e.dataset["h"] = String(c.h);
  notePage(w, c.h);
  return e;
}

/** Places every caret not yet placed whose position is at most `pos`. */
function caretsUpTo(w: Walk, pos: number, parent: Node): void {
  const cs = w.marks.carets;
  while (w.ci < cs.length && cs[w.ci]!.pos <= pos) parent.appendChild(caretEl(w, cs[w.ci++]!));
}

/** Emits `str`, which starts at offset `s` of the side's text, into `parent` with its marks. */
function emit(w: Walk, s: number, str: string, parent: Node): void {
  const ranges = w.marks.ranges;
  const carets = w.marks.carets;
  const end = s + str.length;
  let pos = s;
  w.filled = true;
  while (pos < end) {
    caretsUpTo(w, pos, parent);
    while (w.ri < ranges.length && ranges[w.ri]!.e <= pos) w.ri++;
    const r = ranges[w.ri];
    const nextCaret = w.ci < carets.length ? carets[w.ci]!.pos : Infinity;
    const inMark = r !== undefined && r.s <= pos;
    let stop = inMark ? Math.min(end, r.e, nextCaret) : Math.min(end, r ? r.s : Infinity, nextCaret);
    if (stop <= pos) stop = end;
    const node = document.createTextNode(str.slice(pos - s, stop - s));
    if (inMark) {
      const m = el("mark", `mk ${r.cls}`);
      m.dataset["h"] = String(r.h);
      m.appendChild(node);
      parent.appendChild(m);
      notePage(w, r.h);
    } else {
      parent.appendChild(node);
    }
    w.R.nodeStarts.push(pos);
    w.R.nodes.push(node);
    pos = stop;
  }
}

/** Gives a page the size and margins of section `sec`. */
function pageGeometry(page: HTMLElement, m: DocxModel, sec: number): void {
  const g = sectionPage(m, sec);
  const st = page.style;
  page.dataset["sec"] = String(sec);
  st.width = px(g.w);
  st.minHeight = px(g.h);
  st.padding = `${px(g.top)} ${px(g.right)} ${px(g.bottom)} ${px(g.left)}`;
}

function newPage(w: Walk): void {
  const m = w.R.model;
  const page = el("div", "page docx");
  const st = page.style;
  pageGeometry(page, m, w.sec);
  st.fontFamily = m.defR.font ? fontStack(m.defR.font) : '"Times New Roman", serif';
  if (m.defR.sz) st.fontSize = `${m.defR.sz / 2}pt`;
  const body = el("div", "page-body");
  page.append(body, el("div", "page-no", String(w.R.pages.length + 1)));
  w.R.root.appendChild(page);
  w.R.pages.push(page);
  w.body = body;
  w.filled = false;
}

/** Marks a floating picture or text box for placing on its page, when its position can be resolved. */
function anchorData(box: HTMLElement, a: Anchor | undefined): void {
  if (!a) return;
  box.dataset["float"] = JSON.stringify(a);
  if (a.h && a.v && a.v.rel !== "paragraph" && a.v.rel !== "line") box.dataset["anchor"] = JSON.stringify(a);
}

/** A text box: its blocks in a box of its width, placed later like a floating picture. */
function boxEl(w: Walk, pc: BoxPiece): HTMLElement {
  const box = el("span", "txbx");
  if (pc.w > 0) box.style.width = `${pc.w}pt`;
  if (pc.h > 0) box.style.minHeight = `${pc.h}pt`;
  anchorData(box, pc.anchor);
  renderBlocks(w, pc.blocks, box, false);
  return box;
}

/** A picture; anchored ones are placed on their page later, from `data-anchor`. */
export function picEl(pc: ImgPiece, docId: string, vis: Hunk | undefined, sideIdx: 0 | 1): HTMLElement {
  const box = el("span", "imgw");
  box.style.width = `${pc.w}pt`;
  box.style.height = `${pc.h}pt`;
  if (pc.src) {
    const img = el("img");
    img.draggable = false;
    img.alt = pc.alt || "";
    img.decoding = "async";
    img.src = mediaUrl(docId, pc.src);
    box.appendChild(img);
  } else {
    box.classList.add("img-missing");
  }
  anchorData(box, pc.anchor);
  if (vis) {
    box.classList.add("vis", sideIdx === 1 ? "new" : "old");
    box.dataset["h"] = String(vis.id);
    box.dataset["label"] = tx(sideIdx === 1 ? "Added" : "Deleted");
  }
  return box;
}

/** Whether a paragraph box holds any text of its own (its label aside). */
function hasText(p: HTMLElement): boolean {
  for (let c = p.firstChild; c; c = c.nextSibling) {
    if (c instanceof HTMLElement && c.classList.contains("num")) continue;
    if (c.textContent) return true;
  }
  return false;
}

function renderPara(
  w: Walk,
  b: ParaBlock,
  container: HTMLElement,
  top: boolean,
  noBefore = false,
  noAfter = false,
  joinedBefore = false,
  joinedAfter = false,
): void {
  const defR = w.R.model.defR;
  if (top && b.p.pbb && w.filled) {
    newPage(w);
    container = w.body;
  }
  const first = paraEl(b, false, defR);
  if (noBefore) first.style.paddingTop = "0px";
  let box: HTMLElement = first;
  container.appendChild(box);
  if (b.label != null) {
    const num = el("span", "num");
    const css = runCss(b.labelR ?? b.base, b.base);
    if (css) num.style.cssText = css;
    if (b.suff !== "nothing") num.style.minWidth = b.p.hang ? `${TW(b.p.hang)}px` : "0px";
    // Removed paragraphs put back before a numbered paragraph stand before it, at its
    // indent: inside the label they would push the number onto a line of its own. That
    // holds for those that end at the label's end too (a removal the comparison lines up
    // after an equal label, "3.").
    const cs = w.marks.carets;
    while (w.redline && w.ci < cs.length && cs[w.ci]!.pos <= (b.le ?? b.ls ?? 0) && BREAK.test(cs[w.ci]!.del ?? "")) {
      const d = caretEl(w, cs[w.ci++]!);
      d.style.marginLeft = box.style.marginLeft;
      container.insertBefore(d, box);
    }
    box.appendChild(num);
    emit(w, b.ls ?? 0, b.label, num);
    if (b.suff === "tab" && !b.p.hang) num.appendChild(document.createTextNode("\u2003"));
    else if (b.suff === "tab" || b.suff === "space") num.appendChild(document.createTextNode("\u00a0"));
    caretsUpTo(w, b.le ?? b.ls ?? 0, num);
  }
  let placed = false;
  const boxes: HTMLElement[] = [box];
  const pieces = b.pieces;
  for (let k = 0; k < pieces.length; k++) {
    const pc = pieces[k]!;
    switch (pc.t) {
      case "page":
      case "lrpb": {
        // Where Word last broke the page is no break of the document: pages here are made by
        // height, with the substitutes of the document's fonts, as the web view lays them out.
        if (!top || pc.t === "lrpb") break;
        if (!placed) {
          // A break before any content moves the whole paragraph, unless it is alone already.
          if (w.body.firstChild !== box || box.nextSibling) {
            box.remove();
            newPage(w);
            w.body.appendChild(box);
            if (b.label != null) w.filled = true;
          }
          break;
        }
        if (b.p.jc === "both") box.style.textAlignLast = "justify";
        box.style.paddingBottom = "0px";
        newPage(w);
        box = paraEl(b, true, defR);
        w.body.appendChild(box);
        boxes.push(box);
        break;
      }
      case "tab": {
        caretsUpTo(w, pc.s, box);
        box.appendChild(el("span", "tab", "\u00a0"));
        placed = true;
        break;
      }
      case "br": {
        caretsUpTo(w, pc.s, box);
        box.appendChild(el("br"));
        break;
      }
      case "img": {
        caretsUpTo(w, pc.s, box);
        const vis = w.visHunk.get(pc.vi);
        box.appendChild(picEl(pc, w.docId, vis, w.sideIdx));
        if (vis) notePage(w, vis.id);
        placed = true;
        break;
      }
      case "box": {
        caretsUpTo(w, pc.s, box);
        box.appendChild(boxEl(w, pc));
        placed = true;
        break;
      }
      case "field": {
        const f = el("span", "pgfield", "1");
        f.dataset["field"] = pc.field;
        const css = runCss(pc.r ?? {}, b.base);
        if (css) f.style.cssText = css;
        box.appendChild(f);
        placed = true;
        break;
      }
      case "text": {
        const css = runCss(pc.r ?? {}, b.base);
        let parent: HTMLElement = box;
        if (css || pc.note !== undefined) {
          parent = el("span");
          parent.style.cssText = css;
          if (pc.note !== undefined) parent.dataset["note"] = String(pc.note);
          box.appendChild(parent);
        }
        // Runs that follow on with the same look are drawn as one: a word that Word split
        // into a run per letter would otherwise be as many nodes (and marks) on one line,
        // which the engine lays out and measures at a cost that grows with the line.
        const parts = [pc.text];
        let end = pc.s + pc.text.length;
        while (k + 1 < pieces.length) {
          const next = pieces[k + 1]!;
          if (next.t !== "text" || next.s !== end || runCss(next.r ?? {}, b.base) !== css) break;
          parts.push(next.text);
          end += next.text.length;
          k++;
        }
        emit(w, pc.s, parts.length === 1 ? pc.text : parts.join(""), parent);
        placed = true;
        break;
      }
    }
  }
  for (const bx of boxes) if (!hasText(bx) && !bx.querySelector(".imgw, .caret, del")) bx.appendChild(el("br"));
  if (noAfter) box.style.paddingBottom = "0px";
  const bdr = drawnBorders(b);
  if (bdr) drawBorders(boxes, bdr, joinedBefore, joinedAfter);
}

/** A paragraph's border sides that draw, or null when none does. */
function drawnBorders(b: Block | undefined): ParaBorders | null {
  if (b?.kind !== "p" || !b.p.bdr) return null;
  return Object.values(b.p.bdr).some((s) => s && s.val !== "none") ? b.p.bdr : null;
}

/** Whether two paragraphs share one border box: Word joins neighbours with the same borders and indents. */
function sameBorders(a: Block | undefined, b: Block | undefined): boolean {
  const x = drawnBorders(a);
  const y = drawnBorders(b);
  if (!x || !y || a?.kind !== "p" || b?.kind !== "p") return false;
  return JSON.stringify(x) === JSON.stringify(y) && (a.p.indL ?? 0) === (b.p.indL ?? 0) && (a.p.indR ?? 0) === (b.p.indR ?? 0);
}

const PT = (pt: number): number => TW(pt * 20);

/**
 * Draws a paragraph's borders on its boxes as background lines, so that they sit between its
 * spacing and its text as Word draws them: the spacing before and after stays outside the box,
 * the border's width and distance are added to the paragraph's height and kept out of its text
 * column. A paragraph joined to the one before draws the between line instead of its top, one
 * joined to the one after no bottom; the sides run on through the spacing between them.
 */
function drawBorders(boxes: HTMLElement[], bdr: ParaBorders, joinedBefore: boolean, joinedAfter: boolean): void {
  const colour = (s: ParaBorder): string => (/^#[0-9a-fA-F]{6}$/.test(s.color) ? s.color : "#000");
  const on = (s: ParaBorder | undefined): s is ParaBorder => !!s && s.val !== "none" && s.sz > 0;
  const top = joinedBefore ? bdr.between : bdr.top;
  for (const [i, box] of boxes.entries()) {
    const st = box.style;
    const first = i === 0;
    const last = i === boxes.length - 1;
    const padT = parseFloat(st.paddingTop) || 0;
    const padB = parseFloat(st.paddingBottom) || 0;
    const layers: string[] = [];
    const add = (s: ParaBorder, pos: string, size: string): void => {
      const c = colour(s);
      layers.push(`linear-gradient(${c}, ${c}) ${pos} / ${size} no-repeat`);
    };
    // The sides start below the spacing before of the box's first paragraph and end above the last's spacing after.
    const from = first && !joinedBefore ? padT : 0;
    const to = last && !joinedAfter ? padB : 0;
    const height = `calc(100% - ${from + to}px)`;
    if (first && on(top)) {
      add(top, `left 0px top ${padT}px`, `100% ${PT(top.sz)}px`);
      st.paddingTop = `${padT + PT(top.sz + top.space)}px`;
    }
    if (last && !joinedAfter && on(bdr.bottom)) {
      const s = bdr.bottom;
      add(s, `left 0px bottom ${padB}px`, `100% ${PT(s.sz)}px`);
      st.paddingBottom = `${padB + PT(s.sz + s.space)}px`;
    }
    if (on(bdr.left)) {
      const s = bdr.left;
      const out = PT(s.sz + s.space);
      st.marginLeft = `${(parseFloat(st.marginLeft) || 0) - out}px`;
      st.paddingLeft = `${out}px`;
      add(s, `left 0px top ${from}px`, `${PT(s.sz)}px ${height}`);
    }
    if (on(bdr.right)) {
      const s = bdr.right;
      const out = PT(s.sz + s.space);
      st.marginRight = `${(parseFloat(st.marginRight) || 0) - out}px`;
      st.paddingRight = `${out}px`;
      add(s, `right 0px top ${from}px`, `${PT(s.sz)}px ${height}`);
    }
    if (!layers.length) continue;
    box.classList.add("bdr");
    st.background = [...layers, st.background || "none"].join(", ");
  }
}

/** Contextual spacing: no space between two paragraphs of one style where the paragraph asks for none. */
function sameStyle(a: Block | undefined, b: Block | undefined): boolean {
  return a?.kind === "p" && b?.kind === "p" && a.p.style !== undefined && a.p.style === b.p.style;
}

function renderBlocks(w: Walk, bs: Block[], container: HTMLElement | null, top: boolean): void {
  for (const [i, b] of bs.entries()) {
    if (b.kind === "p") {
      const noBefore = !!b.p.ctx && sameStyle(bs[i - 1], b);
      const noAfter = !!b.p.ctx && sameStyle(b, bs[i + 1]);
      renderPara(w, b, top ? w.body : container!, top, noBefore, noAfter, sameBorders(bs[i - 1], b), sameBorders(b, bs[i + 1]));
      continue;
    }
    const table = el("table");
    const tbody = el("tbody");
    // The grid's widths, when the file gives them: the columns as Word lays them out.
    const grid = b.grid?.filter((g) => g > 0) ?? [];
    if (grid.length === (b.grid?.length ?? 0) && grid.length) {
      const cols = el("colgroup");
      for (const g of grid) {
        const col = el("col");
        col.style.width = px(g);
        cols.appendChild(col);
      }
      table.appendChild(cols);
      table.style.tableLayout = "fixed";
      table.style.width = px(grid.reduce((x, y) => x + y, 0));
      table.style.maxWidth = "100%";
    }
    table.appendChild(tbody);
    const tb = b.borders ?? {};
    const line = (pt: number | undefined): string => (pt ? `${Math.max(pt, 0.5)}pt solid #111` : "none");
    b.rows.forEach((row, ri) => {
      const tr = el("tr");
      row.forEach((c, ci) => {
        const td = el("td");
        if (c.span > 1) td.colSpan = c.span;
        const own = c.borders ?? {};
        const st = td.style;
        st.borderTop = line(own.top ?? (ri === 0 ? tb.top : tb.insideH));
        st.borderBottom = line(own.bottom ?? (ri === b.rows.length - 1 ? tb.bottom : tb.insideH));
        st.borderLeft = line(own.left ?? (ci === 0 ? tb.left : tb.insideV));
        st.borderRight = line(own.right ?? (ci === row.length - 1 ? tb.right : tb.insideV));
        // No rule inside a vertically merged cell: hidden wins over the cell above.
        if (c.cont) st.borderTopStyle = "hidden";
        if (c.shd) st.background = c.shd;
        renderBlocks(w, c.blocks, td, false);
        tr.appendChild(td);
      });
      tbody.appendChild(tr);
    });
    (top ? w.body : container!).appendChild(table);
    w.filled = true;
  }
}

/** The deepest last block element of a container: where leftover carets go. */
function lastBlock(c: Element): Element | null {
  let e = c.lastElementChild;
  while (e && e.tagName === "TABLE") {
    const cell = e.querySelector("tr:last-child > td:last-child");
    const inner: Element | null = cell ? (cell.lastElementChild ?? cell) : null;
    if (!inner || inner === e) break;
    e = inner;
  }
  return e;
}

/**
 * Builds the pages of a Word side as detached elements. `marks` are the side's marks; the
 * other arguments say which side it is and where its pictures are served from.
 */
export function buildDocx(model: DocxModel, marks: Marks, hunks: Hunk[], sideIdx: 0 | 1, docId: string, redline: boolean): DocxRecord {
  const g = sectionPage(model, 0);
  const R: DocxRecord = {
    kind: "docx",
    root: el("div", "pages"),
    pages: [],
    hunkPage: new Map(),
    pageW: TW(g.w),
    zoom: 1,
    nodes: [],
    nodeStarts: [],
    contentH: TW(g.h - g.top - g.bottom),
    paginate: model.hints === 0,
    head: null,
    foot: null,
    heads: [],
    foots: [],
    notes: [],
    model,
  };
  const visHunk = new Map<number, Hunk>();
  for (const h of hunks) if (h.vis && h.vis.side === sideIdx && h.vis.vi !== undefined) visHunk.set(h.vis.vi, h);
  const w: Walk = { R, marks, ri: 0, ci: 0, body: R.root, filled: false, sideIdx, docId, redline, visHunk, sec: 0 };
  newPage(w);
  // The text's order: every header part, the body section by section, every footer part, the notes.
  const parts = (blocks: Block[], ranges: [number, number][] | undefined, cls: string): HTMLElement[] =>
    (ranges ?? (blocks.length ? [[0, blocks.length] as [number, number]] : [])).map(([s, e]) => {
      const part = el("div", cls);
      renderBlocks(w, blocks.slice(s, e), part, false);
      return part;
    });
  R.heads = parts(model.head, model.heads, "page-head");
  w.filled = false;
  const sections = model.sections?.length ? model.sections : [{ start: 0, type: "nextPage" }];
  sections.forEach((sec, k) => {
    const end = k + 1 < sections.length ? sections[k + 1]!.start : model.blocks.length;
    if (k > 0) {
      w.sec = k;
      if (!w.filled) pageGeometry(R.pages[R.pages.length - 1]!, model, k);
      else if (sec.type !== "continuous") newPage(w);
    }
    renderBlocks(w, model.blocks.slice(sec.start, end), null, true);
  });
  R.foots = parts(model.foot, model.foots, "page-foot");
  R.notes = (model.notes ?? []).map((n) => {
    const note = el("div", n.end ? "wnote end" : "wnote");
    renderBlocks(w, n.blocks, note, false);
    return note;
  });
  R.head = R.heads[0] ?? null;
  R.foot = R.foots[0] ?? null;
  if (w.ci < marks.carets.length) {
    const lastBody = R.pages.length ? lastBlock(R.pages[R.pages.length - 1]!.querySelector(".page-body")!) : null;
    const lastNote = R.notes.length ? lastBlock(R.notes[R.notes.length - 1]!) : null;
    const lastFoot = R.foots.length ? lastBlock(R.foots[R.foots.length - 1]!) : null;
    caretsUpTo(w, Infinity, lastNote || lastFoot || lastBody || w.body);
  }
  return R;
}

/** Faces already added to the document, by address: each document's fonts load once. */
const loadedFonts = new Map<string, Promise<void>>();

/**
 * Loads the fonts the Word file of side `sideIdx` embeds as faces of their own family names,
 * so that its pages draw in them; a face that fails to load is left out (the stand-ins draw).
 * Resolves at once when there are none.
 */
export function loadDocxFonts(sideIdx: 0 | 1): Promise<void> | null {
  const side = S.sides[sideIdx];
  const model = side?.model;
  if (!side || !model || model.kind !== "docx" || !model.fonts?.length || typeof FontFace === "undefined") return null;
  return Promise.all(
    model.fonts.map((f) => {
      const url = mediaUrl(side.id, f.src);
      let p = loadedFonts.get(url);
      if (!p) {
        const face = new FontFace(f.family, `url("${url}")`, { weight: f.b ? "700" : "400", style: f.i ? "italic" : "normal" });
        p = face.load().then(
          (loaded) => {
            document.fonts.add(loaded);
          },
          () => undefined,
        );
        loadedFonts.set(url, p);
      }
      return p;
    }),
  ).then(() => undefined);
}

/** The pages of side `sideIdx` of the comparison on screen; `redline` puts removed words back. */
export function renderDocx(sideIdx: 0 | 1, redline = false): DocxRecord {
  const side = S.sides[sideIdx];
  const model = side?.model;
  if (!side || !model || model.kind !== "docx") throw new Error(`renderDocx: side ${sideIdx} is not a Word side`);
  return buildDocx(model, sideMarks(sideIdx, redline), S.hunks, sideIdx, side.id, redline);
}

/** Which header and footer part each page shows: its section's, -1 for none. */
function pageParts(R: DocxRecord, page: HTMLElement): { head: number; foot: number; g: PageGeom } {
  const m = R.model;
  const k = pageSection(page);
  const sec = m.sections?.[k];
  const head = sec ? sec.head : R.heads.length ? 0 : -1;
  const foot = sec ? sec.foot : R.foots.length ? 0 : -1;
  return { head, foot, g: sectionPage(m, k) };
}

/** Puts a header or footer part at its place on a page, in the page's margins. */
function placePart(part: HTMLElement, page: HTMLElement, g: PageGeom, head: boolean): void {
  part.style.left = px(g.left);
  part.style.right = px(g.right);
  if (head) part.style.top = px(g.header);
  else part.style.bottom = px(g.footer);
  page.appendChild(part);
}

/** The container of the footnotes at the foot of a page's text, made when first asked for. */
function notesBox(page: HTMLElement): HTMLElement {
  let box = page.querySelector<HTMLElement>(":scope > .page-notes");
  if (!box) {
    box = el("div", "page-notes");
    page.querySelector(":scope > .page-body")!.after(box);
  }
  return box;
}

/** The block of a page body that holds `e`, or null when `e` is not in that body. */
function blockOf(e: Element, body: Element): Element | null {
  let x: Element | null = e;
  while (x && x.parentElement !== body) x = x.parentElement;
  return x;
}

/** Word's default tab stops: every half inch. */
const DEFAULT_TAB = TW(720);

/**
 * Tabs to their stops: each tab is as wide as the way from where it stands to the next stop
 * of its paragraph (or the next default stop), less the text it aligns there on a right or
 * centred stop, and drawn with the stop's leader. All positions are read first, in one
 * layout; a tab's new width moves the tabs after it on its line, which the reading accounts
 * for; then every width is written.
 */
function layoutTabs(R: DocxRecord): void {
  const writes: [HTMLElement, number, string][] = [];
  const range = document.createRange();
  const seen = new Set<Element>();
  const paras: HTMLElement[] = [];
  for (const root of [R.root, ...R.heads, ...R.foots, ...R.notes])
    for (const t of root.querySelectorAll<HTMLElement>(".tab")) {
      const p = t.closest<HTMLElement>("p");
      if (p && !seen.has(p)) {
        seen.add(p);
        paras.push(p);
      }
    }
  for (const p of paras) {
    const tabs = Array.from(p.querySelectorAll<HTMLElement>(".tab")).filter((t) => t.closest("p") === p);
    let stops: TabStop[] = [];
    try {
      stops = p.dataset["tabs"] ? (JSON.parse(p.dataset["tabs"]) as TabStop[]) : [];
    } catch {
      stops = [];
    }
    const pr = p.getBoundingClientRect();
    const scale = p.offsetWidth > 0 && pr.width > 0 ? pr.width / p.offsetWidth : 1;
    // The text column's left edge: the paragraph's box less its left indent.
    const col = pr.left / scale - (parseFloat(p.style.marginLeft) || 0);
    let lineTop = NaN;
    let shift = 0;
    tabs.forEach((t, k) => {
      const r = t.getBoundingClientRect();
      if (Math.abs(r.top / scale - lineTop) > 2) {
        lineTop = r.top / scale;
        shift = 0;
      }
      const x = r.left / scale - col + shift;
      const old = r.width / scale;
      const stop = stops.find((s) => s.val !== "bar" && TW(s.pos) > x + 0.5);
      let to = stop ? TW(stop.pos) : (Math.floor(x / DEFAULT_TAB) + 1) * DEFAULT_TAB;
      if (stop && (stop.val === "right" || stop.val === "center" || stop.val === "decimal")) {
        // The text from the tab to the next one (or the paragraph's end) ends at, or centres on, the stop.
        range.setStartAfter(t);
        const next = tabs[k + 1];
        if (next) range.setEndBefore(next);
        else range.setEnd(p, p.childNodes.length);
        const seg = Math.min(range.getBoundingClientRect().width / scale, p.offsetWidth);
        to -= stop.val === "center" ? seg / 2 : seg;
      }
      const width = Math.max(to - x, 2);
      shift += width - old;
      writes.push([t, width, stop && stop.leader !== "none" ? stop.leader : ""]);
    });
  }
  for (const [t, width, leader] of writes) {
    t.style.width = `${width}px`;
    if (leader) t.classList.add(`ld-${leader}`);
  }
}

/** Where a page ends inside a block: before a line (a text position) or before a table row. */
type InnerAt = { kind: "line"; node: Node; offset: number } | { kind: "row"; row: HTMLTableRowElement };

/** A page's start: a block, or the part of a block after `inner`. */
interface Cut {
  el: HTMLElement;
  inner: InnerAt | null;
}

/** Turns client rectangles into px within `body` at zoom 1, whatever scale the pane draws at. */
function measureIn(body: HTMLElement): { top: number; scale: number } {
  const r = body.getBoundingClientRect();
  const scale = body.offsetHeight > 0 && r.height > 0 ? r.height / body.offsetHeight : 1;
  return { top: r.top, scale };
}

/** The fewest lines a paragraph keeps on either side of a page break when it can (Word's widow control). */
const KEEP_LINES = 2;

/**
 * The last place inside `blk` where a page whose text ends at `limit` (px in the body) can
 * break it: before a line of a paragraph or before a row of a table, with at least one line or
 * row above it on the page; null when there is none. `y` is where the rest starts.
 */
/** The lines of a paragraph as innerBreak reads them from the boxes of its text. */
type ParaLine = { top: number; bottom: number; node: Text; rectTop: number };

function innerBreak(
  blk: HTMLElement,
  from: number,
  limit: number,
  geo: { top: number; scale: number },
  linesOf: Map<HTMLElement, ParaLine[]>,
): { at: InnerAt; y: number } | null {
  const y = (client: number): number => (client - geo.top) / geo.scale;
  if (blk.tagName === "TABLE") {
    const rows = Array.from(blk.querySelectorAll<HTMLTableRowElement>(":scope > tbody > tr"));
    let best: { at: InnerAt; y: number } | null = null;
    for (let k = 1; k < rows.length; k++) {
      const r = rows[k]!.getBoundingClientRect();
      const top = y(r.top);
      if (top <= from + 1) continue;
      if (top > limit + 1) break;
      best = { at: { kind: "row", row: rows[k]! }, y: top };
    }
    return best;
  }
  if (blk.tagName !== "P") return null;
  // The paragraph's lines, from the boxes of its text: read once per layout, since a
  // paragraph that runs over many pages is asked about once for each of them (reading them
  // each time made a long paragraph cost the square of its length).
  const range = document.createRange();
  let lines = linesOf.get(blk);
  if (!lines) {
    lines = [];
    const walker = document.createTreeWalker(blk, NodeFilter.SHOW_TEXT);
    for (let t = walker.nextNode() as Text | null; t; t = walker.nextNode() as Text | null) {
      if (!t.data.length || t.parentElement?.closest(".txbx, .num")) continue;
      range.selectNodeContents(t);
      for (const r of range.getClientRects()) {
        if (r.height <= 0) continue;
        const top = y(r.top);
        const bottom = y(r.bottom);
        const last = lines[lines.length - 1];
        if (last && top < last.bottom - 1) last.bottom = Math.max(last.bottom, bottom);
        else lines.push({ top, bottom, node: t, rectTop: r.top });
      }
    }
    linesOf.set(blk, lines);
  }
  // The first line that does not fit, keeping lines on both sides where the paragraph allows.
  let first = lines.findIndex((l) => l.bottom > limit + 1);
  if (first < 0) return null;
  if (lines.length >= 2 * KEEP_LINES) first = Math.min(first, lines.length - KEEP_LINES);
  if (first < KEEP_LINES && lines.length >= 2 * KEEP_LINES) first = 0;
  if (first <= 0 || lines[first]!.top <= from + 1) return null;
  const line = lines[first]!;
  // The first character of that line in its text node (the line may begin inside the node).
  const t = line.node;
  range.setStart(t, 0);
  range.setEnd(t, Math.min(1, t.length));
  if (range.getBoundingClientRect().top >= line.rectTop - 1) return { at: { kind: "line", node: t, offset: 0 }, y: line.top };
  let lo = 0;
  let hi = t.length;
  while (lo + 1 < hi) {
    const mid = (lo + hi) >> 1;
    range.setStart(t, mid);
    range.setEnd(t, mid + 1);
    if (range.getBoundingClientRect().top >= line.rectTop - 1) hi = mid;
    else lo = mid;
  }
  return { at: { kind: "line", node: t, offset: hi }, y: line.top };
}

/** Moves the rows from `row` on into a copy of its table placed right after it; returns the copy. */
function splitTable(row: HTMLTableRowElement): HTMLElement | null {
  const tbody = row.parentElement;
  const table = tbody?.parentElement;
  if (!tbody || !table) return null;
  const t2 = table.cloneNode(false) as HTMLElement;
  const b2 = tbody.cloneNode(false) as HTMLElement;
  // The same columns, so that the rows keep the heights they were measured at.
  const cols = table.querySelector(":scope > colgroup");
  if (cols) t2.appendChild(cols.cloneNode(true));
  t2.appendChild(b2);
  for (let r: Element | null = row; r; ) {
    const next: Element | null = r.nextElementSibling;
    b2.appendChild(r);
    r = next;
  }
  table.after(t2);
  return t2;
}

/**
 * Breaks paragraph `p` before text position `at`: what follows moves into a copy of the
 * paragraph (its run and mark elements copied as they are split) placed right after it, which
 * is returned. A text node cut in two puts its second half into the side's node index.
 */
function splitPara(R: DocxRecord, p: HTMLElement, at: { node: Node; offset: number }, tails: Map<Node, { at: number; tail: Text }[]>): HTMLElement | null {
  let node: Node = at.node;
  let offset = at.offset;
  // A node already cut by an earlier page break of this paragraph: find the half that holds the offset.
  for (const cut of (tails.get(at.node) ?? []).slice().reverse()) {
    if (offset >= cut.at) {
      node = cut.tail;
      offset -= cut.at;
      break;
    }
  }
  if (!p.contains(node)) {
    const holder = (node as ChildNode).parentElement?.closest("p");
    if (!holder) return null;
    p = holder as HTMLElement;
  }
  let first: Node = node;
  if (node instanceof Text && offset > 0 && offset < node.length) {
    const tail = node.splitText(offset);
    const k = R.nodes.indexOf(node);
    if (k >= 0) {
      R.nodes.splice(k + 1, 0, tail);
      R.nodeStarts.splice(k + 1, 0, R.nodeStarts[k]! + offset);
    }
    const list = tails.get(at.node) ?? [];
    list.push({ at: at.offset, tail });
    tails.set(at.node, list);
    first = tail;
  } else if (node instanceof Text && offset >= node.length) {
    return null;
  }
  const rest = p.cloneNode(false) as HTMLElement;
  rest.style.textIndent = "0px";
  rest.style.paddingTop = "0px";
  // Bottom up: at each level the node and its later siblings move into a copy of their parent,
  // which then leads the later siblings of that parent one level up. A run or mark left empty
  // goes, so that no change keeps a mark on the page before.
  let carry: Node | null = null;
  let from: Node | null = first;
  let level: Node | null = first.parentNode;
  while (level) {
    const copy: Node = level === p ? rest : (level as Element).cloneNode(false);
    if (carry) copy.appendChild(carry);
    for (let n: Node | null = from; n; ) {
      const next: Node | null = n.nextSibling;
      copy.appendChild(n);
      n = next;
    }
    if (level === p) break;
    carry = copy;
    from = level.nextSibling;
    const up: Node | null = level.parentNode;
    if (!level.hasChildNodes()) (level as ChildNode).remove();
    level = up;
  }
  if (p.style.textAlign === "justify") p.style.textAlignLast = "justify";
  p.style.paddingBottom = "0px";
  p.after(rest);
  return rest;
}

/**
 * Splits pages that run past the page height. `R.root` must be in the document and laid
 * out at zoom 1. Nodes are moved, never recreated.
 *
 * The header and footer parts go onto the first page that shows them and the footnotes onto
 * the page of their reference, so that one layout pass reads every height: a header taller
 * than its margin pushes the text down and a footer up, as in Word, and the footnotes of the
 * blocks on a page take their room from its text. Every block's place is read in that one
 * pass and the cuts are worked out from those numbers: a block moved to a new page of the
 * same width keeps its height, so its offset there is its old one less the offset of the
 * first block moved with it. Moving blocks and measuring again page after page would lay
 * the whole column out once per cut.
 */
export function paginateByHeight(R: DocxRecord): void {
  const m = R.model;
  // Floating pictures and boxes take no room in the text flow: out of it before anything is
  // measured (they are placed on their pages once the pages are final).
  // In a header or footer even one whose place is not known floats (Word never lets them push
  // the text): it stays where it is anchored, out of the flow.
  for (const parts of [R.heads, R.foots, R.notes])
    for (const part of parts) for (const pic of part.querySelectorAll<HTMLElement>("[data-float]")) pic.classList.add("anchored");
  for (const pic of R.root.querySelectorAll<HTMLElement>("[data-anchor]")) pic.classList.add("anchored");
  // A float placed from its paragraph: at its offsets from the paragraph's top and the margin.
  for (const pic of R.root.querySelectorAll<HTMLElement>(".page-body [data-float]:not([data-anchor])")) {
    const page = pic.closest<HTMLElement>(".page");
    if (page) floatInPara(pic, pageParts(R, page).g);
  }
  // Writes first: every part and note where it will first be measured.
  const headAt = new Map<number, HTMLElement>();
  const footAt = new Map<number, HTMLElement>();
  for (const page of R.pages) {
    const { head, foot, g } = pageParts(R, page);
    if (head >= 0 && R.heads[head] && !headAt.has(head)) {
      headAt.set(head, page);
      placePart(R.heads[head]!, page, g, true);
    }
    if (foot >= 0 && R.foots[foot] && !footAt.has(foot)) {
      footAt.set(foot, page);
      placePart(R.foots[foot]!, page, g, false);
    }
  }
  const noteOf = new Map<number, HTMLElement>();
  for (const ref of R.root.querySelectorAll<HTMLElement>(".page-body [data-note]")) {
    const k = Number(ref.dataset["note"]);
    const note = R.notes[k];
    if (!note || noteOf.has(k)) continue;
    noteOf.set(k, ref);
    const page = ref.closest<HTMLElement>(".page");
    if (page && !m.notes?.[k]?.end) notesBox(page).appendChild(note);
  }
  layoutTabs(R);
  // One read of everything.
  const headH = new Map<number, number>();
  const footH = new Map<number, number>();
  for (const [k] of headAt) headH.set(k, R.heads[k]!.offsetHeight);
  for (const [k] of footAt) footH.set(k, R.foots[k]!.offsetHeight);
  const noteH = new Map<Element, number>();
  const sepH = 12;
  for (const [k, ref] of noteOf) {
    const note = R.notes[k]!;
    if (!note.isConnected || m.notes?.[k]?.end) continue;
    const body = ref.closest(".page-body");
    const blk = body ? blockOf(ref, body) : null;
    if (blk) noteH.set(blk, (noteH.get(blk) ?? 0) + note.offsetHeight);
  }
  // The text's room on each page, once the header, the footer and the margins are served.
  const room = (page: HTMLElement): { h: number; top: number; bottom: number } => {
    const { head, foot, g } = pageParts(R, page);
    const top = Math.max(TW(g.top), head >= 0 ? TW(g.header) + (headH.get(head) ?? 0) : 0);
    const bottom = Math.max(TW(g.bottom), foot >= 0 ? TW(g.footer) + (footH.get(foot) ?? 0) : 0);
    return { h: TW(g.h) - top - bottom, top, bottom };
  };
  const plans: { page: HTMLElement; body: HTMLElement; cuts: Cut[] }[] = [];
  let looked = 0;
  for (const page of R.pages) {
    const body = page.querySelector<HTMLElement>(":scope > .page-body");
    if (!body) continue;
    const { h: contentH } = room(page);
    const kids = Array.from(body.children) as HTMLElement[];
    const tops = kids.map((c) => c.offsetTop);
    const bottoms = kids.map((c, k) => tops[k]! + c.offsetHeight);
    // Footnote room taken by the blocks up to each one.
    const notesTo: number[] = [];
    kids.forEach((c, k) => notesTo.push((k ? notesTo[k - 1]! : 0) + (noteH.get(c) ?? 0)));
    const notesIn = (from: number, to: number): number => {
      const n = notesTo[to]! - (from ? notesTo[from - 1]! : 0);
      return n ? n + sepH : 0;
    };
    const cuts: Cut[] = [];
    // The page being filled starts at block `start`, `base` px into the body (inside that
    // block when a page ended in it).
    let start = 0;
    let base = 0;
    const geo = measureIn(body);
    const linesOf = new Map<HTMLElement, ParaLine[]>();
    // The page and each page cut from it count towards the bound, as the pages they become.
    while (start < kids.length && looked < MAX_PAGINATED_PAGES) {
      looked++;
      if (bottoms[kids.length - 1]! - base + notesIn(start, kids.length - 1) <= contentH + 1) break;
      let over = -1;
      for (let k = start; k < kids.length; k++) {
        if (bottoms[k]! - base + notesIn(start, k) > contentH + 1) {
          over = k;
          break;
        }
      }
      if (over < 0) break;
      // Where this page's text must end, and whether the block there breaks between lines or rows.
      const limit = base + contentH - notesIn(start, over);
      const inner = over >= start ? innerBreak(kids[over]!, Math.max(base, tops[over]!), limit, geo, linesOf) : null;
      if (inner) {
        cuts.push({ el: kids[over]!, inner: inner.at });
        start = over;
        base = inner.y;
        continue;
      }
      const cut = over > start ? over : start + 1;
      if (cut >= kids.length) break;
      cuts.push({ el: kids[cut]!, inner: null });
      start = cut;
      base = tops[cut]!;
    }
    if (cuts.length) plans.push({ page, body, cuts });
    if (looked >= MAX_PAGINATED_PAGES) break;
  }
  // Writes: blocks broken where a page ends, then moved onto pages of their own.
  for (const { page, body, cuts } of plans) {
    const starts = new Set<Element>();
    const tails = new Map<Node, { at: number; tail: Text }[]>();
    // Last cut first: each break of a paragraph (or table) that runs over many pages then
    // moves only what lies between it and the next break, not everything after it again.
    for (const c of cuts.slice().reverse()) {
      if (!c.inner) {
        starts.add(c.el);
        continue;
      }
      const rest = c.inner.kind === "row" ? splitTable(c.inner.row) : splitPara(R, c.el, c.inner, tails);
      if (rest) starts.add(rest);
    }
    const kids = Array.from(body.children);
    let after: HTMLElement = page;
    let at = R.pages.indexOf(page);
    let nb: HTMLElement | null = null;
    for (const kid of kids) {
      if (starts.has(kid)) {
        const next = page.cloneNode(false) as HTMLElement;
        nb = el("div", "page-body");
        next.append(nb, el("div", "page-no"));
        after.after(next);
        after = next;
        R.pages.splice(++at, 0, next);
      }
      if (nb) nb.appendChild(kid);
    }
  }
  // Each page's text starts below its header and ends above its footer.
  for (const page of R.pages) {
    const { top, bottom } = room(page);
    page.style.paddingTop = `${top}px`;
    page.style.paddingBottom = `${bottom}px`;
  }
  R.pages.forEach((p, k) => {
    const no = p.querySelector(":scope > .page-no");
    if (no) no.textContent = String(k + 1);
  });
}

/** A copy that shows the same tints but is no change: no `data-h`, no `vis`. */
function quietCopy(e: HTMLElement): HTMLElement {
  const c = e.cloneNode(true) as HTMLElement;
  for (const x of c.querySelectorAll<HTMLElement>("[data-h]")) {
    delete x.dataset["h"];
    x.classList.remove("vis");
  }
  return c;
}

/** An anchor's offset in points, in a frame `size` points long. */
function offsetIn(p: AnchorPos | undefined, size: number): number {
  return p?.pct !== undefined && Number.isFinite(p.pct) ? p.pct * size : (p?.off ?? 0);
}

/** A floating picture or box whose height is given from its paragraph: out of the flow, at its offsets there. */
function floatInPara(pic: HTMLElement, g: PageGeom): void {
  let a: Anchor;
  try {
    a = JSON.parse(pic.dataset["float"] ?? "") as Anchor;
  } catch {
    return;
  }
  const p = pic.closest("p");
  if (!p) return;
  p.style.position = "relative";
  pic.classList.add("anchored");
  pic.style.top = `${offsetIn(a.v, a.v?.rel === "page" ? g.h / 20 : (g.h - g.top - g.bottom) / 20)}pt`;
  if (a.h?.align === "right") pic.style.right = "0";
  else if (a.h?.align === "center") pic.style.left = `calc(50% - ${(parseFloat(pic.style.width) || 0) / 2}pt)`;
  else {
    const page = a.h?.rel === "page";
    pic.style.left = `${offsetIn(a.h, page ? g.w / 20 : (g.w - g.left - g.right) / 20) - (page ? g.left / 20 : 0)}pt`;
  }
}

/** Places an anchored picture or text box on its page, in points from the page's top left corner. */
function placeAnchored(pic: HTMLElement, a: Anchor, g: PageGeom): void {
  const pw = g.w / 20;
  const ph = g.h / 20;
  const iw = parseFloat(pic.style.width) || 0;
  const ih = parseFloat(pic.style.height || pic.style.minHeight) || 0;
  const hb = a.h?.rel === "page" ? [0, pw] : [g.left / 20, pw - g.right / 20];
  const vb = a.v?.rel === "page" ? [0, ph] : [g.top / 20, ph - g.bottom / 20];
  const x =
    a.h?.align === "center"
      ? (hb[0]! + hb[1]! - iw) / 2
      : a.h?.align === "right"
        ? hb[1]! - iw
        : hb[0]! + offsetIn(a.h, hb[1]! - hb[0]!);
  const y =
    a.v?.align === "center"
      ? (vb[0]! + vb[1]! - ih) / 2
      : a.v?.align === "bottom"
        ? vb[1]! - ih
        : vb[0]! + offsetIn(a.v, vb[1]! - vb[0]!);
  pic.classList.add("anchored");
  if (a.behind) pic.classList.add("behind");
  pic.style.left = `${x}pt`;
  pic.style.top = `${y}pt`;
}

/**
 * Headers and footers on every page, footnotes at the foot of the page of their reference and
 * endnotes after the text, anchored pictures and boxes placed, page numbers filled in. Each
 * header part's own element (with its changes) stays on the first page that shows it, each
 * footer part's on the last; the other pages get quiet copies.
 */
export function finishDocxPages(R: DocxRecord): void {
  const m = R.model;
  const n = R.pages.length;
  const show = R.pages.map((page) => pageParts(R, page));
  const firstWith = (k: number, head: boolean): number => show.findIndex((s) => (head ? s.head : s.foot) === k);
  const lastWith = (k: number): number => {
    for (let i = n - 1; i >= 0; i--) if (show[i]!.foot === k) return i;
    return -1;
  };
  // Copies first: anchored pictures leave the parts below.
  const headCopy = R.heads.map((h) => quietCopy(h));
  const footCopy = R.foots.map((f) => quietCopy(f));
  const headHome = R.heads.map((_, k) => firstWith(k, true));
  const footHome = R.foots.map((_, k) => lastWith(k));
  R.pages.forEach((page, i) => {
    const { head, foot, g } = show[i]!;
    if (head >= 0 && R.heads[head]) {
      const h = i === headHome[head] ? R.heads[head]! : (headCopy[head]!.cloneNode(true) as HTMLElement);
      placePart(h, page, g, true);
    }
    if (foot >= 0 && R.foots[foot]) {
      const f = i === footHome[foot] ? R.foots[foot]! : (footCopy[foot]!.cloneNode(true) as HTMLElement);
      placePart(f, page, g, false);
    }
  });
  // A part no page shows (its section shares a page with another) still holds its text.
  const last = R.pages[n - 1];
  if (last) {
    R.heads.forEach((h, k) => {
      if (headHome[k]! < 0) placePart(h, last, show[n - 1]!.g, true);
    });
    R.foots.forEach((f, k) => {
      if (footHome[k]! < 0) placePart(f, last, show[n - 1]!.g, false);
    });
  }
  // Notes: footnotes below the text of their reference's page, endnotes after the text.
  const refs = new Map<number, HTMLElement>();
  for (const ref of R.root.querySelectorAll<HTMLElement>(".page-body [data-note]")) {
    const k = Number(ref.dataset["note"]);
    if (!refs.has(k)) refs.set(k, ref);
  }
  let endBox: HTMLElement | null = null;
  R.notes.forEach((note, k) => {
    const ref = refs.get(k);
    const page = ref?.closest<HTMLElement>(".page") ?? last;
    if (!page) return;
    if (m.notes?.[k]?.end) {
      if (!endBox) {
        endBox = el("div", "page-endnotes");
        last!.querySelector(":scope > .page-body")!.appendChild(endBox);
      }
      endBox.appendChild(note);
    } else {
      notesBox(page).appendChild(note);
    }
  });
  for (const box of R.root.querySelectorAll(".page-notes")) if (!box.firstChild) box.remove();
  R.pages.forEach((page, i) => {
    const g = show[i]!.g;
    for (const pic of page.querySelectorAll<HTMLElement>("[data-anchor]")) {
      let a: Anchor;
      try {
        a = JSON.parse(pic.dataset["anchor"] ?? "") as Anchor;
      } catch {
        continue;
      }
      // Where it was anchored, once it stands on the page itself.
      pic.dataset["part"] = pic.closest(".page-head") ? "head" : pic.closest(".page-foot") ? "foot" : "body";
      placeAnchored(pic, a, g);
      page.appendChild(pic);
    }
    for (const f of page.querySelectorAll<HTMLElement>(".pgfield")) {
      f.textContent = String(f.dataset["field"] === "NUMPAGES" ? n : i + 1);
    }
  });
  R.hunkPage = new Map();
  R.pages.forEach((page, i) => {
    for (const e of page.querySelectorAll<HTMLElement>("[data-h]")) {
      const h = Number(e.dataset["h"]);
      if (!R.hunkPage.has(h)) R.hunkPage.set(h, i + 1);
    }
  });
}
