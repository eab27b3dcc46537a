import { act, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { boot } from '../src/boot';
import { installStandInBridge } from '../src/standin/bridge';
import { windowNameFrom } from '../src/WindowRoot';

describe('window routing and boot', () => {
  it.each([
    ['', 'main'],
    ['?window=hud', 'hud'],
    ['?window=main', 'main'],
    ['?window=other', 'other'],
    ['?x=1&window=hud', 'hud'],
  ])('the address query %j names the window %j', (search, name) => expect(windowNameFrom(search)).toBe(name));

  beforeEach(() => {
    document.body.innerHTML = '<div id="root"></div>';
  });
  afterEach(() => {
    window.history.replaceState(null, '', '/');
  });

  it.each([
    ['/index.html?window=hud', 'hud', '.hud-root'],
    ['/index.html', 'main', '.mw-root'],
    ['/index.html?window=settings', 'settings', '.mw-root'],
  ])('%s mounts its window and marks the root element', async (address, name, rootClass) => {
    installStandInBridge(window, { settings: { onboarding_completed: true } });
    window.history.replaceState(null, '', address);
    await act(async () => boot());
    expect(document.documentElement.getAttribute('data-window')).toBe(name);
    expect(document.querySelector(rootClass)).not.toBeNull();
  });

  it('opens in the cached theme before the back end answers', async () => {
    const bridge = installStandInBridge(window, { commands: { get_settings: () => new Promise(() => {}) } });
    localStorage.setItem(
      'Ostrel Voice.appearance',
      JSON.stringify({ mode: 'light', dark_theme_id: 'new-moon', light_theme_id: 'velmar-light', pill_size: 'normal', icon: 'appearance' }),
    );
    window.history.replaceState(null, '', '/index.html?window=main');
    await act(async () => boot());
    expect(document.documentElement.getAttribute('data-theme')).toBe('velmar-light');
    expect(document.documentElement.style.getPropertyValue('--w-canvas')).toBe('#f5f5f5');
    expect(bridge.calls('get_settings').length).toBeGreaterThan(0);
    expect(screen.getByText('Ostrel Voice')).toBeInTheDocument();
  });
});
