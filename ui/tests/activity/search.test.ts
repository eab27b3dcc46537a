import { describe, expect, it } from 'vitest';
import { HistorySearch } from '../../src/activity/search';
import { filterHistory, type HistoryEntry } from '../../src/activity/stats';

let ts = 0;
const entry = (text: string, app: string | null = null, error: string | null = null): HistoryEntry => ({
  ts_ms: ++ts,
  text,
  duration_ms: 1000,
  provider: 'local',
  model: 'base-q5_1',
  cost_usd: 0,
  app,
  ok: error === null,
  error,
});

const history = [
  entry('Meeting tomorrow at ten', 'Text Editor'),
  entry('the meeting moved', null),
  entry('', 'Mail', 'request timed out'),
  entry('ΟΔΟΣ closed', 'Maps'),
  entry('İstanbul trip', 'Notes'),
  entry('ends with ed', 'itor'),
  entry('sakura blossoms', 'Text Editor'),
  entry('', null, null),
];

describe('the search over a history', () => {
  // Each sequence is typed into one search, as the field sees it keystroke by keystroke; every answer is
  // what the plain filter gives for that query.
  it.each([
    ['narrowing and widening again', ['m', 'me', 'mee', 'meet', 'meeting', 'meet', 'me', 'm', '']],
    ['a query that finds nothing, then one it contains', ['zzz', 'zz', 'z', '']],
    ['case, blanks around and the three fields', [' MEETING ', 'text', 'TIMED', 'mail', 'editor', '   ']],
    ['no match runs from one field into the next', ['ededitor', 'ed', 'edi', 'ed itor']],
    ['letters whose lower case depends on their place or grows', ['οδος', 'οδοσ', 'ΟΔΟΣ', 'i̇stanbul', 'istanbul']],
    ['back to a query seen before, after others', ['sa', 'sak', 'sakura', 'me', 'sak', 'sa']],
    ['a query across a line break, which the field never gives', ['ten\ntext', 'ed\nitor']],
  ])('%s', (_, queries) => {
    const search = new HistorySearch(history);
    for (const q of queries) expect(search.find(q), q).toEqual(filterHistory(history, q));
  });

  it('answers in the list order and with the list itself for an empty query; prepared or not, the same', () => {
    const search = new HistorySearch(history);
    expect(search.find('')).toBe(history);
    expect(search.find('e').map((e) => e.ts_ms)).toEqual(filterHistory(history, 'e').map((e) => e.ts_ms));
    const prepared = new HistorySearch(history);
    while (prepared.prepare()) {}
    expect(prepared.find('text')).toEqual(filterHistory(history, 'text'));
  });

  it('keeps a bounded number of earlier answers and still answers right after dropping some', () => {
    const search = new HistorySearch(history);
    const queries = Array.from({ length: 200 }, (_, i) => `q${i}`).concat(['m', 'me', 'meeting']);
    for (const q of queries) search.find(q);
    expect(search.find('me')).toEqual(filterHistory(history, 'me'));
    expect(search.find('m')).toEqual(filterHistory(history, 'm'));
  });
});
