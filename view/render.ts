// The workspace's drawing step. Until the page renderers exist it shows what the comparison
// established, without drawing any page: each pane's head names its file, the top bar shows
// the share of text in common, and the panel's title counts the changes. The renderers replace the body of `render` and keep its contract:
// both sides drawn into their scrolling areas, the zoom applied when it returns.

import { $, $$, el, tx } from "../page/util";
import { S } from "../flow/state";

function countText(n: number): string {
  if (n === 0) return tx("No changes");
  if (n === 1) return tx("1 change");
  return tx("{n} changes", { n });
}

export async function render(): Promise<void> {
  const panes = $$<HTMLElement>("#ws .pane");
  panes.forEach((pane, i) => {
    const side = S.sides[i];
    const head = $(".pane-head", pane);
    if (head) {
      head.replaceChildren();
      if (side) head.append(el("span", "ph-name", side.file.name));
    }
    const sc = $(".scroller", pane);
    if (sc) sc.replaceChildren();
  });
  const sim = $("#sim");
  if (sim && S.result) {
    const pct = Math.round(S.result.sim * 100);
    const bar = $(".sim-bar > i", sim);
    if (bar) {
      bar.style.width = `${pct}%`;
      bar.style.background = pct < 40 ? "var(--old)" : pct < 70 ? "var(--move)" : "var(--new)";
    }
    const fig = $(".sim-pct", sim);
    if (fig) fig.textContent = `${pct}%`;
  }
  const title = $("#panelTitle");
  if (title) title.textContent = countText(S.hunks.length);
}
