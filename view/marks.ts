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
    if (t1 > t0) ranges.push({ s: tk.s[t0] ?? 0, e: tk.e[t1 - 1] ?? 0, h: h.id, cls });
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
