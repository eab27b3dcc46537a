import { describe, expect, it } from 'vitest';
import { chartLayout, monotoneCurvePath, nearestIndex, resampleSeries } from '../../src/activity/chart';

describe('monotoneCurvePath', () => {
  it('is empty below two points', () => {
    expect(monotoneCurvePath([])).toBe('');
    expect(monotoneCurvePath([{ x: 1, y: 2 }])).toBe('');
  });

  it('a straight line keeps its slope at both ends', () => {
    expect(
      monotoneCurvePath([
        { x: 0, y: 0 },
        { x: 30, y: 30 },
      ]),
    ).toBe('M0.0 0.0C10.0 10.0 20.0 20.0 30.0 30.0');
  });

  it('flattens at a peak and uses the weighted harmonic mean on a slope', () => {
    // peak at the middle point: tangent 0 there
    expect(
      monotoneCurvePath([
        { x: 0, y: 10 },
        { x: 3, y: 0 },
        { x: 6, y: 10 },
      ]),
    ).toBe('M0.0 10.0C1.0 6.7 2.0 0.0 3.0 0.0C4.0 0.0 5.0 6.7 6.0 10.0');
    // slopes 1 then 3 over equal widths: tangent (3+3)/(3/1+3/3) = 1.5
    expect(
      monotoneCurvePath([
        { x: 0, y: 0 },
        { x: 3, y: 3 },
        { x: 6, y: 12 },
      ]),
    ).toBe('M0.0 0.0C1.0 1.0 2.0 1.5 3.0 3.0C4.0 4.5 5.0 9.0 6.0 12.0');
  });

  it('never overshoots on monotone data', () => {
    const pts = [0, 0, 1, 10, 10.5, 11].map((y, i) => ({ x: i * 10, y }));
    const nums = monotoneCurvePath(pts).replace(/[MC]/g, ' ').trim().split(/\s+/).map(Number);
    const ys = nums.filter((_, i) => i % 2 === 1);
    expect(Math.min(...ys)).toBeGreaterThanOrEqual(0);
    expect(Math.max(...ys)).toBeLessThanOrEqual(11);
  });
});

describe('resampleSeries', () => {
  it.each([
    [[1, 2, 3], 3, [1, 2, 3]],
    [[], 3, [0, 0, 0]],
    [[4], 2, [4, 4]],
    [[0, 10], 3, [0, 5, 10]],
    [[0, 10, 0], 5, [0, 5, 10, 5, 0]],
    [[0, 3, 6, 9], 2, [0, 9]],
  ])('%j to %i', (values, n, out) => expect(resampleSeries(values, n)).toEqual(out));
});

describe('chartLayout', () => {
  it('places the plot after the longest tick label and spreads the points', () => {
    const l = chartLayout(560, 170, 'words', 7, 3);
    expect(l.tickLabels).toEqual(['0', '2', '4', '6', '8']);
    expect([l.left, l.right, l.top, l.bottom]).toEqual([20, 548, 12, 150]);
    expect([l.x(0), l.x(1), l.x(2)]).toEqual([20, 284, 548]);
    expect(l.y(0)).toBe(150);
    expect(l.y(8 / 7)).toBeCloseTo(12); // the top tick maps to the top edge
    const spend = chartLayout(560, 170, 'spend', 0.0123, 2);
    expect(spend.tickLabels).toEqual(['0', '$0.005', '$0.01', '$0.015']);
    expect(spend.left).toBe(14 + 6 * 6);
  });

  it.each([
    [1, [0]],
    [5, [0, 1, 2, 3, 4]],
    [7, [0, 2, 4]], // k = 2: the last point loses its label
    [22, [0, 5, 10, 15]], // k = 5: the last two points (20, 21) are skipped
    [30, [0, 6, 12, 18, 24]],
  ])('x labels for %i points', (n, idx) => expect(chartLayout(560, 170, 'words', 1, n).labelled).toEqual(idx));

  it('the nearest point to the pointer is clamped to the series', () => {
    const l = chartLayout(560, 170, 'words', 7, 3);
    expect(nearestIndex(l, 3, 0)).toBe(0);
    expect(nearestIndex(l, 3, 300)).toBe(1);
    expect(nearestIndex(l, 3, 9999)).toBe(2);
  });
});
