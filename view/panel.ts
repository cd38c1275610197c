// The change panel and the navigation through the changes.
//
// The panel lists the changes of the last run in reading order under the active filter; a
// moved passage is one entry (its first half), and whatever leads from its second half to the
// list goes through the partner. Going to a change scrolls the left pane and lets the right
// one follow, except for moves and unsynchronised panes, where each pane goes to its own half.
// Lighting a change touches only the elements measured into its boxes, its ruler ticks and its
// list item, never the pages' text.

import { S, type Filter } from "../flow/state";
import type { Hunk, TokenList } from "../flow/types";
import { $, el, tx } from "../page/util";
import { READING_LINE, scroller } from "./frame";

/** How long scroll following leaves the current change alone after a navigation, in ms. */
const NAV_LOCK_MS = 900;
/** How long a navigated change keeps its pulse class, in ms. */
const PULSE_MS = 1200;
/** How far above and below the pointer a pane looks for a change, in px. */
const PROBE_PX = 7;
/** Longest text of a change in the tooltip. */
const TIP_CHARS = 120;

/**
 * What the ribbons module does after a change of the lit or the current change: redraw (the
 * ribbons take their lit state from `S.hover`) and show `S.cur` in the counter and the list.
 * It hands them over when it is wired, since it calls into the panel and not the other way.
 */
let draw: () => void = () => {};
let updateCounter: (scrollList?: boolean) => void = () => {};

export function connectRibbons(redraw: () => void, counter: (scrollList?: boolean) => void): void {
  draw = redraw;
  updateCounter = counter;
}

/** The name of each kind of change. */
export const KIND: Record<Hunk["type"], string> = {
  add: "Added",
  del: "Removed",
  mod: "Changed",
  move: "Moved",
};

// JavaScript's own white space is the core's (texts/cases.json holds both to one set).
const WS = /\s+/g;
const fold = (s: string): string => s.replace(WS, " ");

function sideText(i: 0 | 1): { text: string; tk: TokenList } | null {
  const m = S.sides[i]?.model;
  return m && m.tk ? { text: m.text, tk: m.tk } : null;
}

/** The text of tokens [t0, t1) of a side, white space folded, shortened to about `max` characters. */
export function snippet(sideIdx: 0 | 1, t0: number, t1: number, max = 220): string {
  const s = sideText(sideIdx);
  if (!s || t1 <= t0) return "";
  const from = s.tk.s[t0];
  const to = s.tk.e[t1 - 1];
  if (from === undefined || to === undefined) return "";
  const t = fold(s.text.slice(from, to));
  if (t.length <= max) return t;
  return `${t.slice(0, Math.floor(0.6 * max))} … ${t.slice(t.length - Math.floor(0.3 * max))}`;
}

/** Up to `n` tokens of the text before (`dir` < 0) or after (`dir` > 0) token position `t`. */
export function context(sideIdx: 0 | 1, t: number, dir: number, n = 4): string {
  const s = sideText(sideIdx);
  if (!s) return "";
  const count = s.tk.s.length;
  if (dir < 0) {
    const a = Math.max(0, t - n);
    if (a >= t) return "";
    // A change at the very end of the text has no token t: the context runs to the end.
    return fold(s.text.slice(s.tk.s[a], s.tk.s[t] ?? s.text.length));
  }
  const b = Math.min(count, t + n);
  if (t >= b) return "";
  return fold(s.text.slice(t > 0 ? s.tk.e[t - 1] : 0, s.tk.e[b - 1]));
}

/** How many tokens in [x, y) of T hold a letter or a digit. */
export function wordCount(T: TokenList | undefined, x: number, y: number): number {
  if (!T) return 0;
  let n = 0;
  for (let k = Math.max(0, x); k < y && k < T.w.length; k++) if (T.w[k]) n++;
  return n;
}

/** The name of a change's kind: a move with edits says so. */
export function kindName(h: Hunk): string {
  return tx(h.type === "move" && h.edits?.length ? "Moved and edited" : KIND[h.type]);
}

/** The words that differ inside a move with edits: each half's own, in order, as one text per side. */
function editWords(h: Hunk): { gone: string; added: string } {
  const mine = h.moveSide === 1 && h.partner !== undefined ? S.hunks[h.partner] : h;
  const other = mine && mine.partner !== undefined ? S.hunks[mine.partner] : undefined;
  const words = (side: 0 | 1, x: Hunk | undefined): string =>
    (x?.edits ?? []).map(([t0, t1]) => snippet(side, t0, t1, 60)).join(" … ");
  return { gone: words(0, mine), added: words(1, other) };
}

/** The hunk id that the list shows for `id`: a move's second half is listed as its partner. */
function listed(id: number): number {
  const h = S.hunks[id];
  return h && h.type === "move" && h.moveSide === 1 && h.partner !== undefined ? h.partner : id;
}

/** The id whose box in the right pane belongs to entry `id` (a move's other half). */
function rightId(h: Hunk): number {
  return h.type === "move" && h.partner !== undefined ? h.partner : h.id;
}

function pageRef(h: Hunk): string {
  const L = S.layout;
  const pA = L?.R[0].hunkPage.get(h.id);
  const pB = L?.R[1].hunkPage.get(rightId(h));
  if (pA === pB) return tx("p. {n}", { n: pA ?? "–" });
  return tx("p. {a} → {b}", { a: pA ?? "–", b: pB ?? "–" });
}

function chgBody(h: Hunk): HTMLElement {
  const body = el("div", "chg-body");
  if (h.vis) {
    body.append(el(h.vis.side === 1 ? "ins" : "del", "vis-t", h.vis.label));
    if (h.vis.detail) body.append(el("span", "ctx", ` ${h.vis.detail}`));
    return body;
  }
  if (h.type === "move") {
    body.append(el("span", "move-t", snippet(0, h.a0, h.a1)));
    if (h.edits?.length || (h.partner !== undefined && S.hunks[h.partner]?.edits?.length)) {
      const { gone, added } = editWords(h);
      const edits = el("div", "move-edits");
      if (gone) edits.append(el("del", null, gone));
      if (gone && added) edits.append(" ");
      if (added) edits.append(el("ins", null, added));
      body.append(edits);
    }
    return body;
  }
  const before = context(0, h.a0, -1);
  if (before) body.append(el("span", "ctx", `…${before} `));
  const gone = snippet(0, h.a0, h.a1);
  const added = snippet(1, h.b0, h.b1);
  if (h.a1 > h.a0) body.append(el("del", null, gone));
  if (h.a1 > h.a0 && h.b1 > h.b0) body.append(" ");
  if (h.b1 > h.b0) body.append(el("ins", null, added));
  const after = context(0, h.a1, 1);
  if (after) body.append(el("span", "ctx", ` ${after}…`));
  return body;
}

function chgItem(id: number, n: number): HTMLElement {
  const h = S.hunks[id]!;
  const li = el("li", "chg");
  li.dataset["h"] = String(id);
  const head = el("div", "chg-head");
  head.append(el("span", "n", String(n + 1)));
  const kind = el("span", `kind k-${h.type}`);
  kind.append(el("i"), kindName(h));
  head.append(kind, el("span", "where", pageRef(h)));
  li.append(head, chgBody(h));
  return li;
}

interface Chip {
  f: Filter;
  label: string;
  count: number;
}

/** Rebuilds the panel from the changes, the filter and the page references. */
export function renderPanel(): void {
  // What was lit belongs to the drawing or the list being replaced; the pointer's next move
  // lights the new elements afresh.
  setHover(null);
  hideTip();
  const hunks = S.hunks;
  const tkA = S.sides[0]?.model?.tk;
  const tkB = S.sides[1]?.model?.tk;
  const count: Record<Hunk["type"], number> = { add: 0, del: 0, mod: 0, move: 0 };
  let plus = 0;
  let minus = 0;
  for (const h of hunks) {
    count[h.type]++;
    if (h.type === "move") {
      // A move's words are neither added nor removed, except the edits inside it.
      for (const [t0, t1] of h.edits ?? []) {
        if (h.moveSide === 0) minus += wordCount(tkA, t0, t1);
        else plus += wordCount(tkB, t0, t1);
      }
      continue;
    }
    minus += wordCount(tkA, h.a0, h.a1);
    plus += wordCount(tkB, h.b0, h.b1);
  }
  const nMoves = Math.floor(count.move / 2);
  const total = hunks.length - nMoves;

  const title = $("#panelTitle");
  if (title) {
    title.textContent =
      total === 0 ? tx("No changes") : total === 1 ? tx("1 change") : tx("{n} changes", { n: total });
  }
  const words = $("#words");
  if (words) {
    if (total === 0) words.replaceChildren();
    else if (plus > 0 || minus > 0) {
      // Numbers only go into the markup; the table's text is ours.
      words.innerHTML = tx(plus === 1 ? "{plus} word added, {minus} removed" : "{plus} words added, {minus} removed", {
        plus: `<b class="p">+${plus}</b>`,
        minus: `<b class="m">\u2212${minus}</b>`,
      });
    } else words.textContent = tx("The text is identical");
  }

  const chips: Chip[] = [
    { f: "all", label: tx("All"), count: total },
    { f: "mod", label: tx("Changes"), count: count.mod },
    { f: "add", label: tx("Additions"), count: count.add },
    { f: "del", label: tx("Removals"), count: count.del },
    { f: "move", label: tx("Moves"), count: nMoves },
  ];
  if (S.filter !== "all" && !chips.some((c) => c.f === S.filter && c.count > 0)) S.filter = "all";
  const chipBox = $("#chips");
  if (chipBox) {
    chipBox.replaceChildren(
      ...chips
        .filter((c) => c.f === "all" || c.count > 0)
        .map((c) => {
          const b = el("button", "chip");
          b.type = "button";
          b.dataset["f"] = c.f;
          b.setAttribute("aria-pressed", String(c.f === S.filter));
          if (c.f !== "all") b.append(el("i", `k-${c.f}`));
          const num = el("b", null, String(c.count));
          b.append(`${c.label} `, num);
          return b;
        }),
    );
  }

  S.view = hunks
    .filter((h) => (S.filter === "all" || h.type === S.filter) && !(h.type === "move" && h.moveSide === 1))
    .map((h) => h.id);

  const list = $("#list");
  if (list) {
    const frag = document.createDocumentFragment();
    for (const note of S.result?.notes ?? []) frag.append(el("li", `note ${note.cls}`, note.text));
    if (!hunks.length) {
      const empty = el("li", "empty-list");
      empty.append(el("b", null, tx("The two texts are identical")), tx("No words were added, removed or changed."));
      frag.append(empty);
    }
    S.view.forEach((id, n) => frag.append(chgItem(id, n)));
    list.replaceChildren(frag);
  }
  S.cur = Math.min(S.cur, S.view.length - 1);
  updateCounter();
}

function reducedMotion(): boolean {
  return typeof matchMedia === "function" && matchMedia("(prefers-reduced-motion: reduce)").matches;
}

/** Makes entry n of the list current and brings it into view in both panes. */
export function goTo(n: number, smooth = true): void {
  const len = S.view.length;
  if (!len) return;
  n = ((n % len) + len) % len;
  S.cur = n;
  const h = S.hunks[S.view[n]!]!;
  const L = S.layout;
  const a = L?.boxes[0].get(h.id);
  const b = L?.boxes[1].get(rightId(h));
  S.navLock = performance.now() + NAV_LOCK_MS;
  // The change chosen stays current until the user scrolls by hand, even when it cannot
  // reach the reading line (near the top or the end of a document).
  S.follow = false;
  const behavior: ScrollBehavior = smooth && !reducedMotion() ? "smooth" : "instant";
  const target = (i: 0 | 1, y0: number) => {
    const sc = scroller(i);
    return sc ? Math.max(0, Math.min(sc.scrollHeight - sc.clientHeight, y0 - READING_LINE * sc.clientHeight)) : 0;
  };
  const bring = (i: 0 | 1, y0: number) => scroller(i)?.scrollTo({ top: target(i, y0), behavior });
  S.landing = null;
  if (h.type === "move" || !S.sync || !a) {
    // Each pane to its own place; neither drives, so the two scrolls leave each other alone.
    S.driver = -1;
    if (a) bring(0, a.y0);
    if (b) bring(1, b.y0);
  } else {
    S.driver = 0;
    if (b) S.landing = { left: target(0, a.y0), right: target(1, b.y0) };
    bring(0, a.y0);
  }
  updateCounter();
  const els = [...(a?.els ?? []), ...(b?.els ?? [])];
  for (const e of els) {
    e.classList.remove("pulse");
    // Reading the layout restarts the animation when the class comes back.
    void (e as HTMLElement).offsetWidth;
    e.classList.add("pulse");
  }
  setTimeout(() => {
    for (const e of els) e.classList.remove("pulse");
  }, PULSE_MS);
  performance.mark("bivera:goto");
}

/** What is lit now, so that unlighting touches only those elements. */
let lit: Element[] = [];
/** The marks stepped back behind the lit change, and the ids lit. */
let dimmed: Element[] = [];
let litIds = new Set<number>();
/** How far beyond a pane's visible part the marks step back too, in visible heights. */
const DIM_REACH = 0.25;
let dimFrame = 0;

/** Each pane's band of content y whose marks step back: its visible part and a little more. */
function bands(): [number, number][] {
  return ([0, 1] as const).map((i) => {
    const sc = scroller(i);
    if (!sc) return [0, -1];
    return [sc.scrollTop - DIM_REACH * sc.clientHeight, sc.scrollTop + (1 + DIM_REACH) * sc.clientHeight];
  });
}

/**
 * Steps back the marks of the other changes in the given bands. Only those: restyling every
 * mark of a long document at once costs a frame or several (1,200 changes: about 90 ms of
 * style work per lighting), and the rest is out of sight; scrolling while a change is lit
 * extends it. The bands are read before any class changes, so reading them lays nothing out.
 */
function dimAround(band: [number, number][]): void {
  const L = S.layout;
  if (!L || S.hover === null) return;
  for (const i of [0, 1] as const) {
    const [top, bottom] = band[i]!;
    for (const [id, box] of L.boxes[i]) {
      if (box.y1 < top || box.y0 > bottom || litIds.has(id)) continue;
      for (const e of box.els) {
        if (e.classList.contains("dim")) continue;
        e.classList.add("dim");
        dimmed.push(e);
      }
    }
  }
}

/** Lights change `id` and its move partner everywhere they are drawn, or unlights with null. */
export function setHover(id: number | null): void {
  if (id === S.hover) return;
  const band = id !== null ? bands() : null;
  for (const e of lit) e.classList.remove("lit");
  for (const e of dimmed) e.classList.remove("dim");
  lit = [];
  dimmed = [];
  S.hover = id;
  $("#ws")?.classList.toggle("hovering", id !== null);
  if (id !== null) {
    const h = S.hunks[id];
    const ids = h && h.partner !== undefined ? [id, h.partner] : [id];
    litIds = new Set(ids);
    const L = S.layout;
    const rulers = document.querySelectorAll("#ws .ruler");
    for (const k of ids) {
      if (L) for (const box of [L.boxes[0].get(k), L.boxes[1].get(k)]) if (box) lit.push(...box.els);
      for (const r of rulers) lit.push(...r.querySelectorAll(`[data-h="${k}"]`));
      const item = document.querySelector(`#list .chg[data-h="${k}"]`);
      if (item) lit.push(item);
    }
    for (const e of lit) e.classList.add("lit");
    if (band) dimAround(band);
  }
  draw();
}

function tipEl(): HTMLElement | null {
  return $("#tip");
}

/** Shows the words of change `id` next to the pointer. */
export function showTip(id: number, e: { clientX: number; clientY: number }): void {
  const tip = tipEl();
  const h = S.hunks[id];
  if (!tip || !h) return;
  tip.replaceChildren(el("span", "tk", kindName(h)));
  if (h.vis) {
    tip.append(el(h.vis.side === 1 ? "ins" : "del", null, h.vis.label));
    if (h.vis.detail) tip.append(el("div", "td", h.vis.detail));
  } else if (h.type === "move") {
    tip.append(el("span", "move-t", snippet(0, h.a0, h.a1, TIP_CHARS) || snippet(1, h.b0, h.b1, TIP_CHARS)));
    if (h.edits?.length || (h.partner !== undefined && S.hunks[h.partner]?.edits?.length)) {
      const { gone, added } = editWords(h);
      if (gone) tip.append(" ", el("del", null, gone));
      if (gone && added) tip.append(" → ");
      if (added) tip.append(el("ins", null, added));
    }
  } else {
    const gone = snippet(0, h.a0, h.a1, TIP_CHARS);
    const added = snippet(1, h.b0, h.b1, TIP_CHARS);
    if (gone) tip.append(el("del", null, gone));
    if (gone && added) tip.append(" → ");
    if (added) tip.append(el("ins", null, added));
  }
  tip.hidden = false;
  moveTip(e);
}

/** Places the tooltip beside the pointer, above it when it would leave the window at the bottom. */
export function moveTip(e: { clientX: number; clientY: number }): void {
  const tip = tipEl();
  if (!tip || tip.hidden) return;
  const w = tip.offsetWidth;
  const ht = tip.offsetHeight;
  const left = Math.min(window.innerWidth - w - 12, e.clientX + 14);
  let top = e.clientY + 18;
  if (top + ht > window.innerHeight) top = e.clientY - ht - 12;
  tip.style.left = `${left}px`;
  tip.style.top = `${top}px`;
}

export function hideTip(): void {
  const tip = tipEl();
  if (tip) tip.hidden = true;
}

function hunkOf(e: Element | null): Element | null {
  return e ? e.closest("[data-h]") : null;
}

/**
 * The change under the pointer in scroller `sc`: the target's own, else the one a few pixels
 * above or below, so that the gap between two lines of one change still counts as that change.
 */
function probe(sc: HTMLElement, e: PointerEvent): Element | null {
  const hit = hunkOf(e.target as Element);
  if (hit) return hit;
  for (const dy of [-PROBE_PX, PROBE_PX]) {
    const p = document.elementFromPoint(e.clientX, e.clientY + dy);
    if (p && sc.contains(p)) {
      const h = hunkOf(p);
      if (h) return h;
    }
  }
  return null;
}

const idOf = (e: Element | null): number | null => (e ? Number((e as HTMLElement).dataset["h"]) : null);

function wirePane(sc: HTMLElement): void {
  sc.addEventListener(
    "scroll",
    () => {
      if (S.hover === null || dimFrame) return;
      dimFrame = requestAnimationFrame(() => {
        dimFrame = 0;
        dimAround(bands());
      });
    },
    { passive: true },
  );
  sc.addEventListener("pointermove", (e) => {
    const id = idOf(probe(sc, e));
    if (id !== S.hover) {
      // The tooltip first: placing it reads its size, and before the marks change their
      // classes that costs only the tooltip's own layout.
      if (id !== null) showTip(id, e);
      else hideTip();
      setHover(id);
    } else if (id !== null) moveTip(e);
  });
  sc.addEventListener("pointerleave", () => {
    setHover(null);
    hideTip();
  });
  sc.addEventListener("click", (e) => {
    const id = idOf(hunkOf(e.target as Element));
    if (id === null) return;
    const n = S.view.indexOf(listed(id));
    if (n < 0) return;
    S.cur = n;
    updateCounter();
  });
}

function wireRibbons(svg: Element): void {
  svg.addEventListener("pointermove", (e) => {
    setHover(idOf(hunkOf((e as PointerEvent).target as Element)));
  });
  svg.addEventListener("pointerleave", () => setHover(null));
  svg.addEventListener("click", (e) => {
    // The ribbons are redrawn under the pointer (lighting redraws them), so the press and the
    // release may land on two copies of one ribbon: ask what is under the pointer now.
    const me = e as MouseEvent;
    const id = idOf(hunkOf(document.elementFromPoint(me.clientX, me.clientY)));
    if (id === null) return;
    const n = S.view.indexOf(listed(id));
    if (n >= 0) goTo(n);
  });
}

function wireList(list: HTMLElement): void {
  const item = (t: EventTarget | null) => (t instanceof Element ? t.closest<HTMLElement>(".chg") : null);
  list.addEventListener("pointerover", (e) => {
    const it = item(e.target);
    if (it) setHover(Number(it.dataset["h"]));
  });
  list.addEventListener("pointerout", (e) => {
    const it = item(e.target);
    if (it && item(e.relatedTarget) !== it) setHover(null);
  });
  list.addEventListener("click", (e) => {
    const it = item(e.target);
    if (!it) return;
    const n = S.view.indexOf(Number(it.dataset["h"]));
    if (n >= 0) goTo(n);
  });
  $("#chips")?.addEventListener("click", (e) => {
    const chip = e.target instanceof Element ? e.target.closest<HTMLElement>(".chip") : null;
    const f = chip?.dataset["f"] as Filter | undefined;
    if (!f || f === S.filter) return;
    S.filter = f;
    renderPanel();
  });
}

/** The pointer over the panes, the ribbons and the list, and the top-bar arrows; set up once. */
export function wirePanel(): void {
  for (const i of [0, 1] as const) {
    const sc = scroller(i);
    if (sc) wirePane(sc);
  }
  const svg = $("#ribbons");
  if (svg) wireRibbons(svg);
  const list = $("#list");
  if (list) wireList(list);
  $("#next")?.addEventListener("click", () => goTo(S.cur + 1));
  $("#prev")?.addEventListener("click", () => goTo(S.cur < 0 ? S.view.length - 1 : S.cur - 1));
}
