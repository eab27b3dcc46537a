import { useEffect, useState } from 'react';
import { ipc } from '../ipc';

/** How often the list is read again while the page is shown: a headset is plugged in or out any time. */
export const MIC_LIST_INTERVAL = 2000;

const same = (a: readonly string[], b: readonly string[]) => a.length === b.length && a.every((m, i) => m === b[i]);

/**
 * The microphones as `list_mic_devices` names them (null until it first answers): read on mount, when
 * the window gains focus, and every MIC_LIST_INTERVAL ms while it has the focus (a window in the
 * background, or hidden, asks nothing until it is focused again).
 */
export function useMicrophones(): string[] | null {
  const [mics, setMics] = useState<string[] | null>(null);
  useEffect(() => {
    let mounted = true;
    const load = () => {
      ipc.invoke<string[]>('list_mic_devices').then(
        (m) => mounted && setMics((old) => (old !== null && same(old, m) ? old : m)),
        () => {},
      );
    };
    const poll = () => document.visibilityState !== 'hidden' && document.hasFocus() && load();
    load();
    const timer = setInterval(poll, MIC_LIST_INTERVAL);
    window.addEventListener('focus', load);
    return () => {
      mounted = false;
      clearInterval(timer);
      window.removeEventListener('focus', load);
    };
  }, []);
  return mics;
}
