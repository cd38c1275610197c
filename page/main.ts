// The page's entry: the host script first, so the window's look applies before anything
// else, then the wiring of the start screen and of the comparison flow.
import "./host";
import { busy } from "./util";
import { wireFlow } from "../flow/flow";
import { wireIntake } from "./intake";

busy(false);
wireFlow();
wireIntake();
