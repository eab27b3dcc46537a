// Everything the Activity page computes from the history records: days, ranges, totals, series and labels.
// Dates are local calendar dates; keys are "YYYY-MM-DD" so that they sort as text.
import { countWords } from '../format';

export interface HistoryEntry {
  ts_ms: number;
  text: string;
  duration_ms: number;
  provider: string;
  model: string;
  cost_usd: number;
  app: string | null;
  ok: boolean;
  error: string | null;
  raw_text?: string;
}

export interface ChartPoint {
  key: string;
  axisLabel: string;
  tipLabel: string;
  words: number;
  spend: number;
}

export type Metric = 'words' | 'spend';

export interface HistoryRange {
  id: string;
  days: number | null;
}

export const historyRanges: HistoryRange[] = [
  { id: 'Today', days: 1 },
  { id: '7d', days: 7 },
  { id: '30d', days: 30 },
  { id: '90d', days: 90 },
  { id: 'All', days: null },
];

export const historyFetchLimit = 100000;
export const historyShowLimit = 200;
/** Entries parsed at a time while the page is idle: a few milliseconds' work. */
export const historyIdleSlice = 2000;
export const copiedFlashMs = 1200;

const pad2 = (n: number) => String(n).padStart(2, '0');

export function dayKeyOfDate(d: Date): string {
  return `${String(d.getFullYear()).padStart(4, '0')}-${pad2(d.getMonth() + 1)}-${pad2(d.getDate())}`;
}

// The history is read newest first, so neighbouring entries mostly share a day: the last day's bounds are
// kept and a time stamp inside them needs no date arithmetic.
let cachedDay = { from: 0, to: -1, key: '' };

export function dayKey(tsMs: number): string {
  if (tsMs >= cachedDay.from && tsMs < cachedDay.to) return cachedDay.key;
  const d = new Date(tsMs);
  const from = new Date(d.getFullYear(), d.getMonth(), d.getDate());
  from.setFullYear(d.getFullYear());
  const to = new Date(from);
  to.setDate(to.getDate() + 1);
  cachedDay = { from: from.getTime(), to: to.getTime(), key: dayKeyOfDate(d) };
  return cachedDay.key;
}

/** Local midnight of the day a key names. */
export function dayStart(key: string): Date {
  const [y, m, d] = key.split('-').map(Number);
  const date = new Date(y, m - 1, d);
  date.setFullYear(y); // years below 100 would otherwise be taken as 19xx
  return date;
}

function addDays(key: string, n: number): string {
  const d = dayStart(key);
  d.setDate(d.getDate() + n);
  return dayKeyOfDate(d);
}

export function rangeStartKey(days: number | null, todayKey: string): string | null {
  return days == null ? null : addDays(todayKey, -(days - 1));
}

export function filterHistory(entries: HistoryEntry[], query: string): HistoryEntry[] {
  const q = query.trim().toLowerCase();
  if (q === '') return entries;
  return entries.filter(
    (e) =>
      e.text.toLowerCase().includes(q) ||
      (e.app ?? '').toLowerCase().includes(q) ||
      (e.error ?? '').toLowerCase().includes(q),
  );
}

/** The first moment of a range that starts on the day a key names; null for no start. */
export function rangeStartMs(startKey: string | null): number | null {
  return startKey == null ? null : dayStart(startKey).getTime();
}

/** Whether a time stamp falls on the day a key names or later; compares times, not keys, for speed. */
function onOrAfter(startKey: string | null): (tsMs: number) => boolean {
  const from = rangeStartMs(startKey);
  if (from == null) return () => true;
  return (tsMs) => tsMs >= from;
}

export type DailyTotals = Map<string, { words: number; spend: number }>;

export function dailyTotals(entries: HistoryEntry[]): DailyTotals {
  const totals: DailyTotals = new Map();
  for (const e of entries) {
    if (!e.ok) continue;
    const k = dayKey(e.ts_ms);
    const t = totals.get(k) ?? { words: 0, spend: 0 };
    t.words += countWords(e.text);
    t.spend += e.cost_usd;
    totals.set(k, t);
  }
  return totals;
}

const monthNames = [
  'January',
  'February',
  'March',
  'April',
  'May',
  'June',
  'July',
  'August',
  'September',
  'October',
  'November',
  'December',
];
const monthShort = ['Jan', 'Feb', 'Mar', 'Apr', 'May', 'Jun', 'Jul', 'Aug', 'Sep', 'Oct', 'Nov', 'Dec'];

export function shortDayLabel(key: string): string {
  const [, m, d] = key.split('-').map(Number);
  return `${d} ${monthShort[m - 1]}`;
}

export function hourLabel(hour: number): string {
  return `${pad2(hour)}:00`;
}

export function timeLabel(tsMs: number): string {
  const d = new Date(tsMs);
  return `${pad2(d.getHours())}:${pad2(d.getMinutes())}`;
}

export function dailySeries(totals: DailyTotals, days: number | null, todayKey: string): ChartPoint[] {
  let start = rangeStartKey(days, todayKey);
  if (start == null) {
    if (totals.size === 0) return [];
    start = [...totals.keys()].reduce((a, b) => (b < a ? b : a));
  }
  const points: ChartPoint[] = [];
  for (let k = start; k <= todayKey; k = addDays(k, 1)) {
    const t = totals.get(k);
    const label = shortDayLabel(k);
    points.push({ key: k, axisLabel: label, tipLabel: label, words: t?.words ?? 0, spend: t?.spend ?? 0 });
  }
  return points;
}

export function hourlySeries(entries: HistoryEntry[], todayKey: string, currentHour: number): ChartPoint[] {
  const words = new Array<number>(24).fill(0);
  const spend = new Array<number>(24).fill(0);
  let first = 24;
  let last = -1;
  const from = dayStart(todayKey).getTime();
  const to = dayStart(addDays(todayKey, 1)).getTime();
  for (const e of entries) {
    if (!e.ok || e.ts_ms < from || e.ts_ms >= to) continue;
    const h = new Date(e.ts_ms).getHours();
    words[h] += countWords(e.text);
    spend[h] += e.cost_usd;
    first = Math.min(first, h);
    last = Math.max(last, h);
  }
  if (last < 0) return [];
  const end = Math.max(currentHour, last);
  const points: ChartPoint[] = [];
  for (let h = first; h <= end; h++) {
    points.push({
      key: String(h),
      axisLabel: hourLabel(h),
      tipLabel: `${hourLabel(h)}–${hourLabel(h + 1)}`,
      words: words[h],
      spend: spend[h],
    });
  }
  return points;
}

export interface RangeStats {
  count: number;
  words: number;
  spend: number;
  speakingMs: number;
}

export function rangeStats(entries: HistoryEntry[], startKey: string | null): RangeStats {
  const s: RangeStats = { count: 0, words: 0, spend: 0, speakingMs: 0 };
  const keep = onOrAfter(startKey);
  for (const e of entries) {
    if (!e.ok || !keep(e.ts_ms)) continue;
    s.count += 1;
    s.words += countWords(e.text);
    s.spend += e.cost_usd;
    s.speakingMs += e.duration_ms;
  }
  return s;
}

/** Ticks from 0 in a 1-2-5 step, at most 5 intervals, the top one at or above the maximum. */
export function niceTicks(maximum: number): number[] {
  if (!(maximum > 0)) return [0, 10];
  for (let scale = 1; ; scale *= 10) {
    for (const base of [1, 2, 5]) {
      const step = base * scale;
      const count = Math.ceil(maximum / step);
      if (count <= 5) return Array.from({ length: count + 1 }, (_, i) => i * step);
    }
  }
}

export function spendTicks(maximumUsd: number): number[] {
  if (!(maximumUsd > 0)) return [0, 0.01];
  // Rounded first so that 0.005 * 1000 = 5.000000000000001 does not climb to 6.
  const thousandths = Math.ceil(Math.round(maximumUsd * 1000 * 1e6) / 1e6);
  return niceTicks(thousandths).map((t) => t / 1000);
}

const oneDecimal = (x: number) => {
  const r = Math.round(x * 10) / 10;
  return Number.isInteger(r) ? String(r) : r.toFixed(1);
};

export function withThousands(n: number): string {
  return Math.round(n)
    .toString()
    .replace(/\B(?=(\d{3})+(?!\d))/g, ',');
}

export function formatCount(n: number): string {
  if (n < 10000) return withThousands(n);
  const thousands = Math.round((n / 1000) * 10) / 10;
  if (thousands >= 1000) return `${oneDecimal(n / 1e6)}M`;
  return `${oneDecimal(n / 1000)}K`;
}

export function formatSpendTick(dollars: number): string {
  if (dollars === 0) return '0';
  if (dollars < 1) return '$' + dollars.toFixed(3).replace(/0+$/, '').replace(/\.$/, '');
  return '$' + dollars.toFixed(2);
}

export function chartTooltipText(metric: Metric, value: number): string {
  if (metric === 'words') return `${formatCount(Math.round(value))} words`;
  return formatSpendTick(Math.round(value * 1000) / 1000);
}

export function formatSpeakingTime(ms: number): string {
  const s = Math.floor(ms / 1000);
  if (s < 60) return `${s}s`;
  if (s < 3600) {
    const m = Math.floor(s / 60);
    return s % 60 === 0 ? `${m}m` : `${m}m ${s % 60}s`;
  }
  const h = Math.floor(s / 3600);
  const m = Math.floor((s % 3600) / 60);
  return m === 0 ? `${h}h` : `${h}h ${m}m`;
}

export function dayHeading(key: string, now: Date): string {
  const today = dayKeyOfDate(now);
  if (key === today) return 'Today';
  if (key === addDays(today, -1)) return 'Yesterday';
  const [y, m, d] = key.split('-').map(Number);
  const base = `${d} ${monthNames[m - 1]}`;
  return y === now.getFullYear() ? base : `${base} ${y}`;
}

export interface DayGroup {
  key: string;
  heading: string;
  entries: HistoryEntry[];
}

export function groupByDay(entries: HistoryEntry[], now: Date): DayGroup[] {
  const groups: DayGroup[] = [];
  for (const e of entries) {
    const k = dayKey(e.ts_ms);
    const last = groups[groups.length - 1];
    if (last && last.key === k) last.entries.push(e);
    else groups.push({ key: k, heading: dayHeading(k, now), entries: [e] });
  }
  return groups;
}
