// File intake: the start screen's two slots, the picker, dragging files onto a slot, the
// start screen or the open comparison, and the feedback while files are dragged.
//
// The slots hold the files (`pending`) until both are there; 350 ms after the last change a
// comparison starts by itself, so choosing the second file right after the first starts one
// comparison, not two. Files dropped on the workspace replace the side under the pointer
// (one file) or, after asking, start a new comparison (two). Every refusal is one toast and
// leaves the slots, the state and the screen as they were.

import { $, $$, busy, el, fmtSize, nextFrame, toast, tx, UserError, visibleControls } from "./util";
import { readSide, releaseSide, report, run, start } from "../flow/flow";
import { ask, isAsking } from "./dialog";
import { pending, refusals, S, setManualOrder } from "../flow/state";
import { launchFiles } from "../flow/client";

/** The wait between the last change of the slots and the automatic start. */
export const START_DELAY_MS = 350;
/** What the picker offers. */
const PICKER_ACCEPT =
  ".docx,.pdf,application/pdf,application/vnd.openxmlformats-officedocument.wordprocessingml.document";
// The names a slot takes. Reading a file decides its kind again, in the core, from its name
// and its type (a file dropped two at a time skips this check, and the core refuses it).
const ACCEPT_NAME = /\.(docx|pdf)$/i;
const DOC_NAME = /\.doc$/i;

export const TOO_MANY = tx("You can compare only two files at a time: drag one or two.");

let startTimer: ReturnType<typeof setTimeout> | null = null;

export function acceptName(name: string): boolean {
  return ACCEPT_NAME.test(name);
}

/** The two slot elements, left then right. */
function drops(): HTMLElement[] {
  return $$<HTMLElement>(".drop").sort((a, b) => Number(a.dataset["side"]) - Number(b.dataset["side"]));
}

const SVG = "http://www.w3.org/2000/svg";

function svg<K extends keyof SVGElementTagNameMap>(tag: K, attrs: Record<string, string | number>): SVGElementTagNameMap[K] {
  const e = document.createElementNS(SVG, tag);
  for (const [k, v] of Object.entries(attrs)) e.setAttribute(k, String(v));
  return e;
}

/** The file icon of a slot: a page with a folded corner, badged with the kind when known. */
export function FILE_GLYPH(kind: "pdf" | "docx" | null): SVGSVGElement {
  const g = svg("svg", { class: "glyph", viewBox: "0 0 46 56", width: 46, height: 56, "aria-hidden": "true" });
  g.append(
    svg("path", {
      class: "g-page",
      d: "M4 3 H30 L42 15 V53 H4 Z",
      fill: "var(--chrome)",
      stroke: "var(--line)",
      "stroke-width": 1.5,
      "stroke-linejoin": "round",
    }),
    svg("path", {
      class: "g-fold",
      d: "M30 3 V15 H42",
      fill: "none",
      stroke: "var(--line)",
      "stroke-width": 1.5,
      "stroke-linejoin": "round",
    }),
  );
  if (kind) {
    g.append(svg("rect", { x: 0, y: 30, width: 30, height: 15, rx: 3, fill: kind === "pdf" ? "#B42318" : "#2B579A" }));
    const t = svg("text", {
      x: 15,
      y: 41,
      "text-anchor": "middle",
      "font-family": "var(--ui)",
      "font-weight": "bold",
      "font-size": 9,
      fill: "#fff",
    });
    t.textContent = kind.toUpperCase();
    g.append(t);
  } else {
    for (const [x1, y1, x2, y2] of [
      [12, 24, 30, 24],
      [12, 30, 30, 30],
      [12, 36, 24, 36],
    ] as const) {
      g.append(
        svg("line", { class: "g-lines", x1, y1, x2, y2, stroke: "var(--faint)", "stroke-width": 1.5, "stroke-linecap": "round" }),
      );
    }
  }
  return g;
}

/** The part of a slot that painting replaces; the corner tag and the input stay. */
function body(slot: HTMLElement): HTMLElement {
  let b = slot.querySelector<HTMLElement>(".drop-body");
  if (!b) {
    b = el("div", "drop-body");
    slot.append(b);
  }
  return b;
}

/** Redraws both slots from `pending`. */
export function paintDrops(): void {
  drops().forEach((slot, i) => {
    const f = pending[i] ?? null;
    const why = f ? refusals.get(f) : undefined;
    slot.classList.toggle("filled", f !== null);
    slot.classList.toggle("refused", why !== undefined);
    const b = body(slot);
    b.replaceChildren();
    if (!f) {
      const hint = el("div", "drop-hint");
      // The hint's line break and underlined phrase are markup of our own table.
      hint.innerHTML = tx("Drag a .docx or .pdf file here<br>or <u>choose it from your computer</u>");
      b.append(FILE_GLYPH(null), el("div", "drop-title", tx(i === 0 ? "Original version" : "New version")), hint);
    } else {
      const card = el("div", "file-card");
      const info = el("div", "file-info");
      info.append(el("div", "file-name", visibleControls(f.name)));
      // A refused file keeps its slot with the reason under its name until it is replaced.
      if (why !== undefined) info.append(el("div", "file-why", why));
      info.append(el("div", "file-meta", `${fmtSize(f.size)} · ${tx("click to change")}`));
      card.append(FILE_GLYPH(/\.pdf$/i.test(f.name) ? "pdf" : /\.docx$/i.test(f.name) ? "docx" : null), info);
      b.append(card);
    }
  });
}

/** Schedules the automatic start when both slots hold a file; every change restarts the wait. */
export function maybeStart(): void {
  cancelStart();
  if (!pending[0] || !pending[1]) return;
  if (refusals.has(pending[0]) || refusals.has(pending[1])) return;
  performance.mark("bivera:chosen");
  startTimer = setTimeout(() => {
    startTimer = null;
    const [a, b] = pending;
    if (a && b) void start(a, b).then(paintDrops);
  }, START_DELAY_MS);
}

export function cancelStart(): void {
  if (startTimer !== null) clearTimeout(startTimer);
  startTimer = null;
}

/** Puts a file into slot i after checking its name. */
export function setPending(i: 0 | 1, f: File): void {
  if (!acceptName(f.name)) {
    toast(
      DOC_NAME.test(f.name)
        ? tx(".doc files aren’t supported: save them as .docx from Word.")
        : tx("Use a .docx or .pdf file."),
    );
    return;
  }
  pending[i] = f;
  setManualOrder(false);
  paintDrops();
  maybeStart();
}

/**
 * Two files into the slots in the order listed, names unchecked (reading refuses them).
 * `manual`: the order was chosen (named on the command line), so dates never swap them.
 */
function setBoth(a: File, b: File, manual = false): void {
  pending[0] = a;
  pending[1] = b;
  setManualOrder(manual);
  paintDrops();
  maybeStart();
}

export function swapSlots(): void {
  [pending[0], pending[1]] = [pending[1], pending[0]];
  setManualOrder(true);
  paintDrops();
  maybeStart();
}

function wsShown(): boolean {
  const ws = $("#ws");
  return ws !== null && !ws.hidden;
}

function panes(): HTMLElement[] {
  return $$<HTMLElement>("#ws .pane");
}

function filesOf(e: DragEvent): File[] {
  return Array.from(e.dataTransfer?.files ?? []);
}

/** How many files a drag carries: its file items, or else its files. */
function dragCount(e: DragEvent): number {
  const dt = e.dataTransfer;
  if (!dt) return 0;
  const items = Array.from(dt.items ?? []).filter((it) => it.kind === "file").length;
  return items || dt.files.length;
}

/** The side under the pointer: a pane's own side, else left or right of the gutter's middle. */
export function dropSide(e: DragEvent): 0 | 1 {
  const t = e.target instanceof Element ? e.target.closest<HTMLElement>(".pane") : null;
  if (t && (t.dataset["side"] === "0" || t.dataset["side"] === "1")) return t.dataset["side"] === "0" ? 0 : 1;
  const g = $("#ws .gutter");
  if (g) {
    const r = g.getBoundingClientRect();
    return e.clientX < r.left + r.width / 2 ? 0 : 1;
  }
  return e.clientX < window.innerWidth / 2 ? 0 : 1;
}

/** The feedback while files are dragged over the workspace. */
export function showDrag(e: DragEvent): void {
  const ws = $("#ws");
  if (!ws || !wsShown() || isAsking()) return;
  const n = dragCount(e);
  for (const p of panes()) p.classList.remove("drop-over");
  ws.dataset["drop"] = n > 2 ? "many" : n === 2 ? "two" : "";
  if (n === 1) panes()[dropSide(e)]?.classList.add("drop-over");
}

export function clearDrag(): void {
  const ws = $("#ws");
  if (ws) ws.dataset["drop"] = "";
  for (const p of panes()) p.classList.remove("drop-over");
}

/** One file dropped on the workspace replaces the side under the pointer. */
async function replaceSide(i: 0 | 1, f: File): Promise<void> {
  try {
    busy(true, tx("Reading the document…"));
    await nextFrame();
    const side = await readSide(f);
    const old = S.sides[i];
    S.sides[i] = side;
    pending[i] = f;
    setManualOrder(true);
    if (old && old !== side) releaseSide(old);
    await run({ ask: true });
    toast(tx(i === 1 ? "“{name}” is now on the right" : "“{name}” is now on the left", { name: f.name }));
  } catch (err) {
    report(err, "This file can’t be read.");
  }
}

async function twoOnWorkspace(a: File, b: File): Promise<void> {
  const ok = await ask({
    title: tx("Start a new comparison?"),
    text: tx("You dragged in two files, “{a}” and “{b}”. The open comparison will be closed.", {
      a: a.name,
      b: b.name,
    }),
    ok: tx("New comparison"),
    cancel: tx("Cancel"),
    pct: null,
  });
  if (!ok) return;
  if (!acceptName(a.name) || !acceptName(b.name)) {
    toast(tx("Use .docx or .pdf files."));
    return;
  }
  cancelStart();
  pending[0] = a;
  pending[1] = b;
  setManualOrder(false);
  await start(a, b);
  paintDrops();
}

/** Files arriving on the start screen outside the slots (dropped, or named at launch). */
function onLanding(files: File[]): void {
  if (files.length > 2) toast(TOO_MANY);
  else if (files.length === 2) setBoth(files[0]!, files[1]!);
  else if (files.length === 1) setPending(pending[0] ? 1 : 0, files[0]!);
}

function onWindowDrop(e: DragEvent): void {
  e.preventDefault();
  clearDrag();
  const files = filesOf(e);
  if (!files.length) return;
  if (files.length > 2) {
    toast(TOO_MANY);
    return;
  }
  if (wsShown()) {
    if (isAsking()) return;
    if (files.length === 2) void twoOnWorkspace(files[0]!, files[1]!);
    else void replaceSide(dropSide(e), files[0]!);
    return;
  }
  onLanding(files);
}

function wireSlot(slot: HTMLElement, i: 0 | 1): void {
  let input = slot.querySelector<HTMLInputElement>("input[type=file]");
  if (!input) {
    input = el("input");
    input.type = "file";
    input.hidden = true;
    slot.append(input);
  }
  if (!input.accept) input.accept = PICKER_ACCEPT;
  const inp = input;
  slot.addEventListener("click", (e) => {
    if (e.target !== inp) inp.click();
  });
  slot.addEventListener("keydown", (e) => {
    if (e.target === slot && (e.key === "Enter" || e.key === " ")) {
      e.preventDefault();
      inp.click();
    }
  });
  inp.addEventListener("change", () => {
    const f = inp.files?.[0];
    inp.value = "";
    if (f) setPending(i, f);
  });
  // Only a drag that carries files lights the slot: dragged text is no file for it.
  const light = (e: DragEvent) => {
    e.preventDefault();
    slot.classList.toggle("over", dragCount(e) > 0);
  };
  slot.addEventListener("dragenter", light);
  slot.addEventListener("dragover", light);
  slot.addEventListener("dragleave", (e) => {
    const to = e.relatedTarget;
    if (!(to instanceof Node) || !slot.contains(to)) slot.classList.remove("over");
  });
  slot.addEventListener("drop", (e) => {
    e.preventDefault();
    e.stopPropagation();
    slot.classList.remove("over");
    clearDrag();
    const files = filesOf(e);
    if (files.length > 2) toast(TOO_MANY);
    else if (files.length === 2) setBoth(files[0]!, files[1]!);
    else if (files.length === 1) setPending(i, files[0]!);
  });
}

/**
 * Puts the files named on the command line into the slots, each where it was named: the
 * first on the left, the second on the right, in that order (the command line says which
 * is the original). A file that can't be read is said on the start screen instead.
 */
async function takeLaunchFiles(): Promise<void> {
  let got: Awaited<ReturnType<typeof launchFiles>>;
  try {
    got = await launchFiles();
  } catch (err) {
    console.error(err);
    // The first request a page makes: an address without its key is told at once.
    if (err instanceof UserError) toast(err.message);
    return;
  }
  if (wsShown()) return;
  const { files, errors } = got;
  if (errors.length) toast(errors.map((e) => e.message).join(" "));
  if (files.length === 2 && !errors.length) {
    setBoth(files[0]!.file, files[1]!.file, true);
  } else {
    for (const f of files) if (f.slot === 0 || f.slot === 1) setPending(f.slot, f.file);
    if (files.length) setManualOrder(true);
  }
}

export function wireIntake(): void {
  drops().forEach((slot, i) => wireSlot(slot, i === 0 ? 0 : 1));
  $("#swapBtn")?.addEventListener("click", (e) => {
    e.stopPropagation();
    swapSlots();
  });
  // A file dropped outside the slots must never be opened by the web view itself.
  const over = (e: DragEvent) => {
    e.preventDefault();
    showDrag(e);
  };
  window.addEventListener("dragenter", over);
  window.addEventListener("dragover", over);
  window.addEventListener("dragleave", (e) => {
    if (!e.relatedTarget) clearDrag();
  });
  window.addEventListener("drop", onWindowDrop);
  paintDrops();
  void takeLaunchFiles();
}
