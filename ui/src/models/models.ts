// What the pages make of the model catalogue: names, sizes, grouping, and the one download a page follows.
import type { ModelDownloadDone, ModelDownloadProgress } from '../types';

export type ModelState = 'not_downloaded' | 'partial' | 'downloaded' | 'downloading';

export interface ModelInfo {
  id: string;
  engine: string; // "whisper", "parakeet" or "s1-mini"
  tier: string;
  ram_hint?: string;
  size_bytes: number;
  state: ModelState | string;
  received_bytes: number;
}

/** The one download a page follows; `error` is null while it runs. */
export interface DownloadState {
  id: string;
  received: number;
  total: number;
  error: string | null;
}

export const modelShortNames: Record<string, string> = {
  'base-q5_1': 'Base',
  'small-q5_1': 'Small',
  'large-v3-turbo-q5_0': 'Large v3 Turbo',
  'parakeet-tdt-0.6b-v3': 'Parakeet v3',
};

export const engineLabels: Record<string, string> = { whisper: 'Whisper', parakeet: 'Parakeet' };

export const engineFacts: Record<string, string> = {
  whisper: '99 languages, follows your Language setting',
  parakeet: '25 European languages, punctuates itself, picks the language itself',
};

export function modelShortName(id: string): string {
  return Object.prototype.hasOwnProperty.call(modelShortNames, id) ? modelShortNames[id] : id;
}

export function modelDisplayName(model: ModelInfo): string {
  const short = modelShortName(model.id);
  return model.tier === short ? model.tier : `${model.tier}: ${short}`;
}

export function localReadoutLabel(model: ModelInfo): string {
  const short = modelShortName(model.id);
  return model.tier === short ? `Local: ${model.tier}` : `Local: ${model.tier} (${short})`;
}

export function downloadedModel(
  models: ModelInfo[] | null | undefined,
  id: string | null | undefined,
): ModelInfo | null {
  if (!models || id == null) return null;
  const m = models.find((x) => x.id === id);
  return m && m.state === 'downloaded' ? m : null;
}

export interface EngineGroup<T = ModelInfo> {
  engine: string;
  label: string;
  facts: string;
  models: T[];
}

export function groupModelsByEngine(models: ModelInfo[]): EngineGroup[] {
  const groups: EngineGroup[] = [];
  for (const m of models) {
    let g = groups.find((x) => x.engine === m.engine);
    if (!g) {
      g = {
        engine: m.engine,
        label: engineLabels[m.engine] ?? m.engine,
        facts: engineFacts[m.engine] ?? '',
        models: [],
      };
      groups.push(g);
    }
    g.models.push(m);
  }
  return groups;
}

export function formatSize(bytes: number): string {
  if (bytes >= 1_000_000_000) return `${(bytes / 1e9).toFixed(1)} GB`;
  return `${Math.round(bytes / 1e6)} MB`;
}

export function downloadPercent(received: number, total: number): number {
  if (total === 0) return 100;
  return Math.min(100, Math.round((received / total) * 100));
}

export interface ModelRowView {
  id: string;
  name: string;
  meta: string;
  active: boolean;
  downloaded: boolean;
  sideLabel: string;
}

export function modelRowView(model: ModelInfo, activeId: string | null | undefined): ModelRowView {
  const downloaded = model.state === 'downloaded';
  const size = formatSize(model.size_bytes);
  return {
    id: model.id,
    name: modelDisplayName(model),
    meta: `${model.id}, ${size}`,
    active: downloaded && model.id === activeId,
    downloaded,
    sideLabel: downloaded ? '' : `${size} download`,
  };
}

/** A download of another model is running, so this one cannot start. */
export function downloadBlocked(model: ModelInfo, download: DownloadState | null): boolean {
  return model.state !== 'downloaded' && download != null && download.error == null && download.id !== model.id;
}

export interface DropdownRow extends ModelRowView {
  inFlight: boolean;
  inFlightError: boolean;
  blocked: boolean;
}

export function dropdownGroups(
  models: ModelInfo[],
  activeId: string | null | undefined,
  download: DownloadState | null,
): EngineGroup<DropdownRow>[] {
  return groupModelsByEngine(models).map((g) => ({
    ...g,
    models: g.models.map((m) => {
      const inFlight = download != null && download.id === m.id && m.state !== 'downloaded';
      return {
        ...modelRowView(m, activeId),
        inFlight,
        inFlightError: inFlight && download!.error != null,
        blocked: !inFlight && downloadBlocked(m, download),
      };
    }),
  }));
}

export type FormatterView =
  | { kind: 'loading' }
  | { kind: 'ready' }
  | { kind: 'downloading'; percent: number; sizeLabel: string; error: string | null }
  | { kind: 'absent'; sizeLabel: string; blocked: boolean };

export function formatterView(model: ModelInfo | null | undefined, download: DownloadState | null): FormatterView {
  if (!model) return { kind: 'loading' };
  if (model.state === 'downloaded') return { kind: 'ready' };
  if (download && download.id === model.id) {
    return {
      kind: 'downloading',
      percent: downloadPercent(download.received, download.total),
      sizeLabel: formatSize(download.total === 0 ? model.size_bytes : download.total),
      error: download.error,
    };
  }
  return {
    kind: 'absent',
    sizeLabel: formatSize(model.size_bytes),
    blocked: download != null && download.error == null,
  };
}

/** What a stopped download shows: what became of it, and why it stopped (null when it was cancelled). */
export function interruptedView(d: DownloadState): { text: string; reason: string | null } {
  const text =
    d.received > 0
      ? `Interrupted at ${downloadPercent(d.received, d.total)}%. Kept, and resumes where it stopped.`
      : 'Interrupted before any of it arrived.';
  const reason = d.error == null || d.error === 'interrupted' ? null : d.error.replace(/^download failed:\s*/, '');
  return { text, reason: reason === '' ? null : reason };
}

/** The record to follow when a page starts (or finds) a download of `model`. */
export function trackDownload(id: string, models: ModelInfo[] | null | undefined): DownloadState {
  const m = models?.find((x) => x.id === id);
  return { id, received: m?.received_bytes ?? 0, total: m?.size_bytes ?? 0, error: null };
}

export type DownloadAction =
  | { type: 'track'; download: DownloadState }
  | { type: 'progress'; payload: ModelDownloadProgress }
  | { type: 'done'; payload: ModelDownloadDone }
  | { type: 'failed'; id: string; error: string }
  | { type: 'resume'; id: string };

/**
 * Follows the one download a page shows. Events of another model are ignored; a failed or cancelled
 * download stays on show with its error ("interrupted" when none is given) so that it can be resumed.
 */
export function downloadReducer(state: DownloadState | null, action: DownloadAction): DownloadState | null {
  switch (action.type) {
    case 'track':
      return action.download;
    case 'progress':
      if (!state || state.id !== action.payload.id) return state;
      return { ...state, received: action.payload.received, total: action.payload.total };
    case 'done':
      if (!state || state.id !== action.payload.id) return state;
      if (action.payload.ok) return null;
      return { ...state, error: action.payload.error ?? 'interrupted' };
    case 'failed':
      if (!state || state.id !== action.id) return state;
      return { ...state, error: action.error };
    case 'resume':
      if (!state || state.id !== action.id) return state;
      return { ...state, error: null };
  }
}
