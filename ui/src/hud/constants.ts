import type { PillSize } from '../types';

export const HUD_BAR_COUNT: Record<PillSize, number> = { normal: 14, compact: 12 };
/** Height of the tallest bar, px. */
export const HUD_BAR_MAX: Record<PillSize, number> = { normal: 26, compact: 15 };
/** Added to the measured content: the pill's inside space at both sides and its border, px. */
export const HUD_PILL_CHROME: Record<PillSize, number> = { normal: 42, compact: 30 };
export const HUD_BAR_MIN = 4;
/** A bar is pushed at most this often, ms. */
export const HUD_BAR_INTERVAL = 70;
/** A new bar never falls below this share of the previous one. */
export const HUD_BAR_DECAY = 0.7;
export const HUD_TIMER_INTERVAL = 250;
/** Frames the pill is drawn for when the shell offers a hidden moment to draw in. */
export const HUD_PREPAINT_FRAMES = 20;
