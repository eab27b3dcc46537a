import { act, render, waitFor } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { installStandInBridge } from '../src/standin/bridge';
import {
  applyAppearance,
  defaultAppearance,
  effectiveThemeId,
  readCachedAppearance,
  systemPrefersDark,
} from '../src/theme/appearance';
import { rgbTriplet, themeById, themeCssVariables, themes } from '../src/theme/themes';
import { useAppearance } from '../src/theme/useAppearance';
import type { Appearance } from '../src/types';
import globalCss from '../src/styles/global.css?raw';
import { installMatchMedia } from './matchMedia';

const flush = () => new Promise((r) => setTimeout(r, 0));
const root = document.documentElement;
const look = (a: Partial<Appearance>): Appearance => ({ ...defaultAppearance, ...a });

describe('themes', () => {
  it('are the six built-in themes in chip order', () => {
    expect(themes.map((t) => [t.id, t.name, t.type])).toEqual([
      ['new-moon', 'New Moon', 'dark'],
      ['full-moon', 'Full Moon', 'light'],
      ['velmar-dark', 'Velmar Dark', 'dark'],
      ['velmar-light', 'Velmar Light', 'light'],
      ['ostrel-dark', 'Ostrel Dark', 'dark'],
      ['catppuccin-mocha', 'Catppuccin Mocha', 'dark'],
    ]);
    const hex = /^#[0-9a-f]{6}$/;
    for (const t of themes) {
      for (const v of [...Object.values(t.chrome), ...Object.values(t.accents), t.pill.text, t.pill.live]) {
        expect(v).toMatch(hex);
      }
    }
  });

  it.each([
    ['#0d1215', '13 18 21'],
    ['#eef2f4', '238 242 244'],
    ['#ffffff', '255 255 255'],
    ['#000000', '0 0 0'],
  ])('rgbTriplet(%s) is %s', (hex, rgb) => expect(rgbTriplet(hex)).toBe(rgb));

  it.each([['velmar-dark', 'velmar-dark'], ['gone-theme', 'new-moon'], [42, 'new-moon'], [null, 'new-moon']])(
    'themeById(%j) is %s',
    (id, found) => expect(themeById(id).id).toBe(found),
  );

  it('writes surface 4 and 5 into the third and fourth surface properties and the pill material as rgb', () => {
    const v = themeCssVariables(themeById('velmar-light'));
    expect(Object.keys(v)).toHaveLength(33);
    expect(v['--w-surface-3']).toBe('#e5e5e5');
    expect(v['--w-surface-4']).toBe('#d4d4d4');
    expect(v['--w-on-accent']).toBe('#f5f5f5');
    expect(v['--w-rgb-live']).toBe('5 150 105');
    expect(v['--p-material']).toBe('rgb(250 250 250 / 0.92)');
    expect(v['--p-border']).toBe('rgb(23 23 23 / 0.16)');
    expect(v['--p-rgb-danger']).toBe('220 38 38');
    expect(v['--p-halo-a']).toBe('0.26');
  });

  it('gives only the light themes an ambient shadow', () => {
    const ambient = themes.map((t) => [t.id, themeCssVariables(t)['--p-ambient']]);
    expect(ambient).toEqual([
      ['new-moon', '0 0 0 0 transparent'],
      ['full-moon', '0 10px 26px -10px rgba(0,0,0,0.42)'],
      ['velmar-dark', '0 0 0 0 transparent'],
      ['velmar-light', '0 10px 26px -10px rgba(0,0,0,0.42)'],
      ['ostrel-dark', '0 0 0 0 transparent'],
      ['catppuccin-mocha', '0 0 0 0 transparent'],
    ]);
  });

  it('has the global style sheet open in exactly the New Moon values', () => {
    const css = globalCss;
    const rootBlock = css.slice(css.indexOf(':root {'), css.indexOf('}', css.indexOf(':root {')));
    const declared = Object.fromEntries(
      [...rootBlock.matchAll(/(--[wp]-[a-z0-9-]+):\s*([^;]+);/g)].map((m) => [m[1], m[2].trim()]),
    );
    expect(declared).toEqual(themeCssVariables(themeById('new-moon')));
  });
});

describe('choosing and applying the theme', () => {
  afterEach(() => {
    vi.restoreAllMocks();
  });

  it.each([
    [look({ mode: 'dark' }), true, 'new-moon'],
    [look({ mode: 'dark' }), false, 'new-moon'],
    [look({ mode: 'light' }), true, 'full-moon'],
    [look({ mode: 'system' }), true, 'new-moon'],
    [look({ mode: 'system' }), false, 'full-moon'],
    // the type of a pick is not checked
    [look({ mode: 'light', light_theme_id: 'catppuccin-mocha' }), true, 'catppuccin-mocha'],
  ])('effectiveThemeId(%j, system dark %s) is %s', (a, dark, id) => expect(effectiveThemeId(a, dark)).toBe(id));

  it('applyAppearance writes the properties, the theme id, the colour scheme and the cache', () => {
    const a = look({ mode: 'light', light_theme_id: 'velmar-light' });
    applyAppearance(a, true);
    expect(root.getAttribute('data-theme')).toBe('velmar-light');
    expect(root.style.colorScheme).toBe('light');
    expect(root.style.getPropertyValue('--w-canvas')).toBe('#f5f5f5');
    expect(root.style.getPropertyValue('--p-ambient')).toBe('0 10px 26px -10px rgba(0,0,0,0.42)');
    expect(JSON.parse(localStorage.getItem('Ostrel Voice.appearance')!)).toEqual(a);
  });

  it('shows New Moon for an id that names no theme', () => {
    applyAppearance(look({ dark_theme_id: 'removed-theme' }), true);
    expect(root.getAttribute('data-theme')).toBe('new-moon');
    expect(root.style.colorScheme).toBe('dark');
  });

  it('keeps going when storage cannot be written or read', () => {
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new DOMException('full', 'QuotaExceededError');
    });
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new DOMException('denied', 'SecurityError');
    });
    expect(() => applyAppearance(look({ dark_theme_id: 'ostrel-dark' }), true)).not.toThrow();
    expect(root.getAttribute('data-theme')).toBe('ostrel-dark');
    expect(readCachedAppearance()).toBeNull();
  });

  it('moves the former cache key once', () => {
    const a = look({ dark_theme_id: 'velmar-dark' });
    localStorage.setItem('ostrel-voice.appearance', JSON.stringify(a));
    expect(readCachedAppearance()).toEqual(a);
    expect(localStorage.getItem('ostrel-voice.appearance')).toBeNull();
    expect(localStorage.getItem('Ostrel Voice.appearance')).toBe(JSON.stringify(a));
    expect(readCachedAppearance()).toEqual(a);
  });

  it('prefers the current key over the former one and leaves the former alone then', () => {
    localStorage.setItem('Ostrel Voice.appearance', JSON.stringify(look({ mode: 'light' })));
    localStorage.setItem('ostrel-voice.appearance', JSON.stringify(look({ mode: 'system' })));
    expect(readCachedAppearance()?.mode).toBe('light');
    expect(localStorage.getItem('ostrel-voice.appearance')).not.toBeNull();
  });

  it.each([['nothing cached', null], ['text that is not JSON', '{"mode":']])('reads none for %s', (_, text) => {
    if (text !== null) localStorage.setItem('Ostrel Voice.appearance', text);
    expect(readCachedAppearance()).toBeNull();
  });

  it('takes the system as dark where media queries are not available', () => {
    expect(systemPrefersDark()).toBe(true);
  });
});

describe('useAppearance', () => {
  let shown: Appearance | undefined;
  function Probe() {
    shown = useAppearance().appearance;
    return null;
  }

  it('follows the settings, then "appearance-changed", then the system mode without asking again', async () => {
    const media = installMatchMedia({ '(prefers-color-scheme: dark)': true });
    const bridge = installStandInBridge(window, {
      settings: { appearance: look({ mode: 'system', dark_theme_id: 'ostrel-dark', light_theme_id: 'velmar-light' }) },
    });
    const view = render(<Probe />);
    await waitFor(() => expect(root.getAttribute('data-theme')).toBe('ostrel-dark'));
    expect(shown?.dark_theme_id).toBe('ostrel-dark');

    act(() => media.set('(prefers-color-scheme: dark)', false));
    expect(root.getAttribute('data-theme')).toBe('velmar-light');
    expect(bridge.calls('get_settings')).toHaveLength(1);

    await waitFor(() => expect(bridge.listenerCount('appearance-changed')).toBe(1));
    act(() => {
      bridge.emit('appearance-changed', look({ mode: 'dark', dark_theme_id: 'catppuccin-mocha' }));
    });
    expect(root.getAttribute('data-theme')).toBe('catppuccin-mocha');
    expect(shown?.dark_theme_id).toBe('catppuccin-mocha');

    view.unmount();
    await flush();
    expect(bridge.listenerCount('appearance-changed')).toBe(0);
    expect(media.listenerCount('(prefers-color-scheme: dark)')).toBe(0);
    media.uninstall();
  });

  it('keeps the cached theme when get_settings fails, and ignores an answer after unmount', async () => {
    let answer: (v: unknown) => void = () => {};
    const bridge = installStandInBridge(window, {
      commands: { get_settings: () => new Promise((r) => (answer = r)) },
    });
    applyAppearance(look({ dark_theme_id: 'velmar-dark' }), true);
    const view = render(<Probe />);
    view.unmount();
    answer({ ...bridge.settings, appearance: look({ dark_theme_id: 'ostrel-dark' }) });
    await flush();
    expect(root.getAttribute('data-theme')).toBe('velmar-dark');

    bridge.answer('get_settings', () => {
      throw 'settings unreadable';
    });
    render(<Probe />);
    await flush();
    expect(root.getAttribute('data-theme')).toBe('velmar-dark');
  });
});
