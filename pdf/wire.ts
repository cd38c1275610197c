// The extraction record as the page sends it to the core: the compact form the core reads
// (pdf/record.h), a third the size of the record as JSON objects and quicker to write and to
// read. Positions are rounded to a thousandth of a point, far finer than anything the model
// tells apart, and each character edge goes as its offset from the run's start, which is
// short to write. Numbers that are not finite go as null, which the core refuses, as it
// refuses them in the object form.

import type { ExtractionRecord, PdfVis, RunRecord } from "../flow/types";

/** A thousandth of a point. */
const round = (v: number): number => Math.round(v * 1000) / 1000;

function run(r: RunRecord, font: (family: string) => number): unknown[] {
  const eol = r.hasEOL ? 1 : 0;
  if (r.str === "") return ["", eol];
  const xs = new Array<number>(r.xs.length);
  for (let i = 0; i < r.xs.length; i++) xs[i] = round(r.xs[i]! - r.x);
  const out: unknown[] = [r.str, eol, font(r.font), round(r.x), round(r.base), round(r.top), round(r.h), round(r.fh), round(r.w), xs];
  if (r.unreadable) out.push(1);
  return out;
}

function vis(v: PdfVis): unknown[] {
  const r = v.r;
  return [v.kind, round(r.x0), round(r.y0), round(r.x1), round(r.y1), v.visible ? 1 : 0, v.field ?? null, v.text ?? "", v.digest ?? ""];
}

/** The body of `PUT api/docs/{id}/pdf` for a record. */
export function recordBody(record: ExtractionRecord): string {
  const fonts: string[] = [];
  const index = new Map<string, number>();
  const font = (family: string): number => {
    let k = index.get(family);
    if (k === undefined) {
      k = fonts.length;
      fonts.push(family);
      index.set(family, k);
    }
    return k;
  };
  const pages = record.pages.map((p) => [round(p.w), round(p.h), p.runs.map((r) => run(r, font)), p.vis.map(vis)]);
  return JSON.stringify({ fonts, pages, info: record.info });
}
