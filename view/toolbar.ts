// The workspace's controls in the top bar and the gutter head: synchronised scrolling, the
// zoom steps, the change panel, and the light or dark theme kept between launches.
//
// Zoom and panel changes refit the pages through `keepPosition`, so each pane stays at the
// same share of its content. The theme is the root's data-theme; the page's theme colour
// follows it so that the installed application's title bar matches.

import { S } from "../flow/state";
import { $, toast, tx } from "../page/util";
import { applyZoom, keepPosition, ownSizeMul } from "./frame";

/** The zoom multipliers over the automatic fit; 1 is the fifth. */
export const zoomSteps = [0.5, 0.67, 0.75, 0.85, 1, 1.15, 1.3, 1.5, 1.75, 2];
/** Where the panel is shown by default (and hidden by a class), narrower where it is not. */
const WIDE = "(min-width: 1181px)";
const THEME_KEY = "bivera-theme";

function press(sel: string, on: boolean): void {
  $(sel)?.setAttribute("aria-pressed", String(on));
}

/** Turns synchronised scrolling on or off. */
export function setSync(v: boolean): void {
  S.sync = v;
  press("#syncBtn", v);
  toast(tx(v ? "Synchronized scrolling on" : "Independent scrolling"));
}

/** Refits both panes keeping their place, when a comparison is drawn. */
function refit(): void {
  if (S.layout) keepPosition(applyZoom);
}

/** A step this close (as a share of it) to the pages' own size gives way to it. */
const OWN_SIZE_NEAR = 0.1;

/**
 * The steps for the current fit: the fixed multipliers, with the one that shows the pages at
 * their own size (100 %) among them in place of any step too close to it, so that a reviewer
 * can reach 100 % exactly. The fit itself (1) always stays a step.
 */
function stepsFor(own: number): number[] {
  const first = zoomSteps[0]!;
  const last = zoomSteps[zoomSteps.length - 1]!;
  if (!(own > first && own < last) || Math.abs(own - 1) < 0.01) return zoomSteps;
  const kept = zoomSteps.filter((z) => z === 1 || Math.abs(z - own) > OWN_SIZE_NEAR * z);
  return [...kept, own].sort((x, y) => x - y);
}

/** Moves the zoom multiplier `d` steps (+1 or -1), stopping at the first and last. */
export function zoomBy(d: number): void {
  const steps = stepsFor(ownSizeMul());
  let i = steps.findIndex((z) => z >= S.zoomMul - 0.001);
  let to = i < 0 ? steps.indexOf(1) + d : i + d;
  // Between two steps (the own size moved with the window): "+" goes to the next one up.
  if (i >= 0 && d > 0 && steps[i]! > S.zoomMul + 0.001) to = i;
  S.zoomMul = steps[Math.max(0, Math.min(steps.length - 1, to))]!;
  refit();
}

function wide(): boolean {
  return typeof matchMedia === "function" ? matchMedia(WIDE).matches : true;
}

/** Shows or hides the change panel; the panes get the room, so the pages are fitted again. */
export function setPanel(show: boolean): void {
  const ws = $("#ws");
  if (!ws) return;
  if (wide()) ws.classList.toggle("no-panel", !show);
  else ws.classList.toggle("show-panel", show);
  press("#panelBtn", show);
  if (S.layout) requestAnimationFrame(refit);
}

function storedTheme(): string | null {
  try {
    return localStorage.getItem(THEME_KEY);
  } catch {
    // Storage refused (a private window): the theme then lasts for this page only.
    return null;
  }
}

/** Copies the theme's chrome colour into the page's theme colour. */
export function paintThemeColor(): void {
  const c = getComputedStyle(document.documentElement).getPropertyValue("--chrome").trim();
  const meta = document.querySelector<HTMLMetaElement>('meta[name="theme-color"]');
  if (meta && c) meta.content = c;
}

/** The stored theme, or the system's dark preference at a first launch. */
export function applyStoredTheme(): void {
  const t = storedTheme();
  const root = document.documentElement;
  if (t === "light" || t === "dark") root.setAttribute("data-theme", t);
  else if (typeof matchMedia === "function" && matchMedia("(prefers-color-scheme: dark)").matches) root.setAttribute("data-theme", "dark");
  paintThemeColor();
}

function toggleTheme(): void {
  const root = document.documentElement;
  const next = root.getAttribute("data-theme") === "dark" ? "light" : "dark";
  root.setAttribute("data-theme", next);
  try {
    localStorage.setItem(THEME_KEY, next);
  } catch {
    // Not stored: the choice still holds until the page is left.
  }
  paintThemeColor();
}

/** Wires the toolbar's controls; once, when the page starts. */
export function wireToolbar(): void {
  $("#syncBtn")?.addEventListener("click", () => setSync(!S.sync));
  $("#zoomIn")?.addEventListener("click", () => zoomBy(1));
  $("#zoomOut")?.addEventListener("click", () => zoomBy(-1));
  $("#zoomVal")?.addEventListener("click", () => {
    S.zoomMul = 1;
    refit();
  });
  $("#panelBtn")?.addEventListener("click", () => setPanel($("#panelBtn")?.getAttribute("aria-pressed") !== "true"));
  $("#themeBtn")?.addEventListener("click", toggleTheme);
  press("#panelBtn", wide());
  if (typeof matchMedia === "function") {
    matchMedia(WIDE).addEventListener("change", (e) => {
      const ws = $("#ws");
      // A narrow window hides the panel by default: what was shown there does not carry over.
      if (!e.matches) ws?.classList.remove("show-panel");
      press("#panelBtn", e.matches && !ws?.classList.contains("no-panel"));
    });
  }
}
