import type { PageId } from '../types';

/** The Settings page's sections, in page order; each is marked with data-settings-section. */
export const settingsSections = [
  { id: 'transcription', label: 'Transcription' },
  { id: 'formatter', label: 'Auto formatter' },
  { id: 'dictation', label: 'Dictation' },
  { id: 'permissions', label: 'Permissions' },
  { id: 'general', label: 'General' },
] as const;
export type SettingsSectionId = (typeof settingsSections)[number]['id'];

export const sidebarPages: { id: Exclude<PageId, 'account'>; label: string }[] = [
  { id: 'activity', label: 'Activity' },
  { id: 'dictionary', label: 'Dictionary' },
  { id: 'appearance', label: 'Appearance' },
  { id: 'settings', label: 'Settings' },
];

/** Delay of the appearance save after the last edit, ms. */
export const appearanceSaveDelay = 400;
/** The scroll-spy looks this far below the pane's top, px. */
export const scrollSpyOffset = 24;
/** A jump lands this far above its section, px. */
export const jumpMargin = 4;
/** A scroll target that the scroll did not reach is given up this long after the last scroll, ms. */
export const scrollSettleDelay = 160;
/** How long "Copied" shows, ms. */
export const copiedDuration = 1600;
