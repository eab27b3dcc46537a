import { describe, expect, it } from 'vitest';
import {
  canContinue,
  continueHint,
  dictationReadout,
  modelListHint,
  remedyFor,
  selfTestStatus,
  type ChoiceInput,
} from '../src/onboarding/onboardingChoice';
import type { ModelInfo } from '../src/models/models';

const m = (id: string, tier: string, state: string, engine = 'whisper'): ModelInfo => ({
  id,
  engine,
  tier,
  size_bytes: 1000,
  state,
  received_bytes: 0,
});
const models = [m('base-q5_1', 'Fast', 'downloaded'), m('small-q5_1', 'Balanced', 'not_downloaded')];
const input = (over: Partial<ChoiceInput>): ChoiceInput => ({
  provider: 'local',
  models,
  chosenModel: null,
  pendingModel: null,
  download: null,
  keys: { openai: null, openrouter: null, groq: null },
  cloudModel: 'gpt-transcribe',
  ...over,
});
const downloading = { id: 'small-q5_1', received: 250, total: 1000, error: null };

describe('readout, Continue and its hint', () => {
  it.each<[string, Partial<ChoiceInput>, string, boolean, string | null, string]>([
    [
      'local, downloaded model chosen',
      { chosenModel: 'base-q5_1' },
      'Local: Fast (Base)',
      true,
      'Whisper, 99 languages, follows your Language setting',
      'Ready. Next, try it once.',
    ],
    [
      'local, pending model downloading',
      { pendingModel: 'small-q5_1', download: downloading },
      'Local: Balanced (Small), downloading now (25%)',
      false,
      null,
      'Downloading. Continue unlocks when it lands.',
    ],
    [
      'local, pending download failed',
      { pendingModel: 'small-q5_1', download: { ...downloading, error: 'interrupted' } },
      'nothing yet, pick a model above',
      false,
      null,
      'The download stopped. Resume it, or pick another model.',
    ],
    [
      'local, chosen model not downloaded',
      { chosenModel: 'small-q5_1' },
      'nothing yet, pick a model above',
      false,
      null,
      'Pick a model above. That picks what dictation uses.',
    ],
    [
      'cloud with a key',
      { provider: 'openai', keys: { openai: true, openrouter: null, groq: null } },
      'OpenAI: gpt-transcribe',
      true,
      'your key, stored in the Keychain',
      'Ready. Next, try it once.',
    ],
    [
      'cloud without a key',
      { provider: 'groq', keys: { openai: true, openrouter: true, groq: false } },
      'Groq, it still needs a key',
      false,
      null,
      'Save your Groq key to continue.',
    ],
  ])('%s', (_, over, value, live, facts, hint) => {
    const c = input(over);
    expect(dictationReadout(c)).toEqual({ value, live, facts });
    expect(continueHint(c)).toBe(hint);
    expect(canContinue(c)).toBe(live);
  });

  it('a pending model missing from the list reads as Local', () => {
    const c = input({ models: [], pendingModel: 'x', download: { id: 'x', received: 1, total: 2, error: null } });
    expect(dictationReadout(c).value).toBe('Local, downloading now (50%)');
  });

  it('model list hint', () => {
    expect(modelListHint(input({ pendingModel: 'small-q5_1', download: downloading }))).toMatch(
      /^Downloading. It becomes your model/,
    );
    expect(modelListHint(input({ chosenModel: 'base-q5_1', download: downloading }))).toBe(
      'Downloading. It lands as a ✓, since you picked another model meanwhile.',
    );
    expect(modelListHint(input({}))).toBe(
      "Click a model to use it for dictation. One you don't have yet is downloaded first.",
    );
    expect(modelListHint(input({ chosenModel: 'base-q5_1' }))).toBeNull();
    // Once it stopped, the hint says so rather than that it is downloading.
    const stopped = { ...downloading, error: 'download failed: Could not resolve host: example.test' };
    expect(modelListHint(input({ pendingModel: 'small-q5_1', download: stopped }))).toBe(
      'The download stopped. Resume it, and it becomes your model the moment it lands.',
    );
    expect(modelListHint(input({ chosenModel: 'base-q5_1', download: stopped }))).toBe(
      'A download stopped. Resume it, or keep the model you picked.',
    );
  });
});

describe('self test', () => {
  it('the blocker is the first check not passed', () => {
    const o = { keySeen: false, voiceHeard: true, wordsLanded: true, wordCount: 0 };
    expect(selfTestStatus(o)).toBe('key');
    expect(selfTestStatus({ ...o, keySeen: true, voiceHeard: false })).toBe('voice');
    expect(selfTestStatus({ ...o, keySeen: true, wordsLanded: false })).toBe('words');
    expect(selfTestStatus({ ...o, keySeen: true })).toBeNull();
  });

  it.each([
    ['key', { accessibility: true, input_monitoring: true, microphone: true }, null],
    ['key', { accessibility: true, input_monitoring: false, microphone: true }, 'input_monitoring'],
    ['voice', { accessibility: true, input_monitoring: true, microphone: true }, null],
    ['voice', { accessibility: true, input_monitoring: true, microphone: null }, 'microphone'],
    ['voice', { accessibility: true, input_monitoring: true, microphone: false }, 'microphone'],
    ['words', { accessibility: true, input_monitoring: true, microphone: true }, null],
    ['words', { accessibility: false, input_monitoring: true, microphone: true }, 'accessibility'],
  ] as const)('remedy for %s with %j opens %s', (blocker, p, pane) => {
    expect(remedyFor(blocker, p).openSettings).toBe(pane);
  });
});
