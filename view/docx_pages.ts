// A Word side drawn as a column of pages, in the web view's own text flow at the document's
// page size, margins and fonts.
//
// The side's text is walked strictly in offset order (header, body, footer; tables cell by
// cell), the order in which the model's linear text was built, with one forward-only cursor
// into the marks' ranges and one into their carets; so a mark never spans two pieces and
// the cost is linear. Every text node made from the side's text is indexed with its start
// offset, which is how the view frame finds a token on screen. Pages break where the file
// records a break; `paginateByHeight` then splits pages that grew far too tall by moving
// nodes (never recreating them, so the index stays valid), and `finishDocxPages` puts the
// header and footer, anchored pictures and page numbers on the final pages.

import { mediaUrl } from "../flow/client";
import { S, type RenderRecord } from "../flow/state";
import type { Anchor, Block, DocxModel, Hunk, ImgPiece, ParaBlock, RPr } from "../flow/types";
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
  /** True when the file has no saved page breaks: pages are then split by height alone. */
  paginate: boolean;
  head: HTMLElement | null;
  foot: HTMLElement | null;
  model: DocxModel;
}

/** Pages looked at by pagination; a longer document keeps its last page long. */
const MAX_PAGINATED_PAGES = 2000;
/** How far a page may run past its text height before it is split, with and without saved breaks. */
const SPLIT_NO_HINTS = 1.12;
const SPLIT_WITH_HINTS = 1.5;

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

/** A font name and the fallback family that looks most like it. */
export function fontStack(name: string): string {
  if (/mono|courier/i.test(name)) return `${cssName(name)}, monospace`;
  if (/arial|helvetica|calibri|aptos|verdana|segoe|sans/i.test(name)) return `${cssName(name)}, Arial, sans-serif`;
  return `${cssName(name)}, "Times New Roman", serif`;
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

function newPage(w: Walk): void {
  const m = w.R.model;
  const g = m.page;
  const page = el("div", "page docx");
  const st = page.style;
  st.width = px(g.w);
  st.minHeight = px(g.h);
  st.padding = `${px(g.top)} ${px(g.right)} ${px(g.bottom)} ${px(g.left)}`;
  st.fontFamily = m.defR.font ? fontStack(m.defR.font) : '"Times New Roman", serif';
  if (m.defR.sz) st.fontSize = `${m.defR.sz / 2}pt`;
  const body = el("div", "page-body");
  page.append(body, el("div", "page-no", String(w.R.pages.length + 1)));
  w.R.root.appendChild(page);
  w.R.pages.push(page);
  w.body = body;
  w.filled = false;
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
  const a = pc.anchor;
  if (a && a.h && a.v && a.v.rel !== "paragraph" && a.v.rel !== "line") box.dataset["anchor"] = JSON.stringify(a);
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

function renderPara(w: Walk, b: ParaBlock, container: HTMLElement, top: boolean): void {
  const defR = w.R.model.defR;
  if (top && b.p.pbb && w.filled) {
    newPage(w);
    container = w.body;
  }
  const first = paraEl(b, false, defR);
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
        if (!top) break;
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
        if (css) {
          parent = el("span");
          parent.style.cssText = css;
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
}

function renderBlocks(w: Walk, bs: Block[], container: HTMLElement | null, top: boolean): void {
  for (const b of bs) {
    if (b.kind === "p") {
      renderPara(w, b, top ? w.body : container!, top);
      continue;
    }
    const table = el("table");
    const tbody = el("tbody");
    table.appendChild(tbody);
    for (const row of b.rows) {
      const tr = el("tr");
      for (const c of row) {
        const td = el("td");
        if (c.span > 1) td.colSpan = c.span;
        if (c.cont) td.style.borderTopColor = "transparent";
        renderBlocks(w, c.blocks, td, false);
        tr.appendChild(td);
      }
      tbody.appendChild(tr);
    }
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
  const g = model.page;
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
    model,
  };
  const visHunk = new Map<number, Hunk>();
  for (const h of hunks) if (h.vis && h.vis.side === sideIdx && h.vis.vi !== undefined) visHunk.set(h.vis.vi, h);
  const w: Walk = { R, marks, ri: 0, ci: 0, body: R.root, filled: false, sideIdx, docId, redline, visHunk };
  newPage(w);
  if (model.head.length) {
    R.head = el("div", "page-head");
    renderBlocks(w, model.head, R.head, false);
    w.filled = false;
  }
  renderBlocks(w, model.blocks, null, true);
  if (model.foot.length) {
    R.foot = el("div", "page-foot");
    renderBlocks(w, model.foot, R.foot, false);
  }
  if (w.ci < marks.carets.length) {
    const lastBody = R.pages.length ? lastBlock(R.pages[R.pages.length - 1]!.querySelector(".page-body")!) : null;
    const into = (R.foot && lastBlock(R.foot)) || lastBody || w.body;
    caretsUpTo(w, Infinity, into);
  }
  return R;
}

/** The pages of side `sideIdx` of the comparison on screen; `redline` puts removed words back. */
export function renderDocx(sideIdx: 0 | 1, redline = false): DocxRecord {
  const side = S.sides[sideIdx];
  const model = side?.model;
  if (!side || !model || model.kind !== "docx") throw new Error(`renderDocx: side ${sideIdx} is not a Word side`);
  return buildDocx(model, sideMarks(sideIdx, redline), S.hunks, sideIdx, side.id, redline);
}

/**
 * Splits pages that run well past the page height. `R.root` must be in the document and
 * laid out at zoom 1. Nodes are moved, never recreated.
 *
 * Every block's place is read in one layout pass and the cuts are worked out from those
 * numbers: a block moved to a new page of the same width keeps its height, so its offset
 * there is its old one less the offset of the first block moved with it. Moving blocks and
 * measuring again page after page would lay the whole column out once per cut.
 */
export function paginateByHeight(R: DocxRecord): void {
  const limit = R.contentH * (R.paginate ? SPLIT_NO_HINTS : SPLIT_WITH_HINTS);
  const plans: { page: HTMLElement; body: HTMLElement; cuts: number[] }[] = [];
  let looked = 0;
  for (const page of R.pages) {
    const body = page.querySelector<HTMLElement>(":scope > .page-body");
    if (!body) continue;
    const kids = Array.from(body.children) as HTMLElement[];
    const tops = kids.map((c) => c.offsetTop);
    const bottoms = kids.map((c, k) => tops[k]! + c.offsetHeight);
    const cuts: number[] = [];
    let start = 0;
    // The page and each page cut from it count towards the bound, as the pages they become.
    while (start < kids.length && looked < MAX_PAGINATED_PAGES) {
      looked++;
      const base = start === 0 ? 0 : tops[start]!;
      if (bottoms[kids.length - 1]! - base <= limit) break;
      let over = -1;
      for (let k = start; k < kids.length; k++) {
        if (bottoms[k]! - base > R.contentH + 1) {
          over = k;
          break;
        }
      }
      const cut = Math.max(start + 1, over);
      if (cut >= kids.length) break;
      cuts.push(cut);
      start = cut;
    }
    if (cuts.length) plans.push({ page, body, cuts });
    if (looked >= MAX_PAGINATED_PAGES) break;
  }
  for (const { page, body, cuts } of plans) {
    const kids = Array.from(body.children);
    let after: HTMLElement = page;
    let at = R.pages.indexOf(page);
    cuts.forEach((cut, j) => {
      const end = j + 1 < cuts.length ? cuts[j + 1]! : kids.length;
      const next = page.cloneNode(false) as HTMLElement;
      const nb = el("div", "page-body");
      nb.append(...kids.slice(cut, end));
      next.append(nb, el("div", "page-no"));
      after.after(next);
      after = next;
      R.pages.splice(++at, 0, next);
    });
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

/** Places an anchored picture on its page, in points from the page's top left corner. */
function placeAnchored(pic: HTMLElement, a: Anchor, model: DocxModel): void {
  const g = model.page;
  const pw = g.w / 20;
  const ph = g.h / 20;
  const iw = parseFloat(pic.style.width) || 0;
  const ih = parseFloat(pic.style.height) || 0;
  const hb = a.h?.rel === "page" ? [0, pw] : [g.left / 20, pw - g.right / 20];
  const vb = a.v?.rel === "page" ? [0, ph] : [g.top / 20, ph - g.bottom / 20];
  const x =
    a.h?.align === "center" ? (hb[0]! + hb[1]! - iw) / 2 : a.h?.align === "right" ? hb[1]! - iw : hb[0]! + (a.h?.off ?? 0);
  const y =
    a.v?.align === "center" ? (vb[0]! + vb[1]! - ih) / 2 : a.v?.align === "bottom" ? vb[1]! - ih : vb[0]! + (a.v?.off ?? 0);
  pic.classList.add("anchored");
  if (a.behind) pic.classList.add("behind");
  pic.style.left = `${x}pt`;
  pic.style.top = `${y}pt`;
}

/** Header and footer on every page, anchored pictures placed, page numbers filled in. */
export function finishDocxPages(R: DocxRecord): void {
  const m = R.model;
  const g = m.page;
  const n = R.pages.length;
  // Copies first: anchored pictures leave the header and footer below.
  const headCopy = R.head ? quietCopy(R.head) : null;
  const footCopy = R.foot ? quietCopy(R.foot) : null;
  R.pages.forEach((page, i) => {
    if (R.head && headCopy) {
      const h = i === 0 ? R.head : (headCopy.cloneNode(true) as HTMLElement);
      h.style.top = px(g.header);
      h.style.left = px(g.left);
      h.style.right = px(g.right);
      page.appendChild(h);
    }
    if (R.foot && footCopy) {
      const f = i === n - 1 ? R.foot : (footCopy.cloneNode(true) as HTMLElement);
      f.style.bottom = px(g.footer);
      f.style.left = px(g.left);
      f.style.right = px(g.right);
      page.appendChild(f);
    }
  });
  R.pages.forEach((page, i) => {
    for (const pic of page.querySelectorAll<HTMLElement>("[data-anchor]")) {
      let a: Anchor;
      try {
        a = JSON.parse(pic.dataset["anchor"] ?? "") as Anchor;
      } catch {
        continue;
      }
      placeAnchored(pic, a, m);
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
