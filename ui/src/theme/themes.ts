// The six built-in themes and the CSS custom properties a theme writes.

export interface ChromeTokens {
  canvas: string;
  surface1: string;
  surface2: string;
  surface4: string;
  surface5: string;
  borderSubtle: string;
  borderStrong: string;
  borderActive: string;
  textStrong: string;
  textPrimary: string;
  textSecondary: string;
  textMuted: string;
  textFaint: string;
  statusReady: string;
  statusWorking: string;
  statusBlocked: string;
  danger: string;
  focusRing: string;
}

export interface Accents {
  sage: string;
  sky: string;
  sand: string;
  orchid: string;
  teal: string;
  clay: string;
}

export interface PillTokens {
  /** red, green and blue in decimal, separated by blanks */
  base: string;
  alpha: number;
  border: string;
  borderAlpha: number;
  text: string;
  textMuted: string;
  live: string;
  working: string;
  danger: string;
  haloA: number;
  haloB: number;
  /** an extra box shadow under the pill, or null for none */
  ambient: string | null;
}

export interface Theme {
  id: string;
  name: string;
  type: 'dark' | 'light';
  chrome: ChromeTokens;
  accents: Accents;
  pill: PillTokens;
}

const softDrop = '0 10px 26px -10px rgba(0,0,0,0.42)';

export const themes: readonly Theme[] = [
  {
    id: 'new-moon',
    name: 'New Moon',
    type: 'dark',
    chrome: {
      canvas: '#0d1215', surface1: '#10171b', surface2: '#161d22', surface4: '#212b31', surface5: '#3b464e',
      borderSubtle: '#1f282e', borderStrong: '#36424a', borderActive: '#6b767e',
      textStrong: '#eef2f4', textPrimary: '#c3cbd0', textSecondary: '#a8b2b9', textMuted: '#76818a', textFaint: '#5a666e',
      statusReady: '#d3d8dc', statusWorking: '#8f9aa2', statusBlocked: '#d9a854', danger: '#e07070', focusRing: '#eef2f4',
    },
    accents: { sage: '#eef2f4', sky: '#c3cbd0', sand: '#a8b2b9', orchid: '#8f9aa2', teal: '#76818a', clay: '#5a666e' },
    pill: {
      base: '22 29 34', alpha: 0.92, border: '238 242 244', borderAlpha: 0.12, text: '#e6ebef', textMuted: '#9aa4ab',
      live: '#d3d8dc', working: '#8f9aa2', danger: '#e08a8a', haloA: 0.14, haloB: 0.07, ambient: null,
    },
  },
  {
    id: 'full-moon',
    name: 'Full Moon',
    type: 'light',
    chrome: {
      canvas: '#eff1f3', surface1: '#e9ecee', surface2: '#f7f8f9', surface4: '#d5dade', surface5: '#c5ccd1',
      borderSubtle: '#d5dade', borderStrong: '#adb6bc', borderActive: '#7c868e',
      textStrong: '#0e1316', textPrimary: '#2a3136', textSecondary: '#4b555d', textMuted: '#7a848c', textFaint: '#9aa3aa',
      statusReady: '#2a3136', statusWorking: '#66707a', statusBlocked: '#b07a1c', danger: '#c93b3b', focusRing: '#0e1316',
    },
    accents: { sage: '#0e1316', sky: '#2a3136', sand: '#525c65', orchid: '#8a949b', teal: '#aeb6bc', clay: '#d5dade' },
    pill: {
      base: '243 245 247', alpha: 0.92, border: '14 19 22', borderAlpha: 0.16, text: '#0e1316', textMuted: '#4b555d',
      live: '#2a3136', working: '#66707a', danger: '#c93b3b', haloA: 0.26, haloB: 0.12, ambient: softDrop,
    },
  },
  {
    id: 'velmar-dark',
    name: 'Velmar Dark',
    type: 'dark',
    chrome: {
      canvas: '#0a0a0a', surface1: '#0e0e0e', surface2: '#171717', surface4: '#262626', surface5: '#404040',
      borderSubtle: '#262626', borderStrong: '#404040', borderActive: '#737373',
      textStrong: '#f5f5f5', textPrimary: '#d4d4d4', textSecondary: '#a3a3a3', textMuted: '#737373', textFaint: '#525252',
      statusReady: '#34d399', statusWorking: '#a78bfa', statusBlocked: '#fbbf24', danger: '#f87171', focusRing: '#fafafa',
    },
    accents: { sage: '#9db89a', sky: '#8fb6d9', sand: '#d9c08f', orchid: '#c9a3c7', teal: '#a3c9c7', clay: '#c9b08f' },
    pill: {
      base: '8 8 8', alpha: 0.9, border: '245 245 245', borderAlpha: 0.14, text: '#ededed', textMuted: '#9c9c9c',
      live: '#3ddba3', working: '#b0b3b0', danger: '#e88a8a', haloA: 0.12, haloB: 0.06, ambient: null,
    },
  },
  {
    id: 'velmar-light',
    name: 'Velmar Light',
    type: 'light',
    chrome: {
      canvas: '#f5f5f5', surface1: '#efefef', surface2: '#ffffff', surface4: '#e5e5e5', surface5: '#d4d4d4',
      borderSubtle: '#e0e0e0', borderStrong: '#c4c4c4', borderActive: '#8c8c8c',
      textStrong: '#171717', textPrimary: '#333333', textSecondary: '#595959', textMuted: '#8c8c8c', textFaint: '#a8a8a8',
      statusReady: '#059669', statusWorking: '#7c3aed', statusBlocked: '#d97706', danger: '#dc2626', focusRing: '#171717',
    },
    accents: { sage: '#6f8f6b', sky: '#5581ad', sand: '#ab8b52', orchid: '#9b6d97', teal: '#58948f', clay: '#a3805a' },
    pill: {
      base: '250 250 250', alpha: 0.92, border: '23 23 23', borderAlpha: 0.16, text: '#171717', textMuted: '#595959',
      live: '#059669', working: '#6f6f6f', danger: '#dc2626', haloA: 0.26, haloB: 0.12, ambient: softDrop,
    },
  },
  {
    id: 'ostrel-dark',
    name: 'Ostrel Dark',
    type: 'dark',
    chrome: {
      canvas: '#0a1315', surface1: '#111c1e', surface2: '#162325', surface4: '#28373a', surface5: '#3b4c50',
      borderSubtle: '#28373a', borderStrong: '#3b4c50', borderActive: '#798a8d',
      textStrong: '#e3eef0', textPrimary: '#bac7c9', textSecondary: '#a3b1b3', textMuted: '#798a8d', textFaint: '#637579',
      statusReady: '#a6f296', statusWorking: '#bfa8f5', statusBlocked: '#ffc096', danger: '#ff98a5', focusRing: '#ffebd5',
    },
    accents: { sage: '#a6f296', sky: '#75d1ff', sand: '#ffeeba', orchid: '#ceb5ff', teal: '#84f2dd', clay: '#ffc096' },
    pill: {
      base: '11 14 12', alpha: 0.9, border: '231 236 232', borderAlpha: 0.14, text: '#e7ece8', textMuted: '#9aa79f',
      live: '#7ee0a3', working: '#b9c4be', danger: '#e08585', haloA: 0.12, haloB: 0.06, ambient: null,
    },
  },
  {
    id: 'catppuccin-mocha',
    name: 'Catppuccin Mocha',
    type: 'dark',
    chrome: {
      canvas: '#11111b', surface1: '#181825', surface2: '#1e1e2e', surface4: '#313244', surface5: '#45475a',
      borderSubtle: '#313244', borderStrong: '#45475a', borderActive: '#7f849c',
      textStrong: '#cdd6f4', textPrimary: '#bac2de', textSecondary: '#a6adc8', textMuted: '#7f849c', textFaint: '#6c7086',
      statusReady: '#a6e3a1', statusWorking: '#cba6f7', statusBlocked: '#fab387', danger: '#f38ba8', focusRing: '#b4befe',
    },
    accents: { sage: '#a6e3a1', sky: '#89dceb', sand: '#f9e2af', orchid: '#cba6f7', teal: '#94e2d5', clay: '#fab387' },
    pill: {
      base: '12 12 19', alpha: 0.9, border: '205 214 244', borderAlpha: 0.14, text: '#dce0f0', textMuted: '#9aa0b8',
      live: '#a6e3a1', working: '#adb2c2', danger: '#e894ab', haloA: 0.12, haloB: 0.06, ambient: null,
    },
  },
];

/** The theme with that id; New Moon when the id is not a text or names no theme. */
export function themeById(id: unknown): Theme {
  return (typeof id === 'string' && themes.find((t) => t.id === id)) || themes[0];
}

/** "#eef2f4" gives "238 242 244". */
export function rgbTriplet(hex: string): string {
  const n = parseInt(hex.slice(1, 7), 16);
  return `${(n >> 16) & 255} ${(n >> 8) & 255} ${n & 255}`;
}

/** Every custom property a theme sets on the root element. */
export function themeCssVariables(theme: Theme): Record<string, string> {
  const c = theme.chrome;
  const p = theme.pill;
  return {
    '--w-canvas': c.canvas,
    '--w-surface-1': c.surface1,
    '--w-surface-2': c.surface2,
    '--w-surface-3': c.surface4,
    '--w-surface-4': c.surface5,
    '--w-border': c.borderSubtle,
    '--w-border-strong': c.borderStrong,
    '--w-border-active': c.borderActive,
    '--w-text-strong': c.textStrong,
    '--w-text': c.textPrimary,
    '--w-text-2': c.textSecondary,
    '--w-text-muted': c.textMuted,
    '--w-live': c.statusReady,
    '--w-working': c.statusWorking,
    '--w-attention': c.statusBlocked,
    '--w-danger': c.danger,
    '--w-focus': c.focusRing,
    '--w-on-accent': c.canvas,
    '--w-rgb-live': rgbTriplet(c.statusReady),
    '--w-rgb-focus': rgbTriplet(c.focusRing),
    '--p-material': `rgb(${p.base} / ${p.alpha})`,
    '--p-border': `rgb(${p.border} / ${p.borderAlpha})`,
    '--p-text': p.text,
    '--p-text-muted': p.textMuted,
    '--p-live': p.live,
    '--p-working': p.working,
    '--p-danger': p.danger,
    '--p-rgb-live': rgbTriplet(p.live),
    '--p-rgb-working': rgbTriplet(p.working),
    '--p-rgb-danger': rgbTriplet(p.danger),
    '--p-halo-a': String(p.haloA),
    '--p-halo-b': String(p.haloB),
    '--p-ambient': p.ambient ?? '0 0 0 0 transparent',
  };
}
