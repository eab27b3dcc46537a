// The first-run flow's decisions: what dictation will use, whether Continue is open, the hints and the remedy.
import {
  downloadPercent,
  downloadedModel,
  engineFacts,
  engineLabels,
  localReadoutLabel,
  type DownloadState,
  type ModelInfo,
} from '../models/models';
import {
  isCloud,
  providerInfo,
  type KeyStored,
  type PermissionKind,
  type PermissionStatus,
} from '../settings/settingsLogic';
import { platformText } from '../platform';

export interface ChoiceInput {
  provider: string;
  models: ModelInfo[] | null;
  chosenModel: string | null;
  pendingModel: string | null;
  download: DownloadState | null;
  keys: KeyStored;
  /** the cloud provider's model setting in the flow's copy of the settings */
  cloudModel: string;
}

export function canContinue(c: ChoiceInput): boolean {
  if (c.provider === 'local') return downloadedModel(c.models, c.chosenModel) != null;
  return isCloud(c.provider) && c.keys[c.provider] === true;
}

export interface Readout {
  value: string;
  live: boolean;
  facts: string | null;
}

export function dictationReadout(c: ChoiceInput): Readout {
  if (c.provider === 'local') {
    const chosen = downloadedModel(c.models, c.chosenModel);
    if (chosen) {
      return {
        value: localReadoutLabel(chosen),
        live: true,
        facts: `${engineLabels[chosen.engine] ?? chosen.engine}, ${engineFacts[chosen.engine] ?? ''}`,
      };
    }
    const d = c.download;
    if (d && d.error == null && d.id === c.pendingModel) {
      const m = c.models?.find((x) => x.id === d.id);
      const label = m ? localReadoutLabel(m) : 'Local';
      return {
        value: `${label}, downloading now (${downloadPercent(d.received, d.total)}%)`,
        live: false,
        facts: null,
      };
    }
    return { value: 'nothing yet, pick a model above', live: false, facts: null };
  }
  const name = providerInfo(c.provider).name;
  if (isCloud(c.provider) && c.keys[c.provider] === true) {
    return { value: `${name}: ${c.cloudModel}`, live: true, facts: platformText('keyStoredFacts') };
  }
  return { value: `${name}, it still needs a key`, live: false, facts: null };
}

export function continueHint(c: ChoiceInput): string {
  if (canContinue(c)) return 'Ready. Next, try it once.';
  if (c.provider === 'local') {
    if (!c.download) return 'Pick a model above. That picks what dictation uses.';
    return c.download.error == null
      ? 'Downloading. Continue unlocks when it lands.'
      : 'The download stopped. Resume it, or pick another model.';
  }
  return `Save your ${providerInfo(c.provider).name} key to continue.`;
}

export function modelListHint(c: Pick<ChoiceInput, 'download' | 'pendingModel' | 'chosenModel'>): string | null {
  if (c.download?.error != null) {
    return c.download.id === c.pendingModel
      ? 'The download stopped. Resume it, and it becomes your model the moment it lands.'
      : 'A download stopped. Resume it, or keep the model you picked.';
  }
  if (c.download) {
    return c.download.id === c.pendingModel
      ? 'Downloading. It becomes your model the moment it lands. A good minute for the permissions beside it.'
      : 'Downloading. It lands as a ✓, since you picked another model meanwhile.';
  }
  return c.chosenModel == null
    ? "Click a model to use it for dictation. One you don't have yet is downloaded first."
    : null;
}

export type Check = 'key' | 'voice' | 'words';

export interface Observations {
  keySeen: boolean;
  voiceHeard: boolean;
  wordsLanded: boolean;
  wordCount: number;
}

export const voiceLevelThreshold = 0.005;

/** The first check not passed, or null once all three have. */
export function selfTestStatus(o: Observations): Check | null {
  if (!o.keySeen) return 'key';
  if (!o.voiceHeard) return 'voice';
  if (!o.wordsLanded) return 'words';
  return null;
}

export interface Remedy {
  text: string;
  openSettings: PermissionKind | null;
}

export function remedyFor(blocker: Check, p: PermissionStatus): Remedy {
  switch (blocker) {
    case 'key':
      return p.input_monitoring
        ? { text: 'Hold the key and speak. Nothing has come through yet.', openSettings: null }
        : { text: "Input Monitoring is off, so the key can't be watched.", openSettings: 'input_monitoring' };
    case 'voice':
      return p.microphone === true
        ? { text: 'The key works. Nothing is reaching the microphone.', openSettings: null }
        : { text: 'Microphone access is off, so nothing can be heard.', openSettings: 'microphone' };
    case 'words':
      return p.accessibility
        ? { text: "Heard you. The words are on your clipboard if they didn't land.", openSettings: null }
        : { text: "Accessibility is off, so words can't be placed at your caret.", openSettings: 'accessibility' };
  }
}
