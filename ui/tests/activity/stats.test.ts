import { describe, expect, it } from 'vitest';
import {
  chartTooltipText,
  dailySeries,
  dailyTotals,
  dayHeading,
  filterHistory,
  formatCount,
  formatSpeakingTime,
  formatSpendTick,
  groupByDay,
  hourlySeries,
  niceTicks,
  rangeStartKey,
  rangeStats,
  spendTicks,
  type HistoryEntry,
} from '../../src/activity/stats';
import { countWords } from '../../src/format';

const at = (y: number, m: number, d: number, h = 12, min = 0) => new Date(y, m - 1, d, h, min).getTime();
const entry = (ts: number, text: string, extra: Partial<HistoryEntry> = {}): HistoryEntry => ({
  ts_ms: ts,
  text,
  duration_ms: 1000,
  provider: 'local',
  model: 'base-q5_1',
  cost_usd: 0,
  app: null,
  ok: true,
  error: null,
  ...extra,
});

describe('ticks', () => {
  it.each([
    [7, [0, 2, 4, 6, 8]],
    [0, [0, 10]],
    [-3, [0, 10]],
    [5, [0, 1, 2, 3, 4, 5]],
    [10, [0, 2, 4, 6, 8, 10]],
    [11, [0, 5, 10, 15]],
    [26, [0, 10, 20, 30]],
    [999, [0, 200, 400, 600, 800, 1000]],
  ])('niceTicks(%s)', (max, ticks) => expect(niceTicks(max)).toEqual(ticks));

  it.each([
    [0.0123, [0, 0.005, 0.01, 0.015]],
    [0, [0, 0.01]],
    [0.005, [0, 0.001, 0.002, 0.003, 0.004, 0.005]],
    [0.0001, [0, 0.001]],
  ])('spendTicks(%s)', (max, ticks) => expect(spendTicks(max)).toEqual(ticks));
});

describe('text formats', () => {
  it.each([
    [9999, '9,999'],
    [0, '0'],
    [10000, '10K'],
    [12500, '12.5K'],
    [999950, '1M'],
    [1250000, '1.3M'],
    [999949, '999.9K'],
  ])('formatCount(%s) = %s', (n, s) => expect(formatCount(n)).toBe(s));

  it.each([
    [0, '0'],
    [0.05, '$0.05'],
    [0.001, '$0.001'],
    [0.01, '$0.01'],
    [1.5, '$1.50'],
  ])('formatSpendTick(%s) = %s', (v, s) => expect(formatSpendTick(v)).toBe(s));

  it.each([
    [59999, '59s'],
    [60000, '1m'],
    [61000, '1m 1s'],
    [3600000, '1h'],
    [3660000, '1h 1m'],
    [0, '0s'],
  ])('formatSpeakingTime(%s) = %s', (ms, s) => expect(formatSpeakingTime(ms)).toBe(s));

  it('tooltip rounds words to whole and spend to thousandths', () => {
    expect(chartTooltipText('words', 12345.6)).toBe('12.3K words');
    expect(chartTooltipText('words', 1.4)).toBe('1 words');
    expect(chartTooltipText('spend', 0.01249)).toBe('$0.012');
  });

  it('day headings', () => {
    const now = new Date(2026, 11, 16, 10);
    expect(dayHeading('2026-12-16', now)).toBe('Today');
    expect(dayHeading('2026-12-15', now)).toBe('Yesterday');
    expect(dayHeading('2026-03-03', now)).toBe('3 March');
    expect(dayHeading('2024-03-03', now)).toBe('3 March 2024');
    // Yesterday across a year boundary
    expect(dayHeading('2025-12-31', new Date(2026, 0, 1, 9))).toBe('Yesterday');
  });
});

describe('series', () => {
  it('a single dictation at 09:40 with the hour at 11 gives three hourly points', () => {
    const points = hourlySeries([entry(at(2026, 12, 16, 9, 40), 'one two three')], '2026-12-16', 11);
    expect(points.map((p) => [p.axisLabel, p.tipLabel, p.words])).toEqual([
      ['09:00', '09:00–10:00', 3],
      ['10:00', '10:00–11:00', 0],
      ['11:00', '11:00–12:00', 0],
    ]);
  });

  it('hourly series: nothing without a successful dictation today; runs past the current hour to the latest', () => {
    const today = '2026-12-16';
    expect(
      hourlySeries([entry(at(2026, 12, 16, 9), 'x', { ok: false }), entry(at(2026, 12, 15, 9), 'y')], today, 11),
    ).toEqual([]);
    const late = hourlySeries([entry(at(2026, 12, 16, 23, 5), 'a b')], today, 8);
    expect(late.map((p) => p.tipLabel)).toEqual(['23:00–24:00']);
  });

  it('7d over a history whose only dictation was 10 days ago: seven zero points, zero statistics', () => {
    const h = [entry(at(2026, 12, 6), 'far away words', { cost_usd: 0.5 })];
    const start = rangeStartKey(7, '2026-12-16');
    expect(start).toBe('2026-12-10');
    const points = dailySeries(dailyTotals(h), 7, '2026-12-16');
    expect(points.map((p) => p.key)).toEqual([
      '2026-12-10',
      '2026-12-11',
      '2026-12-12',
      '2026-12-13',
      '2026-12-14',
      '2026-12-15',
      '2026-12-16',
    ]);
    expect(points.every((p) => p.words === 0 && p.spend === 0)).toBe(true);
    expect(rangeStats(h, start)).toEqual({ count: 0, words: 0, spend: 0, speakingMs: 0 });
  });

  it('All starts at the earliest successful dictation and crosses month ends', () => {
    const h = [
      entry(at(2026, 2, 27), 'failed earlier', { ok: false }),
      entry(at(2026, 2, 28), 'one'),
      entry(at(2026, 3, 2), 'two words', { cost_usd: 0.25 }),
    ];
    const points = dailySeries(dailyTotals(h), null, '2026-03-02');
    expect(points.map((p) => [p.key, p.axisLabel, p.words, p.spend])).toEqual([
      ['2026-02-28', '28 Feb', 1, 0],
      ['2026-03-01', '1 Mar', 0, 0],
      ['2026-03-02', '2 Mar', 2, 0.25],
    ]);
    expect(dailySeries(new Map(), null, '2026-03-02')).toEqual([]);
  });

  it('range statistics count only successful entries in range', () => {
    const h = [
      entry(at(2026, 12, 16), 'a b c', { cost_usd: 0.002, duration_ms: 4000 }),
      entry(at(2026, 12, 16), '', { ok: false, error: 'boom', duration_ms: 9000 }),
      entry(at(2026, 12, 1), 'd', { cost_usd: 1, duration_ms: 500 }),
    ];
    expect(rangeStats(h, '2026-12-16')).toEqual({ count: 1, words: 3, spend: 0.002, speakingMs: 4000 });
    expect(rangeStats(h, null)).toEqual({ count: 2, words: 4, spend: 1.002, speakingMs: 4500 });
  });
});

describe('list', () => {
  const h = [
    entry(at(2026, 12, 16, 10), 'Hello World', { app: 'TextEdit' }),
    entry(at(2026, 12, 16, 9), '', { ok: false, error: 'Invalid API key' }),
    entry(at(2026, 12, 15, 9), 'something else', { app: null }),
  ];

  it.each([
    ['', 3],
    ['   ', 3],
    ['textedit', 1],
    ['WORLD', 1],
    ['invalid', 1],
    ['nothing', 0],
  ])('filter %j keeps %i', (q, n) => expect(filterHistory(h, q)).toHaveLength(n));

  it('groups consecutive entries by day in their order', () => {
    const groups = groupByDay(h, new Date(2026, 11, 16, 12));
    expect(groups.map((g) => [g.heading, g.entries.length])).toEqual([
      ['Today', 2],
      ['Yesterday', 1],
    ]);
  });
});

describe('countWords', () => {
  // Every white space that splitting at \s knows, between and around words.
  const spaces = [
    '\t',
    '\n',
    '\v',
    '\f',
    '\r',
    ' ',
    '\u00a0',
    '\u1680',
    '\u2000',
    '\u200a',
    '\u2028',
    '\u2029',
    '\u202f',
    '\u205f',
    '\u3000',
    '\ufeff',
  ];
  it.each(spaces.map((s) => [JSON.stringify(s), s]))('counts words split by %s as splitting does', (_, s) => {
    const text = `${s}one${s}${s}two${s}three${s}`;
    expect(countWords(text)).toBe(text.trim().split(/\s+/).length);
    expect(countWords(`${s}${s}`)).toBe(0);
  });
  it('a zero-width joiner or a letter space is no white space', () => {
    expect(countWords('a\u200db\u2060c')).toBe(1);
  });
});
