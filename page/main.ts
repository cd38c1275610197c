// The page's entry: the host script first, so the window's look applies before anything
// else, then the workspace (which connects the flow to the drawing) and the start screen.
import "./host";
import { busy, toast, tx } from "./util";
import { wireWorkspace } from "./workspace";
import { wireIntake } from "./intake";
import { wireFrame } from "../view/frame";
import { wireHeads } from "../view/heads";
import { wirePanel } from "../view/panel";
import { wirePrint } from "../export/print";
import { wireRibbons } from "../view/ribbons";
import { applyStoredTheme, wireToolbar } from "../view/toolbar";
import { wireKeys } from "../view/keys";

applyStoredTheme();
busy(false);
wireWorkspace();
wireIntake();
wireFrame();
wirePanel();
wirePrint();
wireHeads();
wireRibbons();
wireToolbar();
wireKeys();

// The desktop window says where a saved or printed file went, once it is written.
document.addEventListener("bivera:saved", (e) => {
  const path = (e as CustomEvent<unknown>).detail;
  if (typeof path === "string" && path) toast(tx("Saved in “{path}”", { path }));
});

// The browser tests read the drawing's numbers through this; a user's page never has it.
if (new URLSearchParams(location.search).has("inspect")) {
  void import("./inspect").then((m) => m.exposeForTests());
}
