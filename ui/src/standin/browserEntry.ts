// Puts the stand-in shell in front of a built page opened outside the program (the screenshot
// run injects this before the page's own script). Options come from window.__ostrelStandInOptions.
import { installStandInBridge, type StandInOptions } from './bridge';

const w = window as unknown as { __ostrelStandInOptions?: StandInOptions; __ostrelStandIn?: unknown };
w.__ostrelStandIn = installStandInBridge(window, w.__ostrelStandInOptions ?? {});
