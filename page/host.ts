// Adapts the page to the desktop window that hosts it. It must run before the
// main script so that the `app` look applies from the first paint.
//
// Inside the application the top bar is the window's title bar: a primary
// press on its empty parts moves the window and a double click maximises it.
// Controls inside it keep working, and elements marked "false" are left out
// with everything inside them. On a Mac-like window (buttons overlaid on the
// page) the top bar leaves room for the window buttons, less in full screen.
// In a plain browser there is no host and none of this happens.
//
// The GTK window cannot hand a Blob, FormData or stream request body to its custom scheme
// (the web process crashes looking for the blob), while strings and byte arrays pass intact:
// there every request's body is read into bytes before it is sent.

interface HostHandler {
  postMessage(msg: unknown): Promise<unknown> | unknown;
}

interface HostWindow {
  webkit?: { messageHandlers?: { bivera?: HostHandler } };
  biveraHost?: { platform?: string; overlayButtons?: boolean };
}

type Fetch = (input: RequestInfo | URL, init?: RequestInit) => Promise<Response>;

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

/** Whether a request body reaches a custom scheme as it is. */
function plainBody(b: BodyInit | null | undefined): boolean {
  return (
    b === undefined ||
    b === null ||
    typeof b === "string" ||
    b instanceof ArrayBuffer ||
    ArrayBuffer.isView(b) ||
    b instanceof URLSearchParams
  );
}

/**
 * `send` with every Blob, FormData or stream body read into bytes first (its content type
 * kept unless the request names one), and a Request's own body likewise; the request is
 * otherwise sent as the page made it.
 */
export function withByteBodies(send: Fetch): Fetch {
  return async (input, init) => {
    if (init && !plainBody(init.body)) {
      const packed = new Response(init.body);
      const headers = new Headers(init.headers ?? (input instanceof Request ? input.headers : undefined));
      const type = packed.headers.get("content-type");
      if (type && !headers.has("content-type")) headers.set("content-type", type);
      init = { ...init, body: await packed.arrayBuffer(), headers };
    } else if (
      input instanceof Request &&
      input.method !== "GET" &&
      input.method !== "HEAD" &&
      !(init && "body" in init)
    ) {
      input = new Request(input, { body: await input.clone().arrayBuffer() });
    }
    return send(input, init);
  };
}

function start(): void {
  if (!handler()) return;
  const w = window as unknown as HostWindow;
  if (w.biveraHost?.platform === "gtk") window.fetch = withByteBodies(window.fetch.bind(window));
  const root = document.documentElement;
  root.classList.add("app");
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
