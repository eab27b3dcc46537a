import { createRoot } from 'react-dom/client';
import { applyAppearance, defaultAppearance, readCachedAppearance, systemPrefersDark } from './theme/appearance';
import { WindowRoot, windowNameFrom } from './WindowRoot';

/** The page's entry: route to the window, put the last applied theme in force, mount. */
export function boot(): void {
  const windowName = windowNameFrom(window.location.search);
  document.documentElement.setAttribute('data-window', windowName);
  applyAppearance(readCachedAppearance() ?? defaultAppearance, systemPrefersDark());
  const root = document.getElementById('root');
  if (root) createRoot(root).render(<WindowRoot windowName={windowName} />);
}
