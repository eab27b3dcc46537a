import { createRoot, type Root } from 'react-dom/client';
import { keepOnHide, restoreKept } from './kept';
import { applyAppearance, defaultAppearance, readCachedAppearance, systemPrefersDark } from './theme/appearance';
import { WindowRoot, windowNameFrom } from './WindowRoot';

/**
 * The page's entry: route to the window, put the last applied theme in force, mount. The main window
 * first takes what the shell kept of the user's place in it (src/kept.ts); settles once mounted,
 * with the root.
 */
export async function boot(): Promise<Root | undefined> {
  const windowName = windowNameFrom(window.location.search);
  document.documentElement.setAttribute('data-window', windowName);
  applyAppearance(readCachedAppearance() ?? defaultAppearance, systemPrefersDark());
  const root = document.getElementById('root');
  if (!root) return undefined;
  if (windowName !== 'hud') {
    await restoreKept();
    keepOnHide();
  }
  const mounted = createRoot(root);
  mounted.render(<WindowRoot windowName={windowName} />);
  return mounted;
}
