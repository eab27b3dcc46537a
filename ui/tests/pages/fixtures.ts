import type { ModelInfo } from '../../src/models/models';

export const speechModels = (over: Record<string, Partial<ModelInfo>> = {}): ModelInfo[] =>
  [
    { id: 'base-q5_1', engine: 'whisper', tier: 'Fast', ram_hint: '~300 MB RAM', size_bytes: 59707625, state: 'downloaded', received_bytes: 59707625 },
    { id: 'small-q5_1', engine: 'whisper', tier: 'Balanced', ram_hint: '~600 MB RAM', size_bytes: 190085487, state: 'not_downloaded', received_bytes: 0 },
    { id: 'large-v3-turbo-q5_0', engine: 'whisper', tier: 'Best', ram_hint: '~1.2 GB RAM', size_bytes: 574041195, state: 'partial', received_bytes: 100000000 },
    { id: 'parakeet-tdt-0.6b-v3', engine: 'parakeet', tier: 'Parakeet v3', ram_hint: '~1.5 GB RAM', size_bytes: 670478772, state: 'downloaded', received_bytes: 670478772 },
  ].map((m) => ({ ...m, ...over[m.id] }));

export const formatterModel = (over: Partial<ModelInfo> = {}): ModelInfo => ({
  id: 's1-mini',
  engine: 's1-mini',
  tier: 'Auto formatter',
  ram_hint: '~1.2 GB RAM',
  size_bytes: 495642462,
  state: 'not_downloaded',
  received_bytes: 0,
  ...over,
});

export const updatePayload = (status: object = { state: 'up_to_date' }) => ({
  current_version: '1.0.3',
  auto_update: true,
  status,
});

/** The key store's two commands, over a record of which providers hold a key (changed by set_api_key). */
export const keyCommands = (keys: Record<string, boolean>) => ({
  has_api_key: ({ provider }: Record<string, unknown>) => keys[provider as string] ?? false,
  set_api_key: ({ provider, key }: Record<string, unknown>) => ((keys[provider as string] = key !== ''), null),
});

/** The first-run flow's commands that answer nothing: a choice, a download and its cancel, the permission buttons. */
export const firstRunActions = {
  choose_model: null,
  download_model: null,
  cancel_download: null,
  request_permission: null,
  open_settings_pane: null,
};
