import { useCallback, useEffect, useRef, useState } from 'react';
import { holdSubscription, ipc, onAppearanceChanged } from '../ipc';
import type { Appearance, Settings } from '../types';
import { applyAppearance, darkSchemeQuery, defaultAppearance, systemPrefersDark } from './appearance';

/**
 * Keeps the window's appearance in step with the settings, "appearance-changed" and the
 * system's light or dark mode. `setAppearance` only replaces the state: a caller that edits
 * the appearance applies it itself. While `editing()` holds (an edit of the window's own not
 * yet saved), what the back end sends is left alone: it is older than that edit.
 */
export function useAppearance(editing: () => boolean = () => false): {
  appearance: Appearance;
  setAppearance: (a: Appearance) => void;
} {
  const [appearance, setAppearanceState] = useState<Appearance>(defaultAppearance);
  const [, setSystemDark] = useState<boolean>(systemPrefersDark);
  // What a system change re-applies: the newest appearance, even before it has rendered.
  const current = useRef(appearance);
  const editingRef = useRef(editing);
  editingRef.current = editing;
  const setAppearance = useCallback((a: Appearance) => {
    current.current = a;
    setAppearanceState(a);
  }, []);

  useEffect(() => {
    let cancelled = false;
    const take = (a: Appearance) => {
      if (cancelled || editingRef.current()) return;
      setAppearance(a);
      applyAppearance(a, systemPrefersDark());
    };
    ipc.invoke<Settings>('get_settings').then((s) => take(s.appearance), () => {});
    const release = holdSubscription(onAppearanceChanged(take));
    return () => {
      cancelled = true;
      release();
    };
  }, [setAppearance]);

  useEffect(() => {
    if (typeof window.matchMedia !== 'function') return;
    const query = window.matchMedia(darkSchemeQuery);
    const onChange = (e: MediaQueryListEvent) => {
      applyAppearance(current.current, e.matches);
      setSystemDark(e.matches);
    };
    query.addEventListener('change', onChange);
    return () => query.removeEventListener('change', onChange);
  }, [appearance]);

  return { appearance, setAppearance };
}
