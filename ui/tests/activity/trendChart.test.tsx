import { act, fireEvent, render } from '@testing-library/react';
import { afterEach, beforeEach, expect, it, vi } from 'vitest';
import { TrendChart } from '../../src/activity/TrendChart';
import type { ChartPoint } from '../../src/activity/stats';

const pts = (words: number[]): ChartPoint[] =>
  words.map((w, i) => ({ key: String(i), axisLabel: `${i}`, tipLabel: `tip ${i}`, words: w, spend: w / 1000 }));
const svg = () => document.querySelector('svg')!;
const tip = () => document.querySelector('.mw-chart-tip')?.textContent ?? null;
const dots = () => document.querySelectorAll('.mw-chart-dot').length;
const path = () => document.querySelector('.mw-chart-line')!.getAttribute('d');

beforeEach(() => {
  vi.useFakeTimers({ toFake: ['requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
});
afterEach(() => vi.useRealTimers());

it('keyboard and pointer select points; the tooltip shows the value and the label', () => {
  render(<TrendChart points={pts([10, 2000, 30])} metric="words" label="Words per day" />);
  expect(tip()).toBeNull();
  expect(dots()).toBe(1);
  fireEvent.keyDown(svg(), { key: 'ArrowLeft' });
  expect(tip()).toBe('2,000 wordstip 1');
  expect(dots()).toBe(2);
  expect(document.querySelector('.mw-chart-guide')).not.toBeNull();
  fireEvent.keyDown(svg(), { key: 'ArrowLeft' });
  fireEvent.keyDown(svg(), { key: 'ArrowLeft' });
  expect(tip()).toBe('10 wordstip 0');
  fireEvent.keyDown(svg(), { key: 'Escape' });
  expect(tip()).toBeNull();
  fireEvent.keyDown(svg(), { key: 'ArrowRight' });
  expect(tip()).toBe('30 wordstip 2'); // from the last point, clamped
  fireEvent.blur(svg());
  expect(tip()).toBeNull();
  fireEvent.pointerMove(svg(), { clientX: 9999 });
  expect(tip()).toBe('30 wordstip 2');
  expect((document.querySelector('.mw-chart-tip') as HTMLElement).style.left).toBe('500px'); // kept 60 px inside
  fireEvent.pointerLeave(svg());
  expect(tip()).toBeNull();
});

it('eases from one series to the next over 260 ms, and draws nothing without points', () => {
  const view = render(<TrendChart points={pts([0, 0])} metric="words" label="x" />);
  const flat = path();
  view.rerender(<TrendChart points={pts([0, 10, 5])} metric="words" label="x" />);
  act(() => vi.advanceTimersByTime(16));
  const midway = path();
  expect(midway).not.toBe(flat);
  act(() => vi.advanceTimersByTime(300));
  const done = path();
  expect(done).not.toBe(midway);
  expect(done).toBe('M26.0 160.0C113.0 110.7 200.0 12.0 287.0 12.0C374.0 12.0 461.0 61.3 548.0 86.0');
  view.rerender(<TrendChart points={[]} metric="words" label="x" />);
  expect(document.querySelector('svg')).toBeNull();
});
