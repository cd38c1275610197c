// The page's entry: the host script first, so the window's look applies before anything else.
import "./host";
import { busy } from "./util";

busy(false);
