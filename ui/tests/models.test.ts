import { describe, expect, it } from 'vitest';
import {
  downloadBlocked,
  downloadPercent,
  downloadReducer,
  dropdownGroups,
  formatSize,
  formatterView,
  groupModelsByEngine,
  localReadoutLabel,
  modelDisplayName,
  type DownloadState,
  type ModelInfo,
} from '../src/models/models';

export const model = (
  id: string,
  engine: string,
  tier: string,
  state = 'not_downloaded',
  size = 100_000_000,
): ModelInfo => ({
  id,
  engine,
  tier,
  ram_hint: '',
  size_bytes: size,
  state,
  received_bytes: 0,
});

const base = model('base-q5_1', 'whisper', 'Fast', 'downloaded', 59707625);
const small = model('small-q5_1', 'whisper', 'Balanced');
const parakeet = model('parakeet-tdt-0.6b-v3', 'parakeet', 'Parakeet v3');
const large = model('large-v3-turbo-q5_0', 'whisper', 'Best');
const s1 = model('s1-mini', 's1-mini', 'Auto formatter', 'not_downloaded', 495642462);

describe('names and sizes', () => {
  it.each([
    [base, 'Fast: Base', 'Local: Fast (Base)'],
    [parakeet, 'Parakeet v3', 'Local: Parakeet v3'],
    [model('custom', 'whisper', 'custom'), 'custom', 'Local: custom'],
  ])('%#: display %s', (m, display, readout) => {
    expect(modelDisplayName(m)).toBe(display);
    expect(localReadoutLabel(m)).toBe(readout);
  });

  it.each([
    [1_500_000_000, '1.5 GB'],
    [999_999_999, '1000 MB'],
    [59_707_625, '60 MB'],
    [0, '0 MB'],
  ])('formatSize(%i) = %s', (b, s) => expect(formatSize(b)).toBe(s));

  it.each([
    [0, 0, 100],
    [1, 3, 33],
    [5, 4, 100],
    [995, 1000, 100],
    [994, 1000, 99],
  ])('downloadPercent(%i, %i) = %i', (r, t, p) => expect(downloadPercent(r, t)).toBe(p));
});

it('groups by engine in first-seen order, models in list order', () => {
  const groups = groupModelsByEngine([base, parakeet, small, large]);
  expect(groups.map((g) => [g.label, g.models.map((m) => m.id)])).toEqual([
    ['Whisper', ['base-q5_1', 'small-q5_1', 'large-v3-turbo-q5_0']],
    ['Parakeet', ['parakeet-tdt-0.6b-v3']],
  ]);
  expect(groups[1].facts).toBe('25 European languages, punctuates itself, picks the language itself');
});

describe('one download at a time', () => {
  const running: DownloadState = { id: 's1-mini', received: 10, total: 100, error: null };
  const failed: DownloadState = { ...running, error: 'download failed: timeout' };

  it('a running formatter download blocks every other undownloaded model; a failed one blocks nothing', () => {
    const rows = (d: DownloadState | null) =>
      dropdownGroups([base, small, parakeet], 'base-q5_1', d)
        .flatMap((g) => g.models)
        .map((r) => [r.id, r.blocked, r.inFlight, r.active]);
    expect(rows(running)).toEqual([
      ['base-q5_1', false, false, true],
      ['small-q5_1', true, false, false],
      ['parakeet-tdt-0.6b-v3', true, false, false],
    ]);
    expect(rows(failed).every(([, blocked]) => blocked === false)).toBe(true);
    expect(downloadBlocked(s1, running)).toBe(false);
  });

  it('marks the row in flight, and its error', () => {
    const d: DownloadState = { id: 'small-q5_1', received: 0, total: 1, error: 'interrupted' };
    const row = dropdownGroups([small], null, d)[0].models[0];
    expect([row.inFlight, row.inFlightError, row.sideLabel, row.meta]).toEqual([
      true,
      true,
      '100 MB download',
      'small-q5_1, 100 MB',
    ]);
  });

  it('formatter view follows the model and the download', () => {
    expect(formatterView(null, null)).toEqual({ kind: 'loading' });
    expect(formatterView({ ...s1, state: 'downloaded' }, running)).toEqual({ kind: 'ready' });
    expect(formatterView(s1, { id: 's1-mini', received: 0, total: 0, error: null })).toEqual({
      kind: 'downloading',
      percent: 100,
      sizeLabel: '496 MB',
      error: null,
    });
    expect(formatterView(s1, { id: 'small-q5_1', received: 0, total: 5, error: null })).toEqual({
      kind: 'absent',
      sizeLabel: '496 MB',
      blocked: true,
    });
    expect(formatterView(s1, { id: 'small-q5_1', received: 0, total: 5, error: 'x' })).toMatchObject({
      blocked: false,
    });
  });

  it('the reducer follows progress and done events of its own model only', () => {
    let s = downloadReducer(null, {
      type: 'track',
      download: { id: 'small-q5_1', received: 5, total: 100, error: null },
    });
    s = downloadReducer(s, { type: 'progress', payload: { id: 'base-q5_1', received: 99, total: 100 } });
    expect(s?.received).toBe(5);
    s = downloadReducer(s, { type: 'progress', payload: { id: 'small-q5_1', received: 50, total: 200 } });
    expect(s).toEqual({ id: 'small-q5_1', received: 50, total: 200, error: null });
    // a cancel ends without an error text: it stays on show as interrupted
    const cancelled = downloadReducer(s, { type: 'done', payload: { id: 'small-q5_1', ok: false, error: null } });
    expect(cancelled).toEqual({ id: 'small-q5_1', received: 50, total: 200, error: 'interrupted' });
    expect(downloadReducer(cancelled, { type: 'resume', id: 'small-q5_1' })?.error).toBeNull();
    expect(downloadReducer(s, { type: 'done', payload: { id: 'other', ok: true, error: null } })).toBe(s);
    expect(downloadReducer(s, { type: 'done', payload: { id: 'small-q5_1', ok: true, error: null } })).toBeNull();
    expect(downloadReducer(s, { type: 'failed', id: 'small-q5_1', error: 'another download is running' })?.error).toBe(
      'another download is running',
    );
  });
});
