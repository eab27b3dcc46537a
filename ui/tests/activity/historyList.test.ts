import { describe, expect, it, vi } from 'vitest';
import { HistoryList } from '../../src/activity/historyList';
import type { HistoryEntry } from '../../src/activity/stats';

const entry = (ts: number, text = 'words here', more: Partial<HistoryEntry> = {}): HistoryEntry => ({
  ts_ms: ts,
  text,
  duration_ms: 1000,
  provider: 'openai',
  model: 'gpt-transcribe',
  cost_usd: 0.001,
  app: null,
  ok: true,
  error: null,
  ...more,
});

// What the page computed from the whole parsed list: every entry from a moment on, in the list's order.
const expected = (text: string, from: number | null) =>
  (JSON.parse(text) as HistoryEntry[]).filter((e) => from === null || e.ts_ms >= from);

const newestFirst = Array.from({ length: 50 }, (_, i) => entry(10_000 - i * 100, `entry ${i}`));
const histories: [string, string][] = [
  ['newest first', JSON.stringify(newestFirst)],
  ['empty', '[]'],
  // A clock set back: an entry far down the list is newer than the ones above it.
  ['out of order', JSON.stringify([...newestFirst.slice(0, 40), entry(20_000, 'late'), ...newestFirst.slice(40)])],
  [
    'texts that look like entries',
    JSON.stringify([
      entry(9000, '{"ts_ms":99999,"text":"x"},{"ts_ms":99999'),
      entry(8000, '\\",{"ts_ms":99999,', { raw_text: '],[{"ts_ms":1}' }),
      entry(7000, '東京 naïve "quoted" \\ back', { app: 'Mail', error: 'x' }),
    ]),
  ],
  ['fields in another order', JSON.stringify(newestFirst.map(({ ts_ms, ...rest }) => ({ ...rest, ts_ms })))],
  ['an entry without a time stamp', '[{"ts_ms":5,"n":[0,{"ts_ms":7,"y":1}]},{"text":"none"}]'],
  ['spaced out', JSON.stringify(newestFirst.slice(0, 5), null, 2)],
  ['objects inside entries', '[{"ts_ms":9000,"a":[0,{"ts_ms":99999,"x":1}]},{"ts_ms":5,"b":1}]'],
];

describe('HistoryList', () => {
  it.each(histories)('%s: every range and the count are those of the whole parsed list', (_, text) => {
    const all = JSON.parse(text) as unknown[];
    for (const from of [null, 20_000, 9_999, 9_000, 5_001, 5_000, 1, -Infinity]) {
      // Asked fresh, asked after others, and asked once the idle reading has finished.
      const fresh = new HistoryList(text);
      expect(fresh.since(from)).toEqual(expected(text, from));
      expect(fresh.count).toBe(all.length);
      expect(fresh.since(9_000)).toEqual(expected(text, 9_000));
      expect(fresh.since(from)).toEqual(expected(text, from));
      const read = new HistoryList(text);
      while (read.parseMore(7));
      expect(read.since(from)).toEqual(expected(text, from));
      expect(read.failed).toBe(false);
    }
  });

  it('says when a later step found the text other than its first pass read it', async () => {
    const misread = histories.find(([name]) => name === 'objects inside entries')![1];
    // Entries not written with the time stamp first, or with a second one, are found only when parsed.
    const stampLast = newestFirst.slice(0, 3).map(({ ts_ms, ...rest }) => ({ ...rest, ts_ms }));
    const unseen = JSON.stringify([entry(1), ...stampLast, entry(0)]);
    for (const [text, from, ask] of [
      [misread, 99_999, true],
      [unseen, 9_000, false],
      ['[{"ts_ms":1,"text":"a","ts_ms":9999},{"ts_ms":2,"x":1}]', 5_000, false],
    ] as const) {
      const list = new HistoryList(text);
      list.onRevised = vi.fn();
      if (ask) expect(list.since(from)).toEqual(expected(text, from));
      while (list.parseMore(2));
      await Promise.resolve();
      expect(list.onRevised).toHaveBeenCalledTimes(1);
      expect(list.since(from)).toEqual(expected(text, from));
      expect(list.count).toBe((JSON.parse(text) as unknown[]).length);
    }
  });

  it('a text that is not a list throws; one broken past its first entries fails when read there', async () => {
    for (const text of ['nope', '{"ts_ms":1}', '"[]"', '']) expect(() => new HistoryList(text), text).toThrow();
    const good = JSON.stringify(entry(9000));
    const list = new HistoryList(`[${good},{"ts_ms":5,"text":]`);
    list.onRevised = vi.fn();
    expect(list.since(9000)).toEqual([entry(9000)]);
    expect(list.failed).toBe(false);
    while (list.parseMore(1));
    await Promise.resolve();
    expect(list.failed).toBe(true);
    expect(list.onRevised).toHaveBeenCalled();
    expect(list.since(null)).toEqual([]);
  });
});
