import { describe, expect, it } from 'vitest';
import {
  fallbackProvider,
  permissionAction,
  providerUsable,
  versionActionLabel,
  versionRow,
} from '../src/settings/settingsLogic';

describe('providers', () => {
  const keys = { openai: true, openrouter: false, groq: null };
  it.each([
    ['local', true],
    ['openai', true],
    ['openrouter', false],
    ['groq', false],
    ['bogus', false],
  ])('%s usable: %s', (p, usable) => expect(providerUsable(p, keys)).toBe(usable));

  it('falls back to local only once every lookup has answered', () => {
    expect(fallbackProvider('openrouter', keys)).toBeNull();
    expect(fallbackProvider('openrouter', { ...keys, groq: false })).toBe('local');
    expect(fallbackProvider('openai', { ...keys, groq: false })).toBeNull();
    expect(fallbackProvider('local', { openai: false, openrouter: false, groq: false })).toBeNull();
  });
});

describe('version row', () => {
  const p = (status: object) => ({ current_version: '1.0.3', auto_update: true, status }) as never;
  it.each([
    [{ state: 'unknown' }, 'Version 1.0.3.', 'Check now'],
    [{ state: 'checking' }, 'Version 1.0.3. Looking for a newer one.', 'Checking…'],
    [{ state: 'up_to_date' }, 'Version 1.0.3. This is the newest one.', 'Check now'],
    [
      { state: 'waiting', version: '1.1.0' },
      'Version 1.1.0 is downloaded. It goes in the moment you stop dictating.',
      'Check now',
    ],
    [
      { state: 'ready', version: '1.1.0', notes: 'Fixes' },
      'Version 1.1.0 is installed. It starts the next time you open Ostrel Voice.',
      'Restart now',
    ],
    [
      { state: 'blocked', version: '1.1.0' },
      expect.stringMatching(/^Version 1.1.0 is out. This copy cannot replace itself/),
      'Check now',
    ],
    [{ state: 'unreachable' }, 'Version 1.0.3. Could not check for a newer one just now.', 'Check now'],
  ])('%j', (status, line, label) => {
    const r = versionRow(p(status));
    expect(r.line).toEqual(line);
    expect(versionActionLabel(r)).toBe(label);
  });
  it('notes only when ready', () => {
    expect(versionRow(p({ state: 'ready', version: '2', notes: 'N' })).notes).toBe('N');
    expect(versionRow(p({ state: 'ready', version: '2', notes: null })).notes).toBeNull();
  });
});

it('permission button action', () => {
  expect(permissionAction('microphone', null, false)).toBe('prompt');
  expect(permissionAction('microphone', false, false)).toBe('open-settings');
  expect(permissionAction('accessibility', false, false)).toBe('prompt');
  expect(permissionAction('input_monitoring', false, true)).toBe('open-settings');
});
