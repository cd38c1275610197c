// The pane heads: what each pane shows (kind, name, date, signatures) and its controls (the
// revision selector of a Word file with tracked changes, the page arrows), the similarity
// meter in the top bar, and the one-time hint that explains the selector.
//
// A head is rebuilt by every render, so nothing in it outlives a run. The selector does not
// switch a view: it re-runs the comparison with the side under its other mode, keeping the
// left pane at the same share of its content.

import { report, run, sideDate } from "../flow/flow";
import { S, type Side } from "../flow/state";
import type { Mode } from "../flow/types";
import { $, $$, el, fmtDate, fmtDay, tx, visibleControls } from "../page/util";
import { currentPage, scroller } from "./frame";

/** Any value stored here means the hint was dismissed once and never shows again. */
export const REV_HINT_KEY = "bivera-revisions-hint";
/** Where a stepped page's top edge stands below the pane's top, in px. */
const PAGE_TOP_GAP = 16;
/** The hint keeps this far from the window's sides, in px. */
const HINT_MARGIN = 12;
/** The hint's arrow keeps this far from the hint's corners, in px. */
const ARROW_INSET = 18;

const SVG_NS = "http://www.w3.org/2000/svg";

function icon(name: string): SVGSVGElement {
  const svg = document.createElementNS(SVG_NS, "svg");
  svg.setAttribute("class", "ic");
  svg.setAttribute("aria-hidden", "true");
  const use = document.createElementNS(SVG_NS, "use");
  use.setAttribute("href", `#${name}`);
  svg.append(use);
  return svg;
}

function sigsEl(side: Side): HTMLElement | null {
  const sigs = side.doc?.sigs ?? [];
  if (side.kind !== "pdf" || !sigs.length) return null;
  const e = el("span", "sigs");
  e.append(icon("i-pen"), sigs.length === 1 ? tx("1 signature") : tx("{n} signatures", { n: sigs.length }));
  const lines = [sigs.length === 1 ? tx("Digital signature:") : tx("Digital signatures:")];
  for (const s of sigs) {
    lines.push(`• ${s.line}`);
    if (s.ca) lines.push(`   ${tx("certificate issued by {ca}", { ca: s.ca })}`);
  }
  lines.push("", tx("The validity of the signatures is not checked."));
  e.title = lines.join("\n");
  return e;
}

function revsEl(i: 0 | 1, side: Side): HTMLElement | null {
  const revs = side.kind === "docx" ? side.src?.revs : null;
  const n = revs?.count ?? 0;
  if (!revs || n <= 0) return null;
  const box = el("span", "revs");
  const countText = n === 1 ? tx("1 tracked change") : tx("{n} tracked changes", { n });
  const names = revs.authors
    .map((a) => visibleControls(a.name))
    .filter((a) => a)
    .join(", ");
  const count = el("span", "rev-count", countText);
  if (names) count.title = tx("Authors: {names}", { names });
  const seg = el("span", "seg");
  seg.setAttribute("role", "group");
  seg.setAttribute("aria-label", tx("Tracked changes"));
  seg.title = names ? tx("{count} by {names}", { count: countText, names }) : countText;
  const modes: [Exclude<Mode, null>, string, string][] = [
    ["accept", "Accepted", "Compare the text as if all tracked changes were accepted"],
    ["reject", "Rejected", "Compare the text as if all tracked changes were rejected"],
  ];
  for (const [mode, label, tip] of modes) {
    const b = el("button", null, tx(label));
    b.type = "button";
    b.title = tx(tip);
    b.dataset["mode"] = mode;
    b.setAttribute("aria-pressed", String(side.mode === mode));
    b.addEventListener("click", () => void switchMode(i, mode));
    seg.append(b);
  }
  box.append(count, seg);
  return box;
}

/** Compares again with side i under `mode`; a failure leaves the side's mode as drawn. */
async function switchMode(i: 0 | 1, mode: Exclude<Mode, null>): Promise<void> {
  const side = S.sides[i];
  if (!side || side.kind !== "docx" || side.mode === mode) return;
  const was = side.mode;
  side.mode = mode;
  try {
    await run({ keepScroll: true });
  } catch (err) {
    if (S.sides[i] === side) side.mode = was;
    report(err, "Something went wrong while reading the files.");
  }
}

function pagerEl(i: 0 | 1): HTMLElement {
  const pager = el("span", "pager");
  const btn = (name: string, label: string, d: number) => {
    const b = el("button", "pg-btn");
    b.type = "button";
    b.title = tx(label);
    b.setAttribute("aria-label", tx(label));
    b.append(icon(name));
    b.addEventListener("click", () => goPage(i, d));
    return b;
  };
  pager.append(btn("i-left", "Previous page", -1), el("span", "pg-label"), btn("i-right", "Next page", 1));
  return pager;
}

/** Characters kept whole at the end of a long name: where two versions' names differ. */
const NAME_TAIL = 12;

/**
 * The file name, shortened in the middle when the head is narrow: the start gives way with
 * an ellipsis and the end (the version, the extension) stays, so two names that differ only
 * at their end still read apart. The element's text is the whole name.
 */
export function nameEl(fileName: string): HTMLElement {
  // Bidirectional controls shown as marks; the box isolates the name (styles.css).
  const name = visibleControls(fileName);
  const box = el("span", "fname");
  box.title = name;
  const chars = Array.from(name);
  if (chars.length <= NAME_TAIL + 4) {
    box.append(el("span", "fname-start", name));
  } else {
    const cut = chars.length - NAME_TAIL;
    box.append(el("span", "fname-start", chars.slice(0, cut).join("")), el("span", "fname-end", chars.slice(cut).join("")));
  }
  return box;
}

/** "testo riconosciuto" with the mean confidence, on a side whose text was read from its pictures. */
function ocrEl(side: Side): HTMLElement | null {
  const m = side.model;
  if (!m || m.kind !== "pdf" || !m.ocr || !m.ocr.pages.length) return null;
  const e = el("span", "ocr", tx("recognised text"));
  if (m.ocr.conf !== null) {
    const pct = Math.round(m.ocr.conf);
    e.append(" ", el("b", null, `${pct}%`));
    e.title = tx(
      "Text recognised from the scan, {pct}% confidence on average. Words underlined with dots are uncertain: check them on the page.",
      { pct },
    );
  }
  return e;
}

function renderHead(i: 0 | 1, head: HTMLElement): void {
  head.replaceChildren();
  const side = S.sides[i];
  if (!side) return;
  const other = S.sides[i === 0 ? 1 : 0];
  const kind = el("span", `ftype ${side.kind}`, side.kind.toUpperCase());
  const name = nameEl(side.file.name);
  head.append(el("span", "side-dot"), kind, name);
  const sigs = sigsEl(side);
  if (sigs) head.append(sigs);
  const ocr = ocrEl(side);
  if (ocr) head.append(ocr);
  const d = other ? sideDate(side, other) : side.file.lastModified || null;
  if (d !== null) {
    const date = el("span", "fdate", fmtDay(d));
    date.title = tx("Last modified: {date}", { date: fmtDate(d) });
    head.append(date);
  }
  const m = side.model;
  if (m && m.kind === "pdf" && m.unreadable?.length) {
    const warn = el("span", "unreadable", tx("text unreadable in this font"));
    warn.title = tx("Some text is drawn in a font that does not say which letters it draws: it is shown on the page but left out of the comparison.");
    head.append(warn);
  }
  if (side.kind === "docx" && side.src?.damaged) {
    const warn = el("span", "damaged", tx("damaged file: the text may be incomplete"));
    warn.title = tx("Part of the file failed its integrity check: what could be read is compared.");
    head.append(warn);
  }
  const revs = revsEl(i, side);
  if (revs) head.append(revs);
  head.append(pagerEl(i));
}

/** The top bar's share of text in common: red below 40 %, amber below 70 %, green above. */
function renderSim(): void {
  const sim = $("#sim");
  if (!sim || !S.result) return;
  const pct = Math.round(S.result.sim * 100);
  const bar = $<HTMLElement>(".sim-bar > i", sim);
  if (bar) {
    bar.style.width = `${pct}%`;
    bar.style.background = pct < 40 ? "var(--old)" : pct < 70 ? "var(--move)" : "var(--new)";
  }
  const fig = $(".sim-pct", sim);
  if (fig) fig.textContent = `${pct}%`;
}

/** Rebuilds both pane heads and the similarity meter. */
export function renderHeads(): void {
  for (const pane of $$<HTMLElement>("#ws .pane")) {
    const i = pane.dataset["side"] === "1" ? 1 : 0;
    const head = $<HTMLElement>(".pane-head", pane);
    if (head) renderHead(i, head);
  }
  renderSim();
}

function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** Moves pane i by d whole pages; with synchronised panes the other one follows. */
export function goPage(i: 0 | 1, d: number): void {
  const L = S.layout;
  const sc = scroller(i);
  if (!L || !sc) return;
  const tops = L.pageTop[i];
  if (!tops.length) return;
  const p = Math.max(0, Math.min(tops.length - 1, currentPage(i) + d));
  S.driver = i;
  sc.scrollTo({ top: tops[p]! - PAGE_TOP_GAP, behavior: reducedMotion() ? "instant" : "smooth" });
}

function hint(): HTMLElement | null {
  return $("#revHint");
}

function stored(): boolean {
  try {
    return localStorage.getItem(REV_HINT_KEY) !== null;
  } catch {
    // Without storage the hint cannot be remembered as seen: it shows like the first time.
    return false;
  }
}

/** Shows the hint when a revision selector is on screen and the hint was never dismissed. */
export function showRevHint(): void {
  const h = hint();
  if (!h || stored() || !$("#ws .seg")) return;
  h.hidden = false;
  placeRevHint();
}

/** Puts the shown hint under the first selector, or keeps it open but invisible without one. */
export function placeRevHint(): void {
  const h = hint();
  if (!h || h.hidden) return;
  const seg = $("#ws .seg");
  const r = seg?.getBoundingClientRect();
  if (!r || r.width === 0) {
    h.style.visibility = "hidden";
    return;
  }
  h.style.visibility = "";
  const w = h.offsetWidth;
  const cx = r.left + r.width / 2;
  const left = Math.max(HINT_MARGIN, Math.min(window.innerWidth - w - HINT_MARGIN, cx - w / 2));
  h.style.left = `${left}px`;
  h.style.top = `${r.bottom + 10}px`;
  h.style.setProperty("--ax", `${Math.max(ARROW_INSET, Math.min(w - ARROW_INSET, cx - left))}px`);
}

/** Hides the shown hint for good. */
export function closeRevHint(): void {
  const h = hint();
  if (!h || h.hidden) return;
  h.hidden = true;
  try {
    localStorage.setItem(REV_HINT_KEY, "1");
  } catch {
    // Nothing to remember it in: it closes for this page's life only.
  }
}

/** The hint's closing and following; set up once. */
export function wireHeads(): void {
  const h = hint();
  if (!h) return;
  $("#revHintOk")?.addEventListener("click", () => closeRevHint());
  // Capture: a press that another control handles (the selector's own buttons too) closes it.
  document.addEventListener(
    "pointerdown",
    (e) => {
      if (!h.hidden && !(e.target instanceof Node && h.contains(e.target))) closeRevHint();
    },
    true,
  );
  document.addEventListener("keydown", (e) => {
    if (e.key === "Escape") closeRevHint();
  });
  window.addEventListener("resize", () => placeRevHint());
  if (typeof ResizeObserver === "function") {
    const ro = new ResizeObserver(() => placeRevHint());
    for (const pane of $$("#ws .pane")) ro.observe(pane);
  }
}
