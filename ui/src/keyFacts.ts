// What the program knows of the dictation key that a static table cannot: on Linux the layout gives
// the ISO key its character and may make the key AltGr, and both change with the layout.
import { useEffect, useState } from 'react';
import { holdSubscription, ipc } from './ipc';
import { hotkeyLabel } from './keys';
import { currentPlatform } from './platform';

export interface KeyFacts {
  label: string;
  /** The layout makes the key AltGr: a press that types a character with it is no dictation. */
  altgr: boolean;
  /** Why the key cannot serve (the desktop holds it as its own shortcut), or null. */
  warning: string | null;
}

/** The hint beside a hotkey that is also the user's AltGr. */
export const altGrHint = 'This key is also your AltGr: a press that types a character with it starts no dictation.';

/**
 * The key's facts: the table's label at first, then the program's answer, read again whenever the window gains focus
 * and whenever the program says the keyboard's layout or group changed ("keyboard-layout-changed").
 */
export function useKeyFacts(keycode: number): KeyFacts {
  const [answer, setAnswer] = useState<{ keycode: number; facts: KeyFacts } | null>(null);
  useEffect(() => {
    if (currentPlatform() !== 'linux') return;
    let live = true;
    const read = () => {
      ipc
        .invoke<KeyFacts>('describe_key', { keycode })
        .then((facts) => {
          if (live && facts && typeof facts.label === 'string') {
            const warning = typeof facts.warning === 'string' ? facts.warning : null;
            setAnswer({ keycode, facts: { label: facts.label, altgr: facts.altgr === true, warning } });
          }
        })
        .catch(() => {
          // The table's label stands.
        });
    };
    read();
    window.addEventListener('focus', read);
    const dropLayout = holdSubscription(ipc.listen('keyboard-layout-changed', read));
    return () => {
      live = false;
      window.removeEventListener('focus', read);
      dropLayout();
    };
  }, [keycode]);
  return answer && answer.keycode === keycode ? answer.facts : { label: hotkeyLabel(keycode), altgr: false, warning: null };
}
