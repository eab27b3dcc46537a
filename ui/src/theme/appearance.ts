// Choosing the theme in force, writing it into the page, and the cached copy that lets a
// window open in the last applied theme before the back end has answered.

import type { Appearance } from '../types';
import { themeById, themeCssVariables } from './themes';

export const defaultAppearance: Appearance = {
  mode: 'dark',
  dark_theme_id: 'new-moon',
  light_theme_id: 'full-moon',
  pill_size: 'normal',
  icon: 'appearance',
};

export const appearanceStorageKey = 'Ostrel Voice.appearance';
export const formerAppearanceStorageKey = 'ostrel-voice.appearance';
export const darkSchemeQuery = '(prefers-color-scheme: dark)';

export function systemPrefersDark(): boolean {
  if (typeof window === 'undefined' || typeof window.matchMedia !== 'function') return true;
  return window.matchMedia(darkSchemeQuery).matches;
}

/** The theme id in force. The id is not checked against the theme's type. */
export function effectiveThemeId(appearance: Appearance, systemIsDark: boolean): string {
  if (appearance.mode === 'dark') return appearance.dark_theme_id;
  if (appearance.mode === 'light') return appearance.light_theme_id;
  return systemIsDark ? appearance.dark_theme_id : appearance.light_theme_id;
}

export function applyAppearance(appearance: Appearance, systemIsDark: boolean): void {
  const theme = themeById(effectiveThemeId(appearance, systemIsDark));
  const root = document.documentElement;
  for (const [name, value] of Object.entries(themeCssVariables(theme))) root.style.setProperty(name, value);
  root.setAttribute('data-theme', theme.id);
  root.style.colorScheme = theme.type;
  try {
    localStorage.setItem(appearanceStorageKey, JSON.stringify(appearance));
  } catch {
    // Storage that is full or disabled only costs the next window its head start.
  }
}

export function readCachedAppearance(): Appearance | null {
  try {
    let text = localStorage.getItem(appearanceStorageKey);
    if (text === null) {
      text = localStorage.getItem(formerAppearanceStorageKey);
      if (text === null) return null;
      localStorage.setItem(appearanceStorageKey, text);
      localStorage.removeItem(formerAppearanceStorageKey);
    }
    return JSON.parse(text) as Appearance;
  } catch {
    return null;
  }
}
