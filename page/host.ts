// Adapts the page to the desktop window that hosts it. It must run before the
// main script so that the `app` look applies from the first paint.
//
// Inside the application the top bar is the window's title bar: a primary
// press on its empty parts moves the window and a double click maximises it.
// Controls inside it keep working, and elements marked "false" are left out
// with everything inside them. On a Mac-like window (buttons overlaid on the
// page) the top bar leaves room for the window buttons, less in full screen.
// In a plain browser there is no host and none of this happens.

interface HostHandler {
  postMessage(msg: unknown): Promise<unknown> | unknown;
}

interface HostWindow {
  webkit?: { messageHandlers?: { bivera?: HostHandler } };
  biveraHost?: { platform?: string; overlayButtons?: boolean };
}

/** The attribute that marks a drag area: "deep" for it and its content, "false" to exclude. */
export const DRAG_ATTR = "data-drag-region";

/** Elements that keep their own pointer behaviour inside a drag area. */
const CONTROL =
  "button, a, input, select, textarea, label, summary, [contenteditable]:not([contenteditable='false'])," +
  " [tabindex]:not([tabindex='-1'])," +
  " [role='button'], [role='link'], [role='menuitem'], [role='tab'], [role='checkbox']," +
  " [role='radio'], [role='switch'], [role='option']";

function handler(): HostHandler | null {
  return (window as unknown as HostWindow).webkit?.messageHandlers?.bivera ?? null;
}

function send(msg: unknown): Promise<unknown> {
  const h = handler();
  if (!h) return Promise.resolve(null);
  try {
    return Promise.resolve(h.postMessage(msg));
  } catch (e) {
    return Promise.reject(e);
  }
}

/** Whether a press on `target` should move the window. */
export function inDragArea(target: EventTarget | null): boolean {
  let n: Element | null = target instanceof Element ? target : target instanceof Node ? target.parentElement : null;
  if (!n) return false;
  if (n.closest(CONTROL)) return false;
  const area = n.closest(`[${DRAG_ATTR}]`);
  return area !== null && area.getAttribute(DRAG_ATTR) === "deep";
}

function markAreas(): void {
  document.querySelector(".topbar")?.setAttribute(DRAG_ATTR, "deep");
  for (const sel of ["#zoomVal", "#printMenu"]) document.querySelector(sel)?.setAttribute(DRAG_ATTR, "false");
}

function wireDrag(): void {
  // Where the second press of a double click landed: the window is maximised
  // on its release only if the pointer has not moved in between.
  let second: { x: number; y: number } | null = null;
  document.addEventListener("mousedown", (e) => {
    if (e.button !== 0 || !inDragArea(e.target)) return;
    if (e.detail >= 2) {
      // The second press of a double click: keep the window still, the
      // dblclick below maximises or restores it.
      second = { x: e.screenX, y: e.screenY };
      e.preventDefault();
      return;
    }
    second = null;
    e.preventDefault();
    send({ cmd: "drag" }).catch(() => {});
  });
  document.addEventListener("dblclick", (e) => {
    const still = second !== null && second.x === e.screenX && second.y === e.screenY;
    second = null;
    if (e.button !== 0 || !still || !inDragArea(e.target)) return;
    e.preventDefault();
    send({ cmd: "maximize" }).catch(() => {});
  });
}

function askFullscreen(): void {
  send({ cmd: "fullscreen", window: "main" }).then(
    (full) => document.documentElement.classList.toggle("fullscreen", full === true),
    // No answer changes nothing.
    () => {},
  );
}

/**
 * Tells the desktop window how the next print's sheets lie: its print engine does not read
 * the page's own page rule. Resolves at once in a browser, and whatever the shell answers.
 */
export function preparePrint(landscape: boolean): Promise<void> {
  return send({ cmd: "pageSetup", landscape }).then(
    () => {},
    () => {},
  );
}

function start(): void {
  if (!handler()) return;
  const root = document.documentElement;
  root.classList.add("app");
  const w = window as unknown as HostWindow;
  const mac = /Mac/.test(navigator.platform || navigator.userAgent) || w.biveraHost?.overlayButtons === true;
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", markAreas, { once: true });
  else markAreas();
  wireDrag();
  if (mac) {
    root.classList.add("mac");
    askFullscreen();
    window.addEventListener("resize", askFullscreen);
  }
}

start();
