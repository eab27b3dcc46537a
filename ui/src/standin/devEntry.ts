// Dev-server only: puts the stand-in shell in front of the page for viewing in a browser.
import { installStandInBridge } from './bridge';

if (!window.webkit?.messageHandlers?.ostrel) {
  (window as unknown as { __ostrelStandIn: unknown }).__ostrelStandIn = installStandInBridge(window, {
    settings: { onboarding_completed: true },
  });
}
