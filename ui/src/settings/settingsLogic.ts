import type { UpdatePayload } from '../types';
import { platformText } from '../platform';

// The Settings page's decisions, kept apart from its view: providers, the update row, permission actions.

export type ProviderId = 'local' | 'openai' | 'openrouter' | 'groq';
export type CloudProvider = Exclude<ProviderId, 'local'>;
export const cloudProviders: CloudProvider[] = ['openai', 'openrouter', 'groq'];

export interface ProviderInfo {
  id: ProviderId;
  name: string;
  text: string;
  placeholder?: string;
}

export const providerTable: ProviderInfo[] = [
  { id: 'local', name: 'Local', get text() { return platformText('localProvider'); } },
  {
    id: 'openai',
    name: 'OpenAI',
    text: 'Your key, their servers. Audio goes to OpenAI to be transcribed.',
    placeholder: 'sk-…',
  },
  {
    id: 'openrouter',
    name: 'OpenRouter',
    text: 'One key, many hosted models. Audio goes to the model you pick.',
    placeholder: 'sk-or-…',
  },
  {
    id: 'groq',
    name: 'Groq',
    text: 'Your key, their servers. Audio goes to Groq to be transcribed.',
    placeholder: 'gsk_…',
  },
];

export const providerSegments = providerTable.map((p) => ({ value: p.id, label: p.name }));

export function isProviderId(value: unknown): value is ProviderId {
  return providerTable.some((p) => p.id === value);
}

export function providerInfo(id: string): ProviderInfo {
  return providerTable.find((p) => p.id === id) ?? { id: id as ProviderId, name: id, text: '' };
}

export const providerModelKey = {
  openai: 'openai_model',
  openrouter: 'openrouter_model',
  groq: 'groq_model',
} as const;

export type KeyStored = Record<CloudProvider, boolean | null>;
export const unknownKeys = (): KeyStored => ({ openai: null, openrouter: null, groq: null });

export function isCloud(id: string): id is CloudProvider {
  return (cloudProviders as string[]).includes(id);
}

export function providerUsable(id: string, keys: KeyStored): boolean {
  if (id === 'local') return true;
  return isCloud(id) && keys[id] === true;
}

/** "local" once every key lookup has answered and the active cloud provider turns out to have no key. */
export function fallbackProvider(active: string, keys: KeyStored): ProviderId | null {
  if (cloudProviders.some((p) => keys[p] == null)) return null;
  return isCloud(active) && keys[active] !== true ? 'local' : null;
}

export const settingsSaveDelay = 400;

export interface VersionRow {
  line: string;
  notes: string | null;
  action: 'check' | 'restart';
  busy: boolean;
}

export function versionRow(p: UpdatePayload): VersionRow {
  const current = p.current_version;
  const version = 'version' in p.status ? p.status.version : '';
  const row = (line: string, extra: Partial<VersionRow> = {}): VersionRow => ({
    line,
    notes: null,
    action: 'check',
    busy: false,
    ...extra,
  });
  switch (p.status.state) {
    case 'checking':
      return row(`Version ${current}. Looking for a newer one.`, { busy: true });
    case 'up_to_date':
      return row(`Version ${current}. This is the newest one.`);
    case 'waiting':
      return row(`Version ${version} is downloaded. It goes in the moment you stop dictating.`);
    case 'ready':
      return row(`Version ${version} is installed. It starts the next time you open Ostrel Voice.`, {
        notes: p.status.state === 'ready' ? p.status.notes : null,
        action: 'restart',
      });
    case 'blocked':
      return row(
        `Version ${version} is out. This copy cannot replace itself where it is installed. ` +
          platformText('updateBlockedMove'),
      );
    case 'unreachable':
      return row(`Version ${current}. Could not check for a newer one just now.`);
    default:
      return row(`Version ${current}.`);
  }
}

export function versionActionLabel(r: VersionRow): string {
  if (r.action === 'restart') return 'Restart now';
  return r.busy ? 'Checking…' : 'Check now';
}

export type PermissionKind = 'accessibility' | 'input_monitoring' | 'microphone';

export const permissionPaneUrls: Record<PermissionKind, string> = {
  accessibility: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility',
  input_monitoring: 'x-apple.systempreferences:com.apple.preference.security?Privacy_ListenEvent',
  microphone: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone',
};

export const grantFallbackDelay = 3000;

/** Whether the row's button asks the system again or sends the user to the system's settings. */
export function permissionAction(
  kind: PermissionKind,
  granted: boolean | null | undefined,
  askedOnce: boolean,
): 'prompt' | 'open-settings' {
  if (kind === 'microphone') return granted == null ? 'prompt' : 'open-settings';
  return askedOnce ? 'open-settings' : 'prompt';
}

export interface PermissionStatus {
  accessibility: boolean;
  input_monitoring: boolean;
  microphone: boolean | null;
}

/**
 * The language hint the typed text stores: the code without blanks around it, which no engine takes,
 * or none (the engine chooses) for a blank field and for "auto", which the field's placeholder offers
 * but which is no language code.
 */
export function languageHintFrom(text: string): string | null {
  const code = text.trim();
  return code === '' || code.toLowerCase() === 'auto' ? null : code;
}

/** A cloud model's name as typed, without the blanks a paste brings along. */
export const modelNameFrom = (text: string) => text.trim();
