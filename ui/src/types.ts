// Records the back end sends and receives, as their JSON looks on the wire.

export type Provider = 'openai' | 'openrouter' | 'groq' | 'local';
export type AppearanceMode = 'dark' | 'light' | 'system';
export type PillSize = 'normal' | 'compact';
export type IconMode = 'appearance' | 'moon' | 'nomoon' | 'fullmoon';
export type FormatterStyle = 'casual' | 'semi-casual' | 'semi-formal' | 'formal';

export interface Appearance {
  mode: AppearanceMode;
  dark_theme_id: string;
  light_theme_id: string;
  pill_size: PillSize;
  icon: IconMode;
}

/** The user's settings; keys in the order the back end writes them. */
export interface Settings {
  active_provider: Provider;
  openai_model: string;
  openrouter_model: string;
  groq_model: string;
  local_model: string;
  hotkey_keycode: number;
  copy_last_shortcut: string;
  mic_device: string | null;
  language_hint: string | null;
  launch_at_login: boolean;
  onboarding_completed: boolean;
  appearance: Appearance;
  auto_update: boolean;
  formatter_enabled: boolean;
  formatter_style: FormatterStyle;
}

export type DictStateName = 'idle' | 'recording' | 'transcribing' | 'injecting' | 'done' | 'error';
/** What "state-changed" can carry: a dictation state, or a notice. */
export type HudStateName = DictStateName | 'notice';

/** The "state-changed" payload; keys without a value are left out. */
export interface StateChangedPayload {
  state: HudStateName;
  message?: string;
  hint?: string;
  words?: number;
  costUsd?: number;
  latched?: boolean;
}

export interface ModelDownloadProgress {
  id: string;
  received: number;
  total: number;
}

export interface ModelDownloadDone {
  error: string | null;
  id: string;
  ok: boolean;
}

export type UpdateStatus =
  | { state: 'unknown' | 'checking' | 'up_to_date' | 'unreachable' }
  | { state: 'waiting' | 'blocked'; version: string }
  | { state: 'ready'; version: string; notes: string | null };

export interface UpdatePayload {
  current_version: string;
  auto_update: boolean;
  status: UpdateStatus;
}

/** The main window's pages, in the order the back end and the sidebar know them. */
export const pageIds = ['activity', 'dictionary', 'appearance', 'settings', 'account'] as const;
export type PageId = (typeof pageIds)[number];

export function isPageId(value: unknown): value is PageId {
  return typeof value === 'string' && (pageIds as readonly string[]).includes(value);
}
