import { useEffect, useId, useLayoutEffect, useMemo, useRef, useState } from 'react';
import { chartAnimationMs, chartLayout, easeOutCubic, monotoneCurvePath, nearestIndex, resampleSeries } from './chart';
import { chartTooltipText, type ChartPoint, type Metric } from './stats';

export interface TrendChartProps {
  points: ChartPoint[];
  metric: Metric;
  height?: number;
  label: string;
}

const prefersReducedMotion = () =>
  typeof window.matchMedia === 'function' && window.matchMedia('(prefers-reduced-motion: reduce)').matches;

/** Eases the series on show towards `target`, resampled to its length first. */
function useEasedSeries(target: number[]): number[] {
  const [shown, setShown] = useState<number[]>(target);
  const shownRef = useRef(shown);
  const key = target.join(',');
  useEffect(() => {
    const to = target;
    if (to.length === 0 || prefersReducedMotion()) {
      shownRef.current = to;
      setShown(to);
      return;
    }
    const from = resampleSeries(shownRef.current, to.length);
    if (from.every((v, i) => v === to[i])) {
      shownRef.current = to;
      setShown(to);
      return;
    }
    let frame = 0;
    const started = performance.now();
    const step = (now: number) => {
      const p = Math.min(1, (now - started) / chartAnimationMs);
      const e = easeOutCubic(p);
      const next = to.map((v, i) => from[i] + (v - from[i]) * e);
      shownRef.current = next;
      setShown(next);
      if (p < 1) frame = requestAnimationFrame(step);
    };
    frame = requestAnimationFrame(step);
    return () => cancelAnimationFrame(frame);
    // The series is compared by its values, not by the array's identity.
  }, [key]);
  return shown.length === target.length ? shown : resampleSeries(shown, target.length);
}

export function TrendChart({ points, metric, height = 180, label }: TrendChartProps) {
  const box = useRef<HTMLDivElement>(null);
  const [width, setWidth] = useState(560);
  const [selected, setSelected] = useState<number | null>(null);
  const gradientId = `mw-chart-fill-${useId().replace(/[^a-zA-Z0-9_-]/g, '')}`;

  useLayoutEffect(() => {
    const el = box.current;
    if (!el) return;
    const measure = () => {
      const w = el.getBoundingClientRect().width;
      if (w > 0) setWidth(Math.max(280, w));
    };
    measure();
    if (typeof ResizeObserver === 'undefined') return;
    const ro = new ResizeObserver(measure);
    ro.observe(el);
    return () => ro.disconnect();
  }, []);

  const values = useMemo(() => points.map((p) => (metric === 'words' ? p.words : p.spend)), [points, metric]);
  const maximum = useMemo(() => {
    const m = values.reduce((a, v) => Math.max(a, v), 0);
    return m > 0 ? m : 1;
  }, [values]);
  const normalised = useMemo(() => values.map((v) => v / maximum), [values, maximum]);
  const shown = useEasedSeries(normalised);
  const n = points.length;

  useEffect(() => {
    if (selected != null && selected >= n) setSelected(null);
  }, [n, selected]);

  if (n === 0) return <div className="mw-chart" ref={box} style={{ height }} />;

  const layout = chartLayout(width, height, metric, maximum, n);
  const xy = shown.map((v, i) => ({ x: layout.x(i), y: layout.y(v) }));
  const curve = monotoneCurvePath(xy);
  const area =
    curve && `${curve}L${layout.x(n - 1).toFixed(1)} ${layout.bottom.toFixed(1)}L${layout.x(0).toFixed(1)} ${layout.bottom.toFixed(1)}Z`;
  const tickY = (t: number) => layout.bottom - (t / layout.ticks[layout.ticks.length - 1]) * (layout.bottom - layout.top);
  const sel = selected != null && selected < n ? selected : null;

  const onPointer = (e: React.PointerEvent<SVGSVGElement>) => {
    const rect = e.currentTarget.getBoundingClientRect();
    setSelected(nearestIndex(layout, n, e.clientX - rect.left));
  };
  const onKey = (e: React.KeyboardEvent) => {
    if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      const from = sel ?? n - 1;
      setSelected(Math.min(n - 1, Math.max(0, from + (e.key === 'ArrowLeft' ? -1 : 1))));
    } else if (e.key === 'Escape') {
      setSelected(null);
    }
  };

  const tipX = sel == null ? 0 : Math.min(width - 60, Math.max(60, layout.x(sel)));
  const dot = (i: number) => (
    <circle key={`dot-${i}`} className="mw-chart-dot" cx={layout.x(i)} cy={xy[i].y} r={4} />
  );

  return (
    <div className="mw-chart" ref={box} style={{ height }}>
      <svg
        width={width}
        height={height}
        role="img"
        aria-label={label}
        tabIndex={0}
        onPointerMove={onPointer}
        onPointerLeave={() => setSelected(null)}
        onBlur={() => setSelected(null)}
        onKeyDown={onKey}
      >
        <defs>
          <linearGradient id={gradientId} x1="0" y1="0" x2="0" y2="1">
            <stop offset="0%" stopColor="var(--w-live)" stopOpacity={0.28} />
            <stop offset="100%" stopColor="var(--w-live)" stopOpacity={0} />
          </linearGradient>
        </defs>
        {layout.ticks.map((t, i) => (
          <g key={`tick-${t}`}>
            <line className="mw-chart-grid" x1={layout.left} x2={layout.right} y1={tickY(t)} y2={tickY(t)} />
            <text className="mw-chart-label" x={layout.left - 7} y={tickY(t) + 3} textAnchor="end">
              {layout.tickLabels[i]}
            </text>
          </g>
        ))}
        {layout.labelled.map((i, j) => (
          <text
            key={`x-${points[i].key}`}
            className="mw-chart-label"
            x={layout.x(i)}
            y={height - 5}
            textAnchor={j === 0 ? 'start' : 'middle'}
          >
            {points[i].axisLabel}
          </text>
        ))}
        {area && <path className="mw-chart-area" d={area} fill={`url(#${gradientId})`} />}
        {curve && <path className="mw-chart-line" d={curve} />}
        {sel != null && <line className="mw-chart-guide" x1={layout.x(sel)} x2={layout.x(sel)} y1={layout.top} y2={layout.bottom} />}
        {dot(n - 1)}
        {sel != null && sel !== n - 1 && dot(sel)}
      </svg>
      {sel != null && (
        <div className="mw-chart-tip" style={{ left: tipX }}>
          <div className="mw-chart-tip-value">{chartTooltipText(metric, metric === 'words' ? points[sel].words : points[sel].spend)}</div>
          <div className="mw-chart-tip-label">{points[sel].tipLabel}</div>
        </div>
      )}
    </div>
  );
}
