// What the user left in the main window (the page shown, what is typed and not saved, where each
// pane is scrolled), kept by the shell in the program's memory so that a page loaded anew (its
// engine ended to give its memory back, or crashed) opens as the user left it.
//
// The page hands the shell its whole picture a moment after each change and at once when it is
// hidden or unloads; a fresh page asks for it before it mounts. The picture holds typed secrets (an
// API key not saved yet), so it goes to the shell alone: never to storage the engine writes to disk.

import { useEffect, useLayoutEffect, useRef, useState, type Dispatch, type RefObject, type SetStateAction } from 'react';
import { ipc } from './ipc';

/** How long after a change the picture is handed over; a burst of typing is one hand-over. */
export const keepDelay = 250;
/**
 * How long a fresh page waits for the kept picture before it mounts without one (and then hands over
 * its own, in place of the one it missed). The shell answers within milliseconds unless its main
 * thread is held, when the window is not drawn either; on a machine busy with other work that can
 * be seconds, and a picture missed is the user's unsaved work lost.
 */
export const keptWait = 10000;
/**
 * How long a kept scroll position is held while its pane's content comes in (it loads late, seconds
 * late on a busy machine); the user's own scrolling, typing or clicking ends the hold at once.
 */
export const scrollRestoreLimit = 10000;
/** For how many frames the pane must be at the kept position, its content no longer growing. */
const settledFrames = 10;

interface Picture {
  values: Record<string, unknown>;
  scroll: Record<string, number>;
}

// What the page came up with, taken by each piece of state as it mounts; what is live now, by key.
let seeded: Picture = { values: {}, scroll: {} };
const live = new Map<string, unknown>();
const scrollers = new Map<string, HTMLElement>();
let timer: ReturnType<typeof setTimeout> | undefined;
let lastSent = '';

function picture(): Picture {
  const scroll: Record<string, number> = {};
  for (const [key, el] of scrollers) scroll[key] = el.scrollTop;
  return { values: Object.fromEntries(live), scroll };
}

/** Hands the current picture to the shell now, unless it is the one handed over last. */
export function keepNow(): void {
  clearTimeout(timer);
  timer = undefined;
  const text = JSON.stringify(picture());
  if (text === lastSent) return;
  lastSent = text;
  ipc.keep(text).catch(() => {
    // The next change tries again.
    if (lastSent === text) lastSent = '';
  });
}

function keepSoon(): void {
  if (timer === undefined) timer = setTimeout(keepNow, keepDelay);
}

function isPicture(value: unknown): value is Picture {
  if (value === null || typeof value !== 'object') return false;
  const p = value as Record<string, unknown>;
  return typeof p.values === 'object' && p.values !== null && typeof p.scroll === 'object' && p.scroll !== null;
}

/** Puts the picture a fresh page was handed (its JSON text, or null for none) in force for what mounts. */
export function seedKept(text: string | null): void {
  let parsed: unknown = null;
  try {
    parsed = text === null ? null : JSON.parse(text);
  } catch {
    parsed = null;
  }
  seeded = isPicture(parsed) ? { values: { ...parsed.values }, scroll: { ...parsed.scroll } } : { values: {}, scroll: {} };
  lastSent = isPicture(parsed) ? (text ?? '') : '';
}

/** Asks the shell for the kept picture and seeds it; settles after `keptWait` at the latest, seeded or not. */
export function restoreKept(): Promise<void> {
  return new Promise<void>((resolve) => {
    let settled = false;
    const settle = (text: string | null) => {
      if (settled) return;
      settled = true;
      seedKept(text);
      resolve();
    };
    setTimeout(() => settle(null), keptWait);
    ipc.kept().then(settle, () => settle(null));
  });
}

/** Starts handing the picture over when the page is hidden or unloads (once per page). */
export function keepOnHide(): void {
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'hidden') keepNow();
  });
  window.addEventListener('pagehide', keepNow);
}

function takeSeed<T>(key: string, start: T, accept: (v: unknown) => boolean): T {
  if (Object.prototype.hasOwnProperty.call(seeded.values, key)) {
    const value = seeded.values[key];
    // Taken once: the same state mounted again later starts as it always does.
    delete seeded.values[key];
    if (accept(value)) return value as T;
  }
  return start;
}

const sameKind = (initial: unknown) => (v: unknown) =>
  initial === null || initial === undefined ? true : typeof v === typeof initial && (v !== null) === (initial !== null);

/**
 * useState whose value is part of the kept picture under `key` while the component is mounted, and
 * which starts from the picture a fresh page was handed. `accept` checks a kept value (by default:
 * of the initial value's type).
 */
export function useKept<T>(
  key: string,
  initial: T | (() => T),
  accept?: (v: unknown) => boolean,
): [T, Dispatch<SetStateAction<T>>] {
  const [start] = useState<T>(() => (typeof initial === 'function' ? (initial as () => T)() : initial));
  const [value, setValue] = useState<T>(() => takeSeed(key, start, accept ?? sameKind(start)));
  useEffect(() => {
    // Only what differs from how the state starts is kept: a long list's rows add nothing until edited.
    const had = live.has(key);
    if (Object.is(value, start)) live.delete(key);
    else live.set(key, value);
    if (had || live.has(key)) keepSoon();
  }, [key, value, start]);
  useEffect(
    () => () => {
      if (live.delete(key)) keepSoon();
    },
    [key],
  );
  return [value, setValue];
}

/**
 * Makes the scroll position of the pane in `ref` part of the kept picture under `key`, and brings a
 * kept one back once the pane's content is tall enough for it (the content may load after the
 * mount); the user's own scrolling first gives that up.
 */
export function useKeptScroll(ref: RefObject<HTMLElement | null>, key: string, active = true): void {
  const restoring = useRef(false);
  useLayoutEffect(() => {
    const pane = ref.current;
    if (!pane || !active) return;
    scrollers.set(key, pane);
    const onScroll = () => keepSoon();
    pane.addEventListener('scroll', onScroll, { passive: true });
    const target = seeded.scroll[key];
    delete seeded.scroll[key];
    let frame = 0;
    const interactions = ['wheel', 'keydown', 'pointerdown', 'touchstart'] as const;
    const stop = () => {
      restoring.current = false;
      cancelAnimationFrame(frame);
      for (const name of interactions) window.removeEventListener(name, stop, true);
    };
    if (typeof target === 'number' && target > 0) {
      restoring.current = true;
      for (const name of interactions) window.addEventListener(name, stop, true);
      const start = performance.now();
      // Held at the target for the whole wait, unless the user moves first: rows above it that come
      // in late (seconds late on a busy machine, after a quiet spell) would otherwise move what the
      // user saw out of place. What follows the pane's scrolling (the Settings sections' highlight)
      // reads it again each time the content has stood still at the target for a few frames.
      let height = -1;
      let settled = 0;
      const step = () => {
        if (!restoring.current) return;
        if (Math.abs(pane.scrollTop - target) >= 1 || pane.scrollHeight !== height) {
          pane.scrollTop = target;
          settled = 0;
        } else {
          settled += 1;
        }
        height = pane.scrollHeight;
        if (settled === settledFrames) pane.dispatchEvent(new Event('scroll'));
        if (performance.now() - start > scrollRestoreLimit) {
          stop();
          pane.dispatchEvent(new Event('scroll'));
        } else {
          frame = requestAnimationFrame(step);
        }
      };
      step();
    }
    return () => {
      stop();
      pane.removeEventListener('scroll', onScroll);
      if (scrollers.get(key) === pane) scrollers.delete(key);
      keepSoon();
    };
  }, [ref, key, active]);
}

/** Forgets every piece of kept state (for tests, which mount many pages in one document). */
export function resetKept(): void {
  clearTimeout(timer);
  timer = undefined;
  seeded = { values: {}, scroll: {} };
  live.clear();
  scrollers.clear();
  lastSent = '';
}
