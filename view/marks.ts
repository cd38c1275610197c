// Which characters of a side are marked, and where carets stand for text that exists only
// on the other side. One rule for Word and PDF pages and for print: a change's span on this
// side becomes a range over its tokens' characters; an empty span becomes a caret at the end
// of the token before it. In the redline variant (the new version with the original's
// removed words put back) every change that removes text also leaves a caret carrying them.

import { S } from "../flow/state";
import type { Hunk, Model, TokenList } from "../flow/types";

export type MarkCls = "old" | "new" | "move";

/** Characters [s, e) of the side's text belong to hunk `h`. */
export interface Range {
  s: number;
  e: number;
  h: number;
  cls: MarkCls;
}

/** A zero-width marker at offset `pos`; `del` (redline only) is the original's removed text. */
export interface Caret {
  pos: number;
  h: number;
  cls: MarkCls;
  del?: string;
}

export interface Marks {
  ranges: Range[];
  carets: Caret[];
}

function tokens(m: Model | null | undefined): TokenList {
  return m?.tk ?? { s: [], e: [], w: [] };
}

/** End of the token before `i`, or 0 at the start. */
function endBefore(tk: TokenList, i: number): number {
  return i > 0 ? (tk.e[i - 1] ?? 0) : 0;
}

/**
 * The marks of side 0 (original) or 1 (new version) for the given hunks; `models` are both
 * sides' models (the other side's kind decides how visual changes show here).
 */
export function marksOf(models: [Model | null, Model | null], hunks: Hunk[], sideIdx: 0 | 1, redline = false): Marks {
  const tk = tokens(models[sideIdx]);
  const bothPdf = models[0]?.kind === "pdf" && models[1]?.kind === "pdf";
  const ranges: Range[] = [];
  const carets: Caret[] = [];
  for (const h of hunks) {
    const [t0, t1] = sideIdx === 0 ? [h.a0, h.a1] : [h.b0, h.b1];
    if (h.vis) {
      // Between two PDFs the other side draws a dashed outline instead.
      if (h.vis.side !== sideIdx && !bothPdf) {
        carets.push({ pos: endBefore(tk, t0), h: h.id, cls: h.vis.side === 1 ? "new" : "old" });
      }
      continue;
    }
    const move = h.type === "move";
    const cls: MarkCls = move ? "move" : sideIdx === 0 ? "old" : "new";
    if (redline && sideIdx === 1 && !move && h.a1 > h.a0 && h.b1 > h.b0 && finerReplacement(models, h, ranges, carets)) continue;
    if (t1 > t0 && move && h.edits?.length) {
      // A move with edits: the moved words amber, the words only this half has in the side's colour.
      let t = t0;
      for (const [e0, e1] of h.edits) {
        if (e0 > t) ranges.push({ s: tk.s[t] ?? 0, e: tk.e[e0 - 1] ?? 0, h: h.id, cls });
        ranges.push({ s: tk.s[e0] ?? 0, e: tk.e[e1 - 1] ?? 0, h: h.id, cls: sideIdx === 0 ? "old" : "new" });
        t = e1;
      }
      if (t < t1) ranges.push({ s: tk.s[t] ?? 0, e: tk.e[t1 - 1] ?? 0, h: h.id, cls });
    } else if (t1 > t0) ranges.push({ s: tk.s[t0] ?? 0, e: tk.e[t1 - 1] ?? 0, h: h.id, cls });
    if (redline && !move && h.a1 > h.a0) {
      const pos = t1 > t0 ? (tk.s[t0] ?? 0) : endBefore(tk, t0);
      carets.push({ pos, h: h.id, cls: "old", del: removedTextOf(models, h) });
    } else if (t1 <= t0) {
      carets.push({ pos: endBefore(tk, t0), h: h.id, cls: move ? "move" : sideIdx === 1 ? "old" : "new" });
    }
  }
  // Array sorts are stable: equal positions keep the change list's order.
  ranges.sort((x, y) => x.s - y.s);
  carets.sort((x, y) => x.pos - y.pos);
  return { ranges, carets };
}

/** Largest replacement, in old tokens × new tokens, that the final version aligns word by word. */
const FINE_MAX = 250_000;

/**
 * The final version of a replacement that spans several paragraphs, word by word: the words
 * both texts share inside it stay plain, each stretch of removed words is put back right
 * before the new words that took its place, and only the new words are marked. A table of
 * contents whose page numbers all moved is one such replacement: each old number then stays
 * on its entry's line, struck through beside the new one, instead of all of them coming
 * back as one block. False (nothing added) when the replacement stays within one paragraph,
 * when the two texts differ in their paragraphs, or when it is too large to align.
 */
function finerReplacement(models: [Model | null, Model | null], h: Hunk, ranges: Range[], carets: Caret[]): boolean {
  const A = models[0];
  const B = models[1];
  if (!A || !B) return false;
  const ta = tokens(A);
  const tb = tokens(B);
  const na = h.a1 - h.a0;
  const nb = h.b1 - h.b0;
  if (na * nb > FINE_MAX) return false;
  // Only where both texts keep the same paragraphs: removed or added paragraphs of their
  // own come back as blocks before the new text, as any other removal does.
  const breaks = (t: string) => t.match(/[\n\r\u2028\u2029]/g)?.length ?? 0;
  const nbB = breaks(B.text.slice(tb.s[h.b0] ?? 0, tb.e[h.b1 - 1] ?? 0));
  if (nbB === 0 || nbB !== breaks(A.text.slice(ta.s[h.a0] ?? 0, ta.e[h.a1 - 1] ?? 0))) return false;
  const ka = (i: number) => A.text.slice(ta.s[h.a0 + i] ?? 0, ta.e[h.a0 + i] ?? 0);
  const kb = (j: number) => B.text.slice(tb.s[h.b0 + j] ?? 0, tb.e[h.b0 + j] ?? 0);
  const keysA = Array.from({ length: na }, (_, i) => ka(i));
  const keysB = Array.from({ length: nb }, (_, j) => kb(j));
  // Common subsequence of the most characters, from the ends: counted in characters, the
  // titles of a table of contents outweigh the page numbers that also recur, shifted.
  const L = new Uint32Array((na + 1) * (nb + 1));
  const at = (i: number, j: number) => i * (nb + 1) + j;
  for (let i = na - 1; i >= 0; i--)
    for (let j = nb - 1; j >= 0; j--)
      L[at(i, j)] =
        keysA[i] === keysB[j] ? L[at(i + 1, j + 1)]! + keysA[i]!.length : Math.max(L[at(i + 1, j)]!, L[at(i, j + 1)]!);
  if (L[0] === 0) return false;
  let i = 0;
  let j = 0;
  let delFrom = -1;
  let insFrom = -1;
  const flushDel = (beforeJ: number) => {
    if (delFrom < 0) return;
    const s = ta.s[h.a0 + delFrom] ?? 0;
    const e = ta.e[h.a0 + i - 1] ?? 0;
    // Before a new word the removed words keep the space after them; at the end, before it.
    const pos = beforeJ < nb ? (tb.s[h.b0 + beforeJ] ?? 0) : (tb.e[h.b1 - 1] ?? 0);
    const text = beforeJ < nb ? A.text.slice(s, e) + " " : " " + A.text.slice(s, e);
    carets.push({ pos, h: h.id, cls: "old", del: text });
    delFrom = -1;
  };
  const flushIns = () => {
    if (insFrom < 0) return;
    ranges.push({ s: tb.s[h.b0 + insFrom] ?? 0, e: tb.e[h.b0 + j - 1] ?? 0, h: h.id, cls: "new" });
    insFrom = -1;
  };
  while (i < na || j < nb) {
    if (i < na && j < nb && keysA[i] === keysB[j] && L[at(i, j)] === L[at(i + 1, j + 1)]! + keysA[i]!.length) {
      flushDel(j);
      flushIns();
      i++;
      j++;
    } else if (i < na && (j >= nb || L[at(i + 1, j)]! >= L[at(i, j + 1)]!)) {
      if (delFrom < 0) delFrom = i;
      i++;
    } else {
      // Removed words go before the new words that replace them.
      flushDel(j);
      if (insFrom < 0) insFrom = j;
      j++;
    }
  }
  flushDel(j);
  flushIns();
  return true;
}

/** The marks of a side of the comparison on screen. */
export function sideMarks(sideIdx: 0 | 1, redline = false): Marks {
  return marksOf([S.sides[0]?.model ?? null, S.sides[1]?.model ?? null], S.hunks, sideIdx, redline);
}

/**
 * The original's text removed by `h`, with its separating space: before new text (or at
 * the new version's start) the removed words carry the space after them, else the one before.
 */
export function removedTextOf(models: [Model | null, Model | null], h: Hunk): string {
  const m = models[0];
  if (!m || h.a1 <= h.a0) return "";
  const tk = tokens(m);
  const n = tk.s.length;
  const after = h.b1 > h.b0 || h.b0 === 0;
  const s = after || h.a0 === 0 ? (tk.s[h.a0] ?? 0) : (tk.e[h.a0 - 1] ?? 0);
  const e = after && h.a1 < n ? (tk.s[h.a1] ?? 0) : (tk.e[h.a1 - 1] ?? 0);
  return m.text.slice(s, e);
}
