// The workspace around the drawing: showing it or the start screen, the question dialog,
// and the page's side of the flow (connected here, so that the flow never reaches the page).

import { $, busy, nextFrame, numArticle, toast, tx } from "./util";
import { paintDrops } from "./intake";
import { ask, askPassword } from "./dialog";
import { closeComparison, connectFlow, invert } from "../flow/flow";
import { pending, S } from "../flow/state";
import { render } from "../view/render";
import { scroller } from "../view/frame";
import { showRevHint } from "../view/heads";

/** The toolbar items that belong to an open comparison. */
const WS_ITEMS = ["#nav", "#sim", "#sep1", "#zoom", "#newBtn", "#panelBtn", "#printBtn"];

function show(sel: string, on: boolean): void {
  const e = document.querySelector<HTMLElement>(sel);
  if (e) e.hidden = !on;
}

export function workspaceShown(): boolean {
  const ws = $("#ws");
  return ws !== null && !ws.hidden;
}

/** The low-similarity warning; "Change file" goes back to the start screen. */
export async function confirmDifferent(sim: number): Promise<boolean> {
  const pct = Math.floor(sim * 100 + 0.5);
  const ok = await ask({
    title: tx("These documents look different"),
    text: tx(
      "Only {pct}% of the text is shared. Did you pick the wrong file? You can change it or see all the changes anyway.",
      { pct: String(pct), art: numArticle(pct) },
    ),
    ok: tx("Compare anyway"),
    cancel: tx("Change file"),
    pct,
  });
  return ok;
}

export function showWorkspace(): void {
  show("#landing", false);
  show("#ws", true);
  for (const sel of WS_ITEMS) show(sel, true);
}

export function showLanding(): void {
  show("#landing", true);
  show("#ws", false);
  for (const sel of WS_ITEMS) show(sel, false);
  document.title = "Bivera";
  for (const i of [0, 1] as const) {
    const s = S.sides[i];
    if (s) pending[i] = s.file;
  }
  paintDrops();
}


/** Shows the workspace and draws the comparison; the left pane keeps its place when asked. */
async function draw(keepScroll: boolean): Promise<void> {
  const sc = [scroller(0), scroller(1)].filter((e): e is HTMLElement => e !== null);
  const left = sc[0];
  const frac = keepScroll && left ? left.scrollTop / Math.max(1, left.scrollHeight) : 0;
  showWorkspace();
  await render();
  if (keepScroll && left) {
    S.driver = 0;
    left.scrollTop = frac * left.scrollHeight;
  } else {
    for (const s of sc) s.scrollTop = 0;
  }
  showRevHint();
}

/** Connects the flow to the page and wires the buttons that belong to it. */
export function wireWorkspace(): void {
  const busyShown = () => $("#busy")?.hidden === false;
  const inApp = () => document.documentElement.classList.contains("app");
  connectFlow({
    busy,
    busyShown,
    nextFrame,
    toast,
    confirmDifferent,
    draw,
    showLanding,
    workspaceShown,
    askPassword,
    paintSlots: paintDrops,
    ask,
    inApp,
  });
  $("#home")?.addEventListener("click", () => {
    if (S.sides[0]) showLanding();
  });
  $("#newBtn")?.addEventListener("click", () => {
    closeComparison();
    showLanding();
  });
  $("#invertBtn")?.addEventListener("click", () => void invert());
}
