// The workspace's drawing step: both sides drawn into their panes, then everything that
// depends on them. The workspace is visible before it runs, so Word pages can be laid out
// and split at zoom 1; that is their only layout, the zoom being a scale over it. The
// caller sets the scroll positions once it returns.

import { S, type RenderRecord } from "../flow/state";
import { finishDocxPages, loadDocxFonts, paginateByHeight, renderDocx, type DocxRecord } from "./docx_pages";
import { applyZoom, newLayout, scroller, zoomBox } from "./frame";
import { renderHeads } from "./heads";
import { renderPanel } from "./panel";
import { renderPdf, type PdfRecord } from "./pdf_pages";

/** Draws one side into its pane; a Word side is split into pages there, at zoom 1. */
function drawSide(i: 0 | 1): RenderRecord {
  const side = S.sides[i];
  if (!side || !side.model) throw new Error(`render: side ${i} has no model`);
  const R: DocxRecord | PdfRecord = side.model.kind === "pdf" ? renderPdf(i) : renderDocx(i);
  R.zoom = 1;
  const sc = scroller(i);
  if (!sc) throw new Error("render: the workspace has no panes");
  performance.mark(`bivera:built-${i}`);
  sc.replaceChildren(zoomBox(R.root));
  if (R.kind === "docx") {
    paginateByHeight(R);
    performance.mark(`bivera:paginated-${i}`);
    finishDocxPages(R);
  }
  performance.mark(`bivera:laid-${i}`);
  return R;
}

export async function render(): Promise<void> {
  performance.mark("bivera:render-start");
  // A Word file's own fonts, before its lines are laid out in them.
  const fonts = [loadDocxFonts(0), loadDocxFonts(1)].filter((p) => p);
  if (fonts.length) await Promise.all(fonts);
  S.layout = null;
  S.follow = false;
  const R: [RenderRecord, RenderRecord] = [drawSide(0), drawSide(1)];
  S.layout = newLayout(R);
  performance.mark("bivera:render-drawn");
  renderHeads();
  renderPanel();
  await document.fonts.ready;
  performance.mark("bivera:fonts");
  applyZoom();
  performance.mark("bivera:render-done");
}
