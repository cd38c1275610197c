// What the browser tests may look at inside a running page, exposed only when the page's
// address asks for it ("inspect"): the state and the view frame's own numbers.

import { S } from "../flow/state";
import { currentPage, mapY, measure, tokenY } from "../view/frame";
import { paintPdfPages } from "../view/pdf_pages";
import { drawNow, timeDraws } from "../view/ribbons";
import { renderHeads } from "../view/heads";

export function exposeForTests(): void {
  (globalThis as unknown as Record<string, unknown>)["__bivera"] = { S, mapY, tokenY, measure, currentPage, paintPdfPages, drawNow, timeDraws, renderHeads };
}
