// Ribbons, rulers and scroll following: the two panes read together.
//
// Everything here works from the numbers `measure` left in `S.layout` (boxes, page tops,
// anchors); a redraw reads only a few rectangles and scroll offsets, builds the ribbons of the
// visible band as one markup string and assigns it once, and is coalesced into at most one
// per animation frame however many scroll events come. The pane the user moves drives the
// other through `mapY`; the one that follows only redraws, so the two never chase each other.

import { S, type Box } from "../flow/state";
import { $, $$, tx } from "../page/util";
import { currentPage, mapY, onMeasure, READING_LINE, scroller } from "./frame";
import { connectRibbons, goTo, setHover } from "./panel";
import { paintPdfPages } from "./pdf_pages";

/** A pane is painted once it has been still this long, in ms. */
const PAINT_DELAY_MS = 60;
/** The least height of a ribbon's end, so that a caret still shows where a change is, in px. */
const MIN_END_PX = 2;
/** The least height of a ruler tick, in px. */
const MIN_TICK_PX = 3;

/** Whether every element of a box is only a place marker (a caret or a dashed outline). */
function onlyPlaces(b: Box): boolean {
  return b.els.every((e) => e.classList.contains("caret") || e.classList.contains("caretbox") || e.classList.contains("ghost"));
}

function rulerOf(i: 0 | 1): HTMLElement | null {
  return $(`#ws .pane[data-side="${i}"] .ruler`);
}

/** Rebuilds both rulers: a tick per change marked in the pane, then the visible part. */
export function renderRulers(): void {
  const L = S.layout;
  if (!L) return;
  for (const i of [0, 1] as const) {
    const ruler = rulerOf(i);
    const sc = scroller(i);
    if (!ruler || !sc) continue;
    const H = Math.max(1, sc.scrollHeight);
    const track = sc.clientHeight;
    let html = "";
    for (const h of S.hunks) {
      const b = L.boxes[i].get(h.id);
      if (!b || onlyPlaces(b)) continue;
      const cls = h.type === "move" ? "move" : i === 1 ? "new" : "old";
      const top = (b.y0 / H) * track;
      const ht = Math.max(MIN_TICK_PX, ((b.y1 - b.y0) / H) * track);
      html += `<i class="${cls}" data-h="${h.id}" style="top:${top.toFixed(1)}px;height:${ht.toFixed(1)}px"></i>`;
    }
    ruler.innerHTML = html + '<span class="view"></span>';
  }
}

let frame = 0;

/** Asks for one redraw at the next animation frame; further calls before it add nothing. */
export function draw(): void {
  if (frame) return;
  frame = requestAnimationFrame(() => {
    frame = 0;
    drawNow();
  });
}

/** Timing of each redraw as a performance measure, for the timed runs; off for users. */
let timed = false;
export function timeDraws(on: boolean): void {
  timed = on;
}

/** The path of a band from [a0, a1] at the left edge to [b0, b1] at the right edge. */
function band(W: number, a0: number, a1: number, b0: number, b1: number): string {
  const m = (W / 2).toFixed(1);
  const f = (v: number) => v.toFixed(1);
  return `M0 ${f(a0)}C${m} ${f(a0)} ${m} ${f(b0)} ${f(W)} ${f(b0)}L${f(W)} ${f(b1)}C${m} ${f(b1)} ${m} ${f(a1)} 0 ${f(a1)}Z`;
}

const RIB_KIND = { mod: "mod", add: "new", del: "old", move: "move" } as const;

/** What a redraw reads of one pane, all before it writes anything. */
interface PaneView {
  sc: HTMLElement;
  /** Content y + off = y on the ribbon surface. */
  off: number;
  scrollTop: number;
  visible: number;
  content: number;
  page: number;
}

function readPane(i: 0 | 1, surfaceTop: number): PaneView | null {
  const sc = scroller(i);
  if (!sc) return null;
  const scrollTop = sc.scrollTop;
  return {
    sc,
    off: sc.getBoundingClientRect().top - surfaceTop - scrollTop,
    scrollTop,
    visible: sc.clientHeight,
    content: Math.max(1, sc.scrollHeight),
    page: currentPage(i),
  };
}

/** The ribbons of the band [0, Ht] of the surface, as one markup string. */
function ribbons(W: number, Ht: number, off0: number, off1: number): string {
  const L = S.layout!;
  const [A, B] = L.boxes;
  let html = "";
  let moves = "";
  for (const h of S.hunks) {
    if (h.type === "move") {
      if (h.moveSide !== 0 || h.partner === undefined) continue;
      const a = A.get(h.id);
      const b = B.get(h.partner);
      if (!a || !b) continue;
      const a0 = a.y0 + off0;
      const a1 = a.y1 + off0;
      const b0 = b.y0 + off1;
      const b1 = b.y1 + off1;
      if ((a1 < 0 && b1 < 0) || (a0 > Ht && b0 > Ht)) continue;
      const lit = S.hover === h.id || S.hover === h.partner ? " lit" : "";
      const edited = h.edits?.length ? " edited" : "";
      moves += `<g class="rib move${edited}${lit}" data-h="${h.id}"><path d="${band(W, a0, a1, b0, b1)}"/></g>`;
      continue;
    }
    const a = A.get(h.id);
    const b = B.get(h.id);
    if (!a || !b) continue;
    const a0 = a.y0 + off0;
    const a1 = Math.max(a.y1 + off0, a0 + MIN_END_PX);
    const b0 = b.y0 + off1;
    const b1 = Math.max(b.y1 + off1, b0 + MIN_END_PX);
    if ((a1 < 0 && b1 < 0) || (a0 > Ht && b0 > Ht)) continue;
    const lit = S.hover === h.id ? " lit" : "";
    html += `<g class="rib ${RIB_KIND[h.type]}${lit}" data-h="${h.id}"><path d="${band(W, a0, a1, b0, b1)}"/></g>`;
  }
  // Moves last, so that their dashed bands lie over the others.
  return html + moves;
}

/**
 * The redraw itself: the current change, ribbons, page labels and ruler views. Everything
 * is read first and written after: a read after a write makes the web view lay out a long
 * document again, several milliseconds each time.
 */
export function drawNow(): void {
  const L = S.layout;
  if (!L || (!L.boxes[0].size && !L.boxes[1].size && !L.anchors[0].length)) return;
  const t0 = timed ? performance.now() : 0;
  const svg = $("#ribbons");
  const g = $("#ribG");
  const r = svg?.getBoundingClientRect();
  const top = r?.top ?? 0;
  const panes = [readPane(0, top), readPane(1, top)] as const;
  const best =
    trackDue && panes[0] ? nearestChange(panes[0].scrollTop + READING_LINE * panes[0].visible, panes[0].visible) : -1;
  trackDue = false;
  let plan: CounterPlan | null = null;
  if (best >= 0) {
    S.cur = best;
    plan = planCounter();
  }

  if (plan) showCounter(plan, false);
  if (g && r && panes[0] && panes[1]) g.innerHTML = ribbons(r.width, r.height, panes[0].off, panes[1].off);
  for (const i of [0, 1] as const) {
    const p = panes[i];
    if (!p) continue;
    const pane = p.sc.closest(".pane");
    const label = pane ? $(".pg-label", pane) : null;
    if (label) {
      const n = p.page + 1;
      const total = L.R[i].pages.length;
      const text = `${n} / ${total}`;
      if (label.textContent !== text) {
        label.textContent = text;
        label.title = tx("Page {n} of {total}", { n, total });
      }
    }
    const view = pane ? $<HTMLElement>(".ruler .view", pane) : null;
    if (view) {
      view.style.top = `${((p.scrollTop / p.content) * p.visible).toFixed(1)}px`;
      view.style.height = `${((p.visible / p.content) * p.visible).toFixed(1)}px`;
    }
  }
  if (timed) performance.measure("bivera:draw", { start: t0 });
}

/**
 * The index in the list of the change nearest content y `y` of the left pane, when it should
 * become current: it differs from the current one, lies within half the visible height, and
 * no navigation owns the current change. Otherwise -1.
 */
function nearestChange(y: number, visible: number): number {
  if (!S.follow || (S.navLock && performance.now() < S.navLock)) return -1;
  const L = S.layout;
  if (!L) return -1;
  let best = -1;
  let dist = Infinity;
  const boxes = L.boxes[0];
  for (let n = 0; n < S.view.length; n++) {
    const b = boxes.get(S.view[n]!);
    if (!b) continue;
    const d = Math.abs(b.y0 - y);
    if (d < dist) {
      dist = d;
      best = n;
    }
  }
  return best >= 0 && best !== S.cur && dist < visible / 2 ? best : -1;
}

/** Makes the change nearest the left pane's reading line current, unless a navigation owns it. */
export function trackCurrent(): void {
  const sc = scroller(0);
  if (!sc) return;
  const best = nearestChange(sc.scrollTop + READING_LINE * sc.clientHeight, sc.clientHeight);
  if (best >= 0) {
    S.cur = best;
    updateCounter(false);
  }
}

/** Where the list must scroll to show the current change's item, read before any write. */
interface CounterPlan {
  list: HTMLElement | null;
  item: HTMLElement | null;
  top: number | null;
}

function planCounter(): CounterPlan {
  const list = $("#list");
  const id = S.cur >= 0 ? S.view[S.cur] : undefined;
  const item = list && id !== undefined ? $<HTMLElement>(`.chg[data-h="${id}"]`, list) : null;
  let top: number | null = null;
  if (list && item) {
    const lr = list.getBoundingClientRect();
    const ir = item.getBoundingClientRect();
    // Within the list only: scrollIntoView would also move the panel and the workspace.
    if (ir.top < lr.top) top = list.scrollTop + (ir.top - lr.top);
    else if (ir.bottom > lr.bottom) top = list.scrollTop + (ir.bottom - lr.bottom);
  }
  return { list, item, top };
}

function showCounter({ list, item, top }: CounterPlan, scrollList: boolean): void {
  // The list scrolls first, while the layout is still the one just read.
  if (list && top !== null) list.scrollTo({ top, behavior: scrollList ? "smooth" : "instant" });
  const n = S.view.length;
  const counter = $("#counter");
  if (counter) {
    const small = document.createElement("small");
    small.textContent = n > 0 ? tx("of {n}", { n }) : tx("none");
    if (n > 0) counter.replaceChildren(`${S.cur >= 0 ? S.cur + 1 : "–"} `, small);
    else counter.replaceChildren(small);
  }
  for (const sel of ["#prev", "#next"]) {
    const b = $<HTMLButtonElement>(sel);
    if (b) b.disabled = n === 0;
  }
  if (!list) return;
  for (const e of $$(".chg.cur", list)) if (e !== item) e.classList.remove("cur");
  item?.classList.add("cur");
}

/** Shows the current change in the top-bar counter and in the panel list. */
export function updateCounter(scrollList = true): void {
  showCounter(planCounter(), scrollList);
}

/** The id whose list entry a ruler tick or a mark of `id` stands for. */
function listed(id: number): number {
  const h = S.hunks[id];
  return h && h.type === "move" && h.moveSide === 1 && h.partner !== undefined ? h.partner : id;
}

function tickId(t: EventTarget | null): number | null {
  const e = t instanceof Element ? t.closest<HTMLElement>(".ruler i[data-h]") : null;
  return e ? Number(e.dataset["h"]) : null;
}

function wireRuler(ruler: HTMLElement): void {
  ruler.addEventListener("pointerover", (e) => {
    const id = tickId(e.target);
    if (id !== null) setHover(id);
  });
  ruler.addEventListener("pointerout", (e) => {
    if (tickId(e.target) !== null && tickId(e.relatedTarget) === null) setHover(null);
  });
  ruler.addEventListener("click", (e) => {
    const id = tickId(e.target);
    if (id === null) return;
    const n = S.view.indexOf(listed(id));
    if (n >= 0) goTo(n);
  });
}

const paintTimers: (ReturnType<typeof setTimeout> | undefined)[] = [undefined, undefined];

/**
 * Set by a scroll that the user made: the next redraw then looks for the change at the
 * reading line. Redraws for other reasons (lighting, a zoom, a new measure) leave the
 * current change alone, so "+" or a hover never moves it.
 */
let trackDue = false;

/** How near its target a navigated left pane counts as arrived (scroll offsets are rounded), in px. */
const LANDED_PX = 3;

/** Keys that scroll the focused pane. */
const SCROLL_KEYS = new Set(["ArrowUp", "ArrowDown", "PageUp", "PageDown", "Home", "End", " "]);

function wireScroller(i: 0 | 1, sc: HTMLElement): void {
  const drive = () => {
    S.driver = i;
    S.follow = true;
    S.landing = null;
  };
  for (const type of ["wheel", "pointerdown", "touchstart", "keydown"]) sc.addEventListener(type, drive, { passive: true });
  sc.addEventListener(
    "scroll",
    () => {
      const L = S.layout;
      if (!L || !L.anchors[0].length) return;
      if (S.follow) trackDue = true;
      if (S.sync && S.driver === i) {
        const other = scroller(i === 0 ? 1 : 0);
        const land = S.landing;
        if (other && land && i === 0 && Math.abs(sc.scrollTop - land.left) <= LANDED_PX) other.scrollTop = land.right;
        else if (other) {
          const y = mapY(sc.scrollTop + READING_LINE * sc.clientHeight, i);
          other.scrollTop = y - READING_LINE * other.clientHeight;
        }
      }
      draw();
      clearTimeout(paintTimers[i]);
      paintTimers[i] = setTimeout(() => paintPdfPages(i), PAINT_DELAY_MS);
    },
    { passive: true },
  );
  // Where a smooth scroll stops short of its target (the web view rounds, or stops it), the
  // right pane still ends on its own half of the change the user went to.
  if (i === 0)
    sc.addEventListener("scrollend", () => {
      const land = S.landing;
      const other = scroller(1);
      if (land && other && S.sync && S.driver === 0) other.scrollTop = land.right;
      // Once: a later scroll that no gesture announced (a scrollbar dragged) is the user's.
      S.landing = null;
    });
}

/** Sets up scroll following, the rulers' pointer and the redraw after every measure; once. */
export function wireRibbons(): void {
  connectRibbons(draw, updateCounter);
  onMeasure(() => {
    renderRulers();
    draw();
  });
  // Scrolling keys pressed outside the panes still scroll the one the web view picks.
  document.addEventListener("keydown", (e) => {
    if (SCROLL_KEYS.has(e.key) && !e.defaultPrevented) {
      S.follow = true;
      S.landing = null;
    }
  });
  for (const i of [0, 1] as const) {
    const sc = scroller(i);
    if (sc) wireScroller(i, sc);
    const ruler = rulerOf(i);
    if (ruler) wireRuler(ruler);
  }
}
