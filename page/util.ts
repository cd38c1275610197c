// The small helpers of the page's elements, with the texts and units of texts/texts.ts
// re-exported, so that a module of the page finds everything in one import.

export * from "../texts/texts";
import { visibleControls } from "../texts/texts";

/** The first element matching `sel` inside `root` (the whole page by default), or null. */
export function $<T extends Element = HTMLElement>(sel: string, root: ParentNode = document): T | null {
  return root.querySelector<T>(sel);
}

/** Every element matching `sel` inside `root`, in document order. */
export function $$<T extends Element = HTMLElement>(sel: string, root: ParentNode = document): T[] {
  return Array.from(root.querySelectorAll<T>(sel));
}

/**
 * Like `$`, for the page's own fixed markup: a missing element is a fault of
 * the page, not of the user's input, so it throws.
 */
export function need<T extends Element = HTMLElement>(sel: string, root: ParentNode = document): T {
  const e = root.querySelector<T>(sel);
  if (!e) throw new Error(`missing element ${sel}`);
  return e;
}

/** A new element with an optional class name and an optional plain text. */
export function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  cls?: string | null,
  text?: string | null,
): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text != null) e.textContent = text;
  return e;
}

/** How long a toast stays on screen, in milliseconds. */
export const TOAST_MS = 4200;
let toastTimer: ReturnType<typeof setTimeout> | undefined;

/**
 * A message as text nodes, safe to show whatever names it quotes: bidirectional controls
 * made visible, and every name in «» (how the table quotes file and author names) in a
 * `bdi` of its own, so that right-to-left letters in it cannot reorder the sentence. The
 * text reads as the message, marks aside.
 */
export function messageNodes(msg: string): Node[] {
  const out: Node[] = [];
  const text = visibleControls(msg);
  const quoted = /«([^»]*)»/g;
  let at = 0;
  for (let m = quoted.exec(text); m; m = quoted.exec(text)) {
    out.push(document.createTextNode(text.slice(at, m.index + 1)), el("bdi", null, m[1] ?? ""));
    at = m.index + m[0].length - 1;
  }
  out.push(document.createTextNode(text.slice(at)));
  return out;
}

/** Shows `msg` as plain text at the bottom of the window; a newer toast replaces it. */
export function toast(msg: string): void {
  const t = $("#toast");
  if (!t) return;
  t.replaceChildren(...messageNodes(msg));
  t.classList.add("show");
  clearTimeout(toastTimer);
  toastTimer = setTimeout(() => t.classList.remove("show"), TOAST_MS);
}

/** What the veil's cancel button calls while it is shown. */
let onBusyCancel: (() => void) | null = null;

/**
 * Shows or hides the busy veil; a non-empty `text` replaces its message. With `onCancel` the
 * veil carries its cancel button, which calls it; any other call takes the button away.
 */
export function busy(on: boolean, text?: string, onCancel?: () => void): void {
  const v = $("#busy");
  if (!v) return;
  if (text) {
    const t = $("#busyText");
    if (t) t.textContent = text;
  }
  const b = $<HTMLButtonElement>("#busyCancel");
  if (b) {
    onBusyCancel = on && onCancel ? onCancel : null;
    b.hidden = onBusyCancel === null;
    if (!b.dataset["wired"]) {
      b.dataset["wired"] = "1";
      b.addEventListener("click", () => onBusyCancel?.());
    }
  }
  v.hidden = !on;
  v.setAttribute("aria-busy", on ? "true" : "false");
}

/** Completes after two animation frames: by then what changed before the call is painted. */
export function nextFrame(): Promise<void> {
  return new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(() => resolve())));
}
