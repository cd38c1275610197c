// The page's entry: the host script first, so the window's look applies before anything
// else, then the workspace (which connects the flow to the drawing) and the start screen.
import "./host";
import { busy } from "./util";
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

// The browser tests read the drawing's numbers through this; a user's page never has it.
if (new URLSearchParams(location.search).has("inspect")) {
  void import("./inspect").then((m) => m.exposeForTests());
}
