// Geometry of the trend chart: the curve, the resampling that lets one series ease into another, and the layout.
import { formatCount, formatSpendTick, niceTicks, spendTicks, type Metric } from './stats';

export const chartMargins = { top: 12, right: 12, bottom: 20 };
export const tickCharWidth = 6;
export const chartAnimationMs = 260;

export interface XY {
  x: number;
  y: number;
}

const num = (v: number) => {
  const s = v.toFixed(1);
  return s === '-0.0' ? '0.0' : s;
};

/** Monotone cubic through points of increasing x, as an SVG path; "" for fewer than two points. */
export function monotoneCurvePath(points: XY[]): string {
  const n = points.length;
  if (n < 2) return '';
  const h: number[] = [];
  const d: number[] = [];
  for (let i = 0; i < n - 1; i++) {
    h.push(points[i + 1].x - points[i].x);
    d.push(h[i] === 0 ? 0 : (points[i + 1].y - points[i].y) / h[i]);
  }
  const m: number[] = new Array(n);
  m[0] = d[0];
  m[n - 1] = d[n - 2];
  for (let i = 1; i < n - 1; i++) {
    const before = d[i - 1];
    const after = d[i];
    if (before === 0 || after === 0 || before > 0 !== after > 0) {
      m[i] = 0;
    } else {
      const hb = h[i - 1];
      const ha = h[i];
      const w1 = 2 * ha + hb;
      const w2 = ha + 2 * hb;
      m[i] = (w1 + w2) / (w1 / before + w2 / after);
    }
  }
  let path = `M${num(points[0].x)} ${num(points[0].y)}`;
  for (let i = 0; i < n - 1; i++) {
    const t = h[i] / 3;
    const p0 = points[i];
    const p1 = points[i + 1];
    path +=
      `C${num(p0.x + t)} ${num(p0.y + m[i] * t)} ` +
      `${num(p1.x - t)} ${num(p1.y - m[i + 1] * t)} ${num(p1.x)} ${num(p1.y)}`;
  }
  return path;
}

/** `values` stretched or squeezed to `n` values by linear interpolation. */
export function resampleSeries(values: number[], n: number): number[] {
  if (values.length === n) return values.slice();
  if (values.length === 0) return new Array(n).fill(0);
  if (values.length === 1) return new Array(n).fill(values[0]);
  const out: number[] = [];
  const last = values.length - 1;
  for (let i = 0; i < n; i++) {
    const pos = n === 1 ? 0 : (i / (n - 1)) * last;
    const lo = Math.floor(pos);
    const hi = Math.min(last, lo + 1);
    out.push(values[lo] + (values[hi] - values[lo]) * (pos - lo));
  }
  return out;
}

export const easeOutCubic = (p: number) => 1 - Math.pow(1 - p, 3);

export interface ChartLayout {
  ticks: number[];
  tickLabels: string[];
  left: number;
  right: number;
  top: number;
  bottom: number;
  /** x of point i */
  x: (i: number) => number;
  /** y of a value given as a share of the series maximum */
  y: (normalised: number) => number;
  /** indices of the points that carry an x-axis label */
  labelled: number[];
}

export function chartLayout(width: number, height: number, metric: Metric, maximum: number, n: number): ChartLayout {
  const ticks = metric === 'words' ? niceTicks(maximum) : spendTicks(maximum);
  const tickLabels = ticks.map((t) => (metric === 'words' ? formatCount(t) : formatSpendTick(t)));
  const longest = tickLabels.reduce((a, l) => Math.max(a, l.length), 0);
  const left = 14 + tickCharWidth * longest;
  const right = width - chartMargins.right;
  const top = chartMargins.top;
  const bottom = height - chartMargins.bottom;
  const topTick = ticks[ticks.length - 1];
  const step = (right - left) / Math.max(1, n - 1);
  const k = Math.max(1, Math.ceil(n / 5));
  const skipTail = k > 1 ? Math.floor(k / 2) : 0;
  const labelled: number[] = [];
  for (let i = 0; i < n - skipTail; i += k) labelled.push(i);
  return {
    ticks,
    tickLabels,
    left,
    right,
    top,
    bottom,
    x: (i) => left + i * step,
    y: (v) => bottom - ((v * maximum) / topTick) * (bottom - top),
    labelled,
  };
}

/** Index of the point nearest to a pointer at `px`, clamped to the series. */
export function nearestIndex(layout: ChartLayout, n: number, px: number): number {
  if (n <= 1) return 0;
  const step = (layout.right - layout.left) / (n - 1);
  return Math.min(n - 1, Math.max(0, Math.round((px - layout.left) / step)));
}
