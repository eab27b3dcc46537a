import { act, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { HudApp } from '../src/hud/HudApp';
import { fitWords } from '../src/hud/WholeWords';
import { installStandInBridge, type StandInBridge, type StandInOptions } from '../src/standin/bridge';
import { defaultAppearance } from '../src/theme/appearance';
import type { StateChangedPayload } from '../src/types';

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const pill = () => document.querySelector<HTMLElement>('.hud-pill');
const bars = () => [...document.querySelectorAll<HTMLElement>('.hud-bar')].map((b) => b.style.height);
const timer = () => document.querySelector('.hud-timer')?.textContent;
const db = (d: number) => 10 ** (d / 20);

let bridge: StandInBridge;
async function mountHud(options: StandInOptions = {}) {
  bridge = installStandInBridge(window, options);
  const view = render(<HudApp />);
  await settle();
  return view;
}
const state = (p: StateChangedPayload) => act(() => void bridge.emit('state-changed', p));
const level = (rms: number) => act(() => void bridge.emit('audio-level', { rms }));
const pillSize = (size: 'normal' | 'compact') =>
  act(() => void bridge.emit('appearance-changed', { ...defaultAppearance, pill_size: size }));

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance'] });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('HudApp', () => {
  it('draws nothing while idle and subscribes once mounted, and lets go on unmount', async () => {
    const view = await mountHud();
    expect(pill()).toBeNull();
    expect(document.querySelector('.hud-root style')?.textContent).toContain('.hud-pill');
    expect(bridge.calls('get_state')).toHaveLength(1);
    expect(bridge.listenerCount('state-changed')).toBe(1);
    expect(bridge.listenerCount('audio-level')).toBe(1);
    view.unmount();
    await settle();
    expect(bridge.listenerCount('state-changed')).toBe(0);
    expect(bridge.listenerCount('audio-level')).toBe(0);
    expect(bridge.listenerCount('appearance-changed')).toBe(0);
  });

  it('runs a dictation: the meter and timer while recording, the last time kept through to done', async () => {
    await mountHud();
    await state({ state: 'recording' });
    expect(pill()).toHaveClass('hud-pill', 'hud-pill--recording');
    expect(bars()).toEqual(new Array(14).fill('4px'));
    expect(timer()).toBe('0:00');
    await advance(1250);
    expect(timer()).toBe('0:01');

    await state({ state: 'transcribing' });
    expect(pill()).toHaveClass('hud-pill--transcribing');
    await advance(3000);
    expect(timer()).toBe('0:01');
    await state({ state: 'injecting' });
    expect(pill()).toHaveClass('hud-pill--injecting');
    await state({ state: 'done', words: 5, costUsd: 0.002 });
    expect(document.querySelector('.hud-done-text')?.textContent).toBe('5 words, 0:01');
    expect(document.querySelector('.hud-check svg')).not.toBeNull();
    await state({ state: 'idle' });
    expect(pill()).toBeNull();
  });

  it('keeps one pill element while the state stays other than idle', async () => {
    await mountHud();
    await state({ state: 'recording' });
    const first = pill();
    await state({ state: 'transcribing' });
    await state({ state: 'error', message: 'x' });
    expect(pill()).toBe(first);
  });

  it('pushes a bar at most every 70 ms, from the loudest level since, never below 0.7 of the last', async () => {
    await mountHud();
    await state({ state: 'recording' });
    // Loud speech at -10 dB fills the bar; it waits for the 70 ms to pass.
    await level(db(-10));
    expect(bars().at(-1)).toBe('4px');
    await advance(70);
    await level(db(-120));
    expect(bars().at(-1)).toBe('26px');
    expect(bars()).toHaveLength(14);
    // Silence next: the bar decays to 0.7 of the last one (4 + 0.7 × 22 px).
    await advance(70);
    await level(0);
    expect(bars().at(-1)).toBe(`${4 + 0.7 * 22}px`);
    expect(bars().at(-2)).toBe('26px');
    // Within 70 ms nothing moves.
    await advance(30);
    await level(db(-10));
    expect(bars().at(-2)).toBe('26px');
    // Level events outside recording move nothing.
    await state({ state: 'transcribing' });
    const before = bars();
    await advance(200);
    await level(db(-10));
    expect(bars()).toEqual(before);
  });

  it('starts a fresh meter and timer for each new recording', async () => {
    await mountHud();
    await state({ state: 'recording' });
    await advance(70);
    await level(db(-10));
    await advance(5000);
    await state({ state: 'done', words: 1 });
    await state({ state: 'recording' });
    expect(bars()).toEqual(new Array(14).fill('4px'));
    expect(timer()).toBe('0:00');
  });

  it('shows the latch ring on a second recording payload without resetting timer or meter', async () => {
    await mountHud();
    await state({ state: 'recording' });
    await advance(70);
    await level(db(-10));
    await advance(2000);
    expect(document.querySelector('.hud-dot-slot')).not.toHaveClass('hud-dot-slot--latched');
    await state({ state: 'recording', latched: true });
    expect(document.querySelector('.hud-dot-slot')).toHaveClass('hud-dot-slot--latched');
    expect(timer()).toBe('0:02');
    expect(bars().at(-1)).toBe('26px');
  });

  it.each<[string, StateChangedPayload, string[]]>([
    ['an error without texts', { state: 'error' }, ['Something went wrong', 'press ⌥ to try again']],
    [
      'an error with its texts',
      { state: 'error', message: 'No API key', hint: 'add one in Settings' },
      ['No API key', 'add one in Settings'],
    ],
    ['a notice with an empty hint', { state: 'notice', message: 'The microphone heard nothing.', hint: '' }, ['The microphone heard nothing.']],
    ['a notice with a hint', { state: 'notice', message: 'Copied', hint: 'paste it anywhere' }, ['Copied', 'paste it anywhere']],
    ['a notice without texts', { state: 'notice' }, ['']],
  ])('shows %s', async (_, payload, lines) => {
    await mountHud();
    await state(payload);
    expect(pill()).toHaveClass(`hud-pill--${payload.state}`);
    const texts = [...document.querySelectorAll('.hud-lines > span')].map((e) => e.textContent);
    expect(texts).toEqual(lines);
    expect(document.querySelector('.hud-bars')).toBeNull();
    expect(document.querySelector('.hud-warn') !== null).toBe(payload.state === 'error');
  });

  it('shows 0 words for a done payload without a count, and no time in the compact size', async () => {
    await mountHud({ settings: { appearance: { ...defaultAppearance, pill_size: 'compact' } } });
    await state({ state: 'done' });
    expect(pill()).toHaveClass('hud-pill--compact');
    expect(document.querySelector('.hud-done-text')?.textContent).toBe('0 words');
    await pillSize('normal');
    expect(document.querySelector('.hud-done-text')?.textContent).toBe('0 words, 0:00');
  });

  it('switching to compact mid-recording keeps the bar count until the next recording', async () => {
    await mountHud();
    await state({ state: 'recording' });
    await advance(70);
    await level(db(-10));
    await pillSize('compact');
    expect(bars()).toHaveLength(14);
    expect(bars().at(-1)).toBe('15px');
    expect(timer()).toBeUndefined();
    await state({ state: 'done', words: 2 });
    await state({ state: 'recording' });
    expect(bars()).toEqual(new Array(12).fill('4px'));
  });

  it('counts from the mount when it opens on a running recording', async () => {
    await mountHud({ commands: { get_state: 'recording' } });
    expect(pill()).toHaveClass('hud-pill--recording');
    expect(timer()).toBe('0:00');
    await advance(3100);
    expect(timer()).toBe('0:03');
  });

  it('keeps a state event that arrives before the answer of get_state', async () => {
    let answer: (s: string) => void = () => {};
    await mountHud({ commands: { get_state: () => new Promise((r) => (answer = r)) } });
    await state({ state: 'error', message: 'late' });
    answer('idle');
    await settle();
    expect(pill()).toHaveClass('hud-pill--error');
  });

  it('measures its width when the content changes, never on a meter update', async () => {
    const measured = vi.fn(function (this: HTMLElement) {
      return this.textContent!.length * 7;
    });
    Object.defineProperty(HTMLElement.prototype, 'scrollWidth', { configurable: true, get: measured });
    try {
      await mountHud();
      await state({ state: 'done', words: 12 });
      // "12 words, 0:00" is 14 characters: 98 px of content plus 42 px of the pill's own.
      expect(pill()!.style.width).toBe('140px');
      await pillSize('compact');
      expect(pill()!.style.width).toBe(`${'12 words'.length * 7 + 30}px`);
      await pillSize('normal');
      await state({ state: 'recording' });
      measured.mockClear();
      for (let i = 0; i < 4; i++) {
        await advance(70);
        await level(db(-10));
      }
      // Four pushed bars and one 250 ms tick: only the tick measures.
      expect(measured).toHaveBeenCalledTimes(1);
    } finally {
      delete (HTMLElement.prototype as { scrollWidth?: number }).scrollWidth;
    }
  });

  it('ignores the pointer entirely', async () => {
    await mountHud();
    await state({ state: 'error' });
    expect(screen.queryAllByRole('button')).toHaveLength(0);
    expect(document.querySelector('.hud-bars')).toBeNull();
  });
});

describe('fitWords', () => {
  // A stand-in for the layout: a text fits when it is at most `room` characters long.
  const within = (room: number) => (s: string) => s.length <= room;
  it.each([
    ['a text that fits stays whole', 'local model missing, download it in Settings', 60, 'local model missing, download it in Settings'],
    ['a longer one ends after the last whole word that fits', 'failed to build input stream: Input/output error', 36, 'failed to build input stream:…'],
    ['a cut never falls inside a word', 'one two three', 12, 'one two…'],
    ['a first word too long for the room is kept whole', 'Input/output error', 3, 'Input/output…'],
  ])('%s', (_, text, room, shown) => {
    expect(fitWords(text, within(room))).toBe(shown);
  });
});
