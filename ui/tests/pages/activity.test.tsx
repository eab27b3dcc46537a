import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { ActivityView } from '../../src/activity/ActivityView';
import type { HistoryEntry } from '../../src/activity/stats';
import { failWith, installStandInBridge, type StandInBridge, type StandInOptions } from '../../src/standin/bridge';
import { advance, click, settle } from './helpers';

const now = new Date(2026, 11, 16, 11, 20);
const at = (daysAgo: number, h: number, m = 0) => new Date(2026, 11, 16 - daysAgo, h, m).getTime();
const ok = (ts: number, text: string, cost = 0, app: string | null = 'Notes', duration = 2000): HistoryEntry => ({
  ts_ms: ts,
  text,
  duration_ms: duration,
  provider: 'openai',
  model: 'gpt-transcribe',
  cost_usd: cost,
  app,
  ok: true,
  error: null,
});
const failed = (ts: number, error: string | null): HistoryEntry => ({ ...ok(ts, ''), ok: false, error });

let bridge: StandInBridge;
async function mount(history: HistoryEntry[] | (() => unknown), options: StandInOptions = {}) {
  bridge = installStandInBridge(window, {
    settings: { mic_device: 'USB Mic', hotkey_keycode: 61, ...options.settings },
    commands: {
      get_permissions: { accessibility: true, input_monitoring: true, microphone: true },
      get_history: history,
      ...options.commands,
    },
  });
  const onOpenSettings = vi.fn();
  render(<ActivityView onOpenSettings={onOpenSettings} />);
  await settle();
  return onOpenSettings;
}
const stats = () => document.querySelector('.mw-act-stats')!.textContent;
const listed = () => [...document.querySelectorAll('.mw-act-row')];
const chartPath = () => document.querySelector('.mw-chart-line')?.getAttribute('d');

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'Date'] });
  vi.setSystemTime(now);
});
afterEach(() => vi.useRealTimers());

describe('the head', () => {
  it.each([
    [{ accessibility: true, input_monitoring: true, microphone: null }, null],
    [{ accessibility: true, input_monitoring: true, microphone: false }, 'Microphone not granted'],
    [{ accessibility: false, input_monitoring: false, microphone: true }, 'Accessibility not granted'],
    [{ accessibility: true, input_monitoring: false, microphone: true }, 'Input Monitoring not granted'],
  ])('permissions %j name %s', async (p, text) => {
    const onOpen = await mount([], { commands: { get_permissions: p } });
    const chips = document.querySelector('.mw-act-chips')!;
    expect(chips.textContent).toContain('USB Mic');
    expect(chips.textContent).toContain('Right ⌥');
    if (text === null) {
      expect(chips.textContent).not.toContain('not granted');
      return;
    }
    expect(chips.textContent).toContain(text);
    await click('Open Settings');
    expect(onOpen).toHaveBeenCalled();
    expect(screen.queryByText(/^Until Input Monitoring is granted/) !== null).toBe(text === 'Input Monitoring not granted');
  });
});

describe('statistics, chart and list', () => {
  it('dashes until the history arrives, and no list', async () => {
    await mount(() => new Promise(() => {}));
    expect(stats()).toBe('— dictations— words— spent— speaking');
    expect(document.querySelector('.mw-search-count')).toBeNull();
    expect(screen.queryByText('Dictations land here.')).toBeNull();
  });

  it("today: one dictation at 09:40 gives three hourly points and its figures", async () => {
    await mount([ok(at(0, 9, 40), 'one two three', 0.0004, 'Mail', 61000), failed(at(0, 9, 50), null), ok(at(1, 9), 'x y')]);
    expect(stats()).toBe('1 dictation3 words<$0.001 spent1m 1s speaking');
    expect(screen.getByRole('img', { name: 'Words per hour' })).toBeInTheDocument();
    expect([...document.querySelectorAll('.mw-chart-label')].map((t) => t.textContent)).toEqual([
      '0', '1', '2', '3', '09:00', '10:00', '11:00',
    ]);
    await click('Spend');
    expect(screen.getByRole('img', { name: 'Spend per hour' })).toBeInTheDocument();
    await click('7d');
    expect(screen.getByRole('img', { name: 'Spend per day' })).toBeInTheDocument();
    expect(stats()).toBe('2 dictations5 words<$0.001 spent1m 3s speaking');
  });

  it('no successful dictation today: no chart; 7d over an old history: seven zero points and zero figures', async () => {
    await mount([failed(at(0, 8), 'Invalid API key'), ok(at(10, 9), 'long ago', 0.5)]);
    expect(document.querySelector('.mw-chart svg')).toBeNull();
    await click('7d');
    expect(stats()).toBe('0 dictations0 words$0 spent0s speaking');
    expect(document.querySelectorAll('.mw-chart-dot')).toHaveLength(1);
    expect(chartPath()).toMatch(/^M\S+ 150\.0(C\S+ 150\.0 \S+ 150\.0 \S+ 150\.0){6}$/);
  });

  it('the All range starts at the earliest successful dictation', async () => {
    await mount([ok(at(0, 9), 'a'), ok(at(3, 9), 'b'), failed(at(20, 9), 'old failure')]);
    await click('All');
    const labels = [...document.querySelectorAll('.mw-chart-label')].map((t) => t.textContent);
    expect(labels.filter((l) => / Dec$/.test(l!))).toEqual(['13 Dec', '14 Dec', '15 Dec', '16 Dec']);
  });

  it('over a history of many entries: totals, the newest 200 grouped by day, and the count', async () => {
    const history: HistoryEntry[] = [];
    for (let i = 0; i < 3000; i++) {
      const t = now.getTime() - 60_000 - i * 20 * 60_000; // every 20 minutes back from 11:19
      history.push(i % 10 === 9 ? failed(t, 'timed out') : ok(t, 'four words right here', 0.001, i % 2 ? 'Mail' : 'Slack', 3000));
    }
    await mount(history);
    await click('All');
    const okCount = history.filter((e) => e.ok).length;
    expect(stats()).toBe(`${okCount.toLocaleString('en-US')} dictations${(okCount * 4).toLocaleString('en-US')} words$2.70 spent2h 15m speaking`);
    expect(listed()).toHaveLength(200);
    expect(document.querySelector('.mw-search-count')!.textContent).toBe('3000');
    expect(screen.getByText('Showing the newest 200 of 3,000. Narrow the range or search to see the rest.')).toBeInTheDocument();
    const heads = [...document.querySelectorAll('.mw-act-day-head')].map((h) => h.textContent);
    expect(heads.slice(0, 3)).toEqual(['Today', 'Yesterday', '14 December']);
    expect(document.querySelectorAll('.mw-chart-dot').length).toBeGreaterThanOrEqual(1);

    fireEvent.change(screen.getByLabelText('Search history'), { target: { value: 'TIMED' } });
    await settle();
    expect(document.querySelector('.mw-search-count')!.textContent).toBe('300 of 3000');
    expect(screen.getByText('Showing the newest 200 of 300. Narrow the range or search to see the rest.')).toBeInTheDocument();
    expect(listed()[0].textContent).toContain('timed out');
  });

  it('rows: a failed entry without an error text has no copy button; copy marks the row for 1200 ms', async () => {
    await mount([ok(at(0, 10, 5), 'Hello there', 0.0123, null), failed(at(0, 9, 5), null), failed(at(0, 8, 5), '')]);
    const [first, second, third] = listed();
    expect(first.textContent).toBe('10:05—Hello there2 w, $0.012');
    expect(second.textContent).toBe('09:05NotesFailed. Recording kept.—');
    expect(third.textContent).toBe('08:05NotesFailed. Recording kept.—');
    expect(within(second as HTMLElement).queryByRole('button')).toBeNull();
    expect(document.querySelectorAll('.mw-act-day-head')).toHaveLength(0); // one day, no headings

    await click('Copy transcript');
    expect(bridge.calls('copy_text')).toEqual([{ text: 'Hello there' }]);
    expect(first.querySelector('.mw-act-copy--marked')).not.toBeNull();
    await advance(1000);
    await click('Copy transcript');
    await advance(1000);
    expect(first.querySelector('.mw-act-copy--marked')).not.toBeNull();
    await advance(200);
    expect(first.querySelector('.mw-act-copy--marked')).toBeNull();
  });

  it('a failed copy marks nothing', async () => {
    await mount([ok(at(0, 10), 'x')], { commands: { copy_text: failWith('the pasteboard rejected the write') } });
    await click('Copy transcript');
    expect(document.querySelector('.mw-act-copy--marked')).toBeNull();
  });
});

describe('loading and refreshing', () => {
  it('an empty history, a failed first load, and a failed reload that keeps the list', async () => {
    await mount([]);
    expect(screen.getByText('Dictations land here.')).toBeInTheDocument();

    await mount(failWith('history unreadable'));
    expect(screen.getByText("Couldn't read your history.")).toBeInTheDocument();

    let calls = 0;
    await mount(() => {
      calls += 1;
      if (calls > 1) throw 'gone';
      return [ok(at(0, 9), 'kept entry')];
    });
    bridge.emit('history-updated', {});
    await settle();
    expect(calls).toBe(2);
    expect(screen.getByText('kept entry')).toBeInTheDocument();
  });

  it('left open with nothing new, the page follows the clock: the next hour joins the chart, midnight starts a new today', async () => {
    await mount([ok(at(0, 9, 40), 'one two three'), ok(at(1, 9), 'x y')]);
    const hours = () => [...document.querySelectorAll('.mw-chart-label')].map((t) => t.textContent).filter((l) => /:00$/.test(l!));
    expect(hours()).toEqual(['09:00', '10:00', '11:00']);
    await advance(41 * 60_000); // 12:01
    expect(hours()).toEqual(['09:00', '10:00', '11:00', '12:00']);
    await advance(12 * 3_600_000); // 00:01 of the next day
    expect(stats()).toBe('0 dictations0 words$0 spent0s speaking');
    expect(document.querySelector('.mw-chart svg')).toBeNull();
    await click('7d');
    expect(screen.getByText('Yesterday')).toBeInTheDocument(); // the dictation of 09:40
    expect(bridge.calls('get_history')).toHaveLength(1); // the clock alone asked for nothing
  });

  it('history-updated and a window focus ask for the history and the permissions again', async () => {
    let history = [ok(at(0, 9), 'first')];
    await mount(() => history);
    expect(bridge.calls('get_history')).toEqual([{ limit: 100000 }]);
    history = [ok(at(0, 10), 'second'), ...history];
    bridge.emit('history-updated', {});
    await settle();
    expect(screen.getByText('second')).toBeInTheDocument();
    fireEvent.focus(window);
    await settle();
    expect(bridge.calls('get_history')).toHaveLength(3);
    expect(bridge.calls('get_permissions')).toHaveLength(3);
  });
});
