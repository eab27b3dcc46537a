import { memo, useCallback, useEffect, useMemo, useRef, useState } from 'react';
import { PageStyle } from '../pages/PageStyle';
import { maskIcon } from '../controls/icons';
import { SearchField } from '../pages/SearchField';
import { countWords, formatCost } from '../format';
import { holdSubscription, ipc } from '../ipc';
import { useKept } from '../kept';
import { useKeyFacts } from '../keyFacts';
import { Segmented } from '../pages/Segmented';
import type { PermissionStatus } from '../settings/settingsLogic';
import type { Settings } from '../types';
import { TrendChart } from './TrendChart';
import { HistoryList } from './historyList';
import { HistorySearch } from './search';
import {
  copiedFlashMs,
  dailySeries,
  dailyTotals,
  dayKeyOfDate,
  formatSpeakingTime,
  groupByDay,
  historyFetchLimit,
  historyIdleSlice,
  historyRanges,
  historyShowLimit,
  hourlySeries,
  rangeStartKey,
  rangeStartMs,
  rangeStats,
  timeLabel,
  withThousands,
  type HistoryEntry,
  type Metric,
} from './stats';
import { hotkeyText, platformText } from '../platform';

type History = { kind: 'loading' } | { kind: 'error' } | { kind: 'loaded'; list: HistoryList };

const metricSegments: { value: Metric; label: string }[] = [
  { value: 'words', label: 'Words' },
  { value: 'spend', label: 'Spend' },
];

/** The permission the head names: the first one missing, a microphone never asked does not count. */
export function missingPermission(p: PermissionStatus | null): string | null {
  if (!p) return null;
  if (p.microphone === false) return 'Microphone';
  if (!p.accessibility) return 'Accessibility';
  if (!p.input_monitoring) return 'Input Monitoring';
  return null;
}

// A row's key is its entry's own, so that a row still listed after a keystroke is kept as it is, however the
// rows before it changed. (Time stamps may repeat.)
const rowKeys = new WeakMap<HistoryEntry, number>();
let lastRowKey = 0;
function rowKey(e: HistoryEntry): number {
  let key = rowKeys.get(e);
  if (key === undefined) rowKeys.set(e, (key = ++lastRowKey));
  return key;
}

// The rows' copy and check icons, painted by the style sheet: a keystroke in the search field can bring 200
// new rows, and an SVG drawing for each (its shapes and their attributes) cost more than the rest of them.
const rowIcons = { '--mw-act-icon-copy': maskIcon('copy'), '--mw-act-icon-check': maskIcon('check') } as React.CSSProperties;

// Drawn again only when its own entry or mark changes, not on every keystroke in the search field.
const HistoryRow = memo(function HistoryRow({
  entry,
  copied,
  onCopy,
}: {
  entry: HistoryEntry;
  copied: boolean;
  onCopy: (entry: HistoryEntry) => void;
}) {
  const canCopy = entry.text !== '';
  return (
    <div className="mw-list-row mw-act-row">
      <span className="mw-mono mw-act-time">{timeLabel(entry.ts_ms)}</span>
      <span className="mw-act-app">{entry.app ?? '—'}</span>
      {entry.ok ? (
        <span className="mw-act-text">{entry.text}</span>
      ) : (
        <span className="mw-act-text mw-act-text--failed">{entry.error || 'Failed. Recording kept.'}</span>
      )}
      {canCopy ? (
        <button
          type="button"
          className={copied ? 'mw-btn mw-btn--icon mw-act-copy mw-act-copy--marked' : 'mw-btn mw-btn--icon mw-act-copy'}
          aria-label="Copy transcript"
          onClick={() => onCopy(entry)}
        >
          <span className={copied ? 'mw-act-icon mw-act-icon--check' : 'mw-act-icon'} aria-hidden="true" />
        </button>
      ) : (
        <span className="mw-act-copy-space" />
      )}
      <span className="mw-mono mw-hint mw-act-meta">
        {entry.ok ? `${countWords(entry.text)} w, ${formatCost(entry.cost_usd)}` : '—'}
      </span>
    </div>
  );
});

/** Runs `fn` in the page's next idle moment; returns the means to call it off. */
function whenIdle(fn: (deadline?: IdleDeadline) => void): () => void {
  if (typeof requestIdleCallback === 'function') {
    const id = requestIdleCallback(fn);
    return () => cancelIdleCallback(id);
  }
  const id = setTimeout(fn, 0);
  return () => clearTimeout(id);
}

/** Parses the rest of a history a slice at a time in the page's idle moments; returns the means to stop. */
function readWhenIdle(list: HistoryList): () => void {
  let cancel = () => {};
  const step = (deadline?: IdleDeadline) => {
    while (list.parseMore(historyIdleSlice)) {
      if (!deadline || deadline.timeRemaining() < 1) {
        cancel = whenIdle(step);
        return;
      }
    }
  };
  cancel = whenIdle(step);
  return () => cancel();
}

/**
 * Draws the page again at each full hour of the clock: "Today", the ranges, the day headings and the
 * hourly chart are all reckoned from the time of drawing, and a window left open past midnight, with
 * no dictation and no change of focus since, would go on showing yesterday as today.
 */
function useHourlyRedraw() {
  const [, setHour] = useState(0);
  useEffect(() => {
    let timer: ReturnType<typeof setTimeout>;
    const arm = () => {
      const now = new Date();
      const next = new Date(now.getFullYear(), now.getMonth(), now.getDate(), now.getHours() + 1);
      // A little past the hour, so that the drawing falls in it even with a timer that fires early.
      timer = setTimeout(() => {
        setHour((h) => h + 1);
        arm();
      }, next.getTime() - now.getTime() + 250);
    };
    arm();
    return () => clearTimeout(timer);
  }, []);
}

export function ActivityView({ onOpenSettings }: { onOpenSettings: () => void }) {
  useHourlyRedraw();
  const [settings, setSettings] = useState<Settings | null>(null);
  const [permissions, setPermissions] = useState<PermissionStatus | null>(null);
  const [history, setHistory] = useState<History>({ kind: 'loading' });
  const [rangeId, setRangeId] = useKept('activity.range', historyRanges[0].id, (v) =>
    historyRanges.some((r) => r.id === v),
  );
  const [metric, setMetric] = useKept<Metric>('activity.metric', 'words', (v) => v === 'words' || v === 'spend');
  const [query, setQuery] = useKept('activity.query', '');
  const [copiedTs, setCopiedTs] = useState<number | null>(null);
  const [revision, setRevision] = useState(0);
  const hotkey = useKeyFacts(settings?.hotkey_keycode ?? 61);
  const copyTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const mounted = useRef(true);
  const loaded = useRef(false);

  const refresh = useCallback(() => {
    ipc.invoke<PermissionStatus>('get_permissions').then((p) => mounted.current && setPermissions(p), () => {});
    ipc.invokeText('get_history', { limit: historyFetchLimit }).then((text) => new HistoryList(text)).then(
      (list) => {
        if (!mounted.current) return;
        loaded.current = true;
        list.onRevised = () => mounted.current && setRevision((r) => r + 1);
        setHistory({ kind: 'loaded', list });
      },
      () => {
        // A list already on show stays; only a first load that fails shows the error.
        if (mounted.current && !loaded.current) setHistory({ kind: 'error' });
      },
    );
  }, []);

  useEffect(() => {
    mounted.current = true;
    ipc.invoke<Settings>('get_settings').then((s) => mounted.current && setSettings(s), () => {});
    refresh();
    const drop = holdSubscription(ipc.listen('history-updated', () => refresh()));
    window.addEventListener('focus', refresh);
    return () => {
      mounted.current = false;
      drop();
      window.removeEventListener('focus', refresh);
      if (copyTimer.current != null) clearTimeout(copyTimer.current);
    };
  }, [refresh]);

  // The rest of the history is read while the page is idle, so that another range is at hand when picked.
  useEffect(() => (history.kind === 'loaded' ? readWhenIdle(history.list) : undefined), [history]);

  const now = new Date();
  const todayKey = dayKeyOfDate(now);
  const range = historyRanges.find((r) => r.id === rangeId) ?? historyRanges[0];
  const startKey = rangeStartKey(range.days, todayKey);
  const list = history.kind === 'loaded' && !history.list.failed ? history.list : null;

  // The range picks its entries from the history; the figures, the chart and the list work on those.
  const ranged = useMemo(() => (list ? list.since(rangeStartMs(startKey)) : []), [list, startKey, revision]);
  const stats = useMemo(() => (list ? rangeStats(ranged, null) : null), [list, ranged]);
  // The daily totals serve only the ranges of days, so opening on Today does not wait for them.
  const daily = range.days !== 1;
  const totals = useMemo(() => (list && daily ? dailyTotals(ranged) : null), [list, ranged, daily]);
  const currentHour = now.getHours();
  const points = useMemo(() => {
    if (!list) return [];
    if (!daily) return hourlySeries(ranged, todayKey, currentHour);
    return totals ? dailySeries(totals, range.days, todayKey) : [];
  }, [list, ranged, totals, daily, range.days, todayKey, currentHour]);
  const search = useMemo(() => new HistorySearch(ranged), [ranged]);
  const matches = useMemo(() => search.find(query), [search, query]);
  // The field's focus announces a search: its entries are made ready while the page waits for the first key,
  // and those of a new list (another range, a refresh) while the field keeps it.
  const searchFocused = useRef(false);
  const stopPreparing = useRef(() => {});
  const prepareSearch = useCallback(() => {
    stopPreparing.current();
    const step = (deadline?: IdleDeadline) => {
      if (search.prepare(deadline)) stopPreparing.current = whenIdle(step);
    };
    stopPreparing.current = whenIdle(step);
  }, [search]);
  useEffect(() => {
    if (searchFocused.current) prepareSearch();
    return () => stopPreparing.current();
  }, [prepareSearch]);
  // The headings change with the day, not with every render's clock.
  const groups = useMemo(() => groupByDay(matches.slice(0, historyShowLimit), now), [matches, todayKey]);

  const copy = useCallback((entry: HistoryEntry) => {
    ipc.invoke('copy_text', { text: entry.text }).then(
      () => {
        if (!mounted.current) return;
        setCopiedTs(entry.ts_ms);
        if (copyTimer.current != null) clearTimeout(copyTimer.current);
        copyTimer.current = setTimeout(() => {
          copyTimer.current = null;
          setCopiedTs(null);
        }, copiedFlashMs);
      },
      () => {},
    );
  }, []);

  const missing = missingPermission(permissions);
  const dash = '—';
  const figures = [
    [stats ? withThousands(stats.count) : dash, stats && stats.count === 1 ? 'dictation' : 'dictations'],
    [stats ? withThousands(stats.words) : dash, 'words'],
    [stats ? (stats.spend === 0 ? '$0' : formatCost(stats.spend)) : dash, 'spent'],
    [stats ? formatSpeakingTime(stats.speakingMs) : dash, 'speaking'],
  ];

  let listBody: React.ReactNode = null;
  if (history.kind === 'error' || (history.kind === 'loaded' && history.list.failed))
    listBody = <div className="mw-empty">Couldn't read your history.</div>;
  else if (list && matches.length === 0)
    listBody = <div className="mw-empty">{list.count === 0 ? 'Dictations land here.' : 'Nothing matches.'}</div>;
  else if (list)
    listBody = (
      <div className="mw-list mw-act-list" style={rowIcons}>
        {groups.map((g) => (
          <div key={g.key} className="mw-act-day">
            {groups.length > 1 && <div className="mw-act-day-head">{g.heading}</div>}
            {g.entries.map((e) => (
              <HistoryRow key={rowKey(e)} entry={e} copied={copiedTs === e.ts_ms} onCopy={copy} />
            ))}
          </div>
        ))}
      </div>
    );

  return (
    <>
      <PageStyle />
      <div className="mw-view-head mw-act-head">
        <h1 className="mw-view-title">Activity</h1>
        <div className="mw-act-chips">
          <span className="mw-act-chip">
            <span className={permissions?.microphone === false ? 'mw-dot mw-dot--warn' : 'mw-dot mw-dot--ok'} />
            {settings?.mic_device ?? 'System default'}
          </span>
          <span className="mw-act-chip">
            <span className="mw-dot mw-dot--ok" />
            {settings ? hotkey.label : '…'}
          </span>
          {missing && (
            <span className="mw-act-chip">
              <span className="mw-dot mw-dot--warn" />
              {missing} {platformText('permissionMissing')}
              <button type="button" className="mw-btn mw-btn--ghost" onClick={onOpenSettings}>
                Open Settings
              </button>
            </span>
          )}
        </div>
      </div>
      {missing === 'Input Monitoring' && (
        <div className="mw-hint">
          {hotkeyText('inputMonitoringNote', hotkey.label)}
        </div>
      )}
      <div className="mw-act-stats">
        {figures.map(([value, label]) => (
          <span key={label} className="mw-act-stat">
            <span className="mw-act-stat-value mw-mono">{value}</span> <span className="mw-act-stat-label">{label}</span>
          </span>
        ))}
      </div>
      <div className="mw-row mw-act-controls">
        <Segmented label="Metric" segments={metricSegments} value={metric} onPick={setMetric} />
        <Segmented
          label="Range"
          segments={historyRanges.map((r) => ({ value: r.id, label: r.id }))}
          value={rangeId}
          onPick={setRangeId}
        />
      </div>
      {list && points.length > 0 && (
        <TrendChart
          points={points}
          metric={metric}
          height={170}
          label={`${metric === 'words' ? 'Words' : 'Spend'} per ${range.days === 1 ? 'hour' : 'day'}`}
        />
      )}
      <SearchField
        value={query}
        onChange={setQuery}
        placeholder="Search transcripts, apps, errors…"
        label="Search history"
        onFocus={() => {
          searchFocused.current = true;
          prepareSearch();
        }}
        onBlur={() => (searchFocused.current = false)}
        count={list ? (query.trim() !== '' ? `${matches.length} of ${ranged.length}` : ranged.length) : null}
      />
      {listBody}
      {list && matches.length > historyShowLimit && (
        <div className="mw-hint">
          Showing the newest 200 of {withThousands(matches.length)}. Narrow the range or search to see the rest.
        </div>
      )}
    </>
  );
}
