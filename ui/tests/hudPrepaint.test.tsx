import { act, render } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { installStandInBridge, type StandInBridge } from '../src/standin/bridge';
import type { StateChangedPayload } from '../src/types';

// The shell's offer to draw unseen is remembered once per page, so each case loads the page's
// modules afresh.
const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const frames = (n: number) => act(() => vi.advanceTimersByTimeAsync(n * 16));
const pill = () => document.querySelector<HTMLElement>('.hud-pill');

let bridge: StandInBridge;
async function mountHud() {
  vi.resetModules();
  const { HudApp } = await import('../src/hud/HudApp');
  bridge = installStandInBridge(window);
  render(<HudApp />);
  await settle();
}
const state = (p: StateChangedPayload) => act(() => void bridge.emit('state-changed', p));
const prepaint = () => act(() => window.__ostrel_prepaint?.());

beforeEach(() => {
  vi.useFakeTimers({
    toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date', 'performance',
      'requestAnimationFrame', 'cancelAnimationFrame'],
  });
});
afterEach(() => {
  vi.useRealTimers();
});

describe('HudApp in a window the shell keeps drawn while hidden', () => {
  it('draws the recording pill for a few frames when offered, then nothing, and only once', async () => {
    await mountHud();
    expect(pill()).toBeNull();
    await prepaint();
    expect(pill()).toHaveClass('hud-pill', 'hud-pill--recording');
    expect(document.querySelector('.hud-timer')?.textContent).toBe('0:00');
    await frames(10);
    expect(pill()).not.toBeNull();
    await frames(15);
    expect(pill()).toBeNull();
    await prepaint();
    expect(pill()).toBeNull();
  });

  it('takes an offer made before it was mounted', async () => {
    vi.resetModules();
    await import('../src/ipc');
    window.__ostrel_prepaint?.();
    const { HudApp } = await import('../src/hud/HudApp');
    bridge = installStandInBridge(window);
    render(<HudApp />);
    await settle();
    expect(pill()).toHaveClass('hud-pill--recording');
    await frames(25);
    expect(pill()).toBeNull();
  });

  it('gives way to the state the program sends', async () => {
    await mountHud();
    await prepaint();
    await state({ state: 'error', message: 'No API key' });
    expect(pill()).toHaveClass('hud-pill--error');
    await frames(25);
    expect(pill()).toHaveClass('hud-pill--error');
    await state({ state: 'idle' });
    expect(pill()).toBeNull();
  });
});
