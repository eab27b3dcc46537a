// Rows the Settings page and the first-run flow share: an API key, a permission, a rebindable key.
import { useEffect, useRef, useState, type ReactNode } from 'react';
import { TrashIcon } from '../controls/icons';
import { ipc } from '../ipc';
import { useKept } from '../kept';
import {
  grantFallbackDelay,
  permissionAction,
  permissionPaneUrls,
  providerInfo,
  type CloudProvider,
  type PermissionKind,
} from './settingsLogic';
import { platformText, offersSystemSettings } from '../platform';

interface ApiKeyRowProps {
  provider: CloudProvider;
  /** the provider's line of text; the first-run flow shows none */
  hint?: string;
  onAnswer: (provider: CloudProvider, stored: boolean | null) => void;
}

/** One provider's API key: a write-only field, a stored badge and a clear button. Keyed by provider. */
export function ApiKeyRow({ provider, hint, onAnswer }: ApiKeyRowProps) {
  const info = providerInfo(provider);
  // A key typed and not saved yet is kept in the program's memory alone (src/kept.ts).
  const [value, setValue] = useKept(`apiKey.${provider}`, '');
  const [stored, setStored] = useState<boolean | null>(null);
  const [saving, setSaving] = useState(false);
  const [clearing, setClearing] = useState(false);
  // Why the last save or clear failed (no keyring running, a locked one, a key with a line break).
  const [failure, setFailure] = useState<string | null>(null);
  const gone = useRef(false);
  const answer = useRef(onAnswer);
  answer.current = onAnswer;

  const ask = () =>
    ipc.invoke<boolean>('has_api_key', { provider }).then(
      (s) => {
        if (gone.current) return;
        setStored(s);
        answer.current(provider, s);
      },
      () => {
        if (!gone.current) setStored(null);
      },
    );

  useEffect(() => {
    gone.current = false;
    ask();
    return () => {
      gone.current = true;
    };
  }, [provider]);

  // A key holds no blanks; those a paste brings along around it would go out with every request,
  // hidden in the password field, and the service would refuse the key.
  const key = value.trim();

  const save = async () => {
    setSaving(true);
    setFailure(null);
    try {
      await ipc.invoke('set_api_key', { provider, key });
      if (!gone.current) setValue('');
    } catch (err) {
      // the field keeps the key so that it can be saved again
      if (!gone.current) setFailure(`Couldn't save the key. ${String(err)}`);
    }
    if (!gone.current) setSaving(false);
    await ask();
  };

  const clear = async () => {
    setClearing(true);
    setFailure(null);
    await ipc.invoke('set_api_key', { provider, key: '' }).catch((err: unknown) => {
      if (!gone.current) setFailure(`Couldn't clear the key. ${String(err)}`);
    });
    if (!gone.current) setClearing(false);
    await ask();
  };

  return (
    <div className="mw-dl-row mw-dl-row--key">
      <div className="mw-dl-main">
        <span className="mw-dl-label">{info.name} key</span>
        {hint && <span className="mw-hint">{hint}</span>}
        {failure != null && <span className="mw-hint mw-hint--danger">{failure}</span>}
      </div>
      <div className="mw-dl-side">
        <input
          type="password"
          className="mw-input mw-mono"
          aria-label={`${info.name} key`}
          placeholder={info.placeholder}
          autoComplete="off"
          value={value}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            // Enter saves, as in any password field; not while an input method is still composing.
            if (e.key !== 'Enter' || e.nativeEvent.isComposing) return;
            e.preventDefault();
            if (key !== '' && !saving) save();
          }}
        />
        <button type="button" className="mw-btn" disabled={key === '' || saving} onClick={save}>
          Save
        </button>
        <span className="mw-key-state">
          {stored === true ? (
            <span className="mw-badge mw-badge--ok">{platformText('keyStoredBadge')}</span>
          ) : (
            <span className="mw-badge">{stored === false ? 'not set' : '…'}</span>
          )}
          {stored === true && (
            <button
              type="button"
              className="mw-btn mw-btn--icon mw-btn--danger"
              aria-label={`Clear ${info.name} key`}
              disabled={clearing}
              onClick={clear}
            >
              <TrashIcon size={13} />
            </button>
          )}
        </span>
      </div>
    </div>
  );
}

interface PermissionRowProps {
  kind: PermissionKind;
  label: string;
  hint?: string;
  consequence?: string;
  /** true, false, null for a microphone never asked, undefined while not loaded */
  granted: boolean | null | undefined;
}

/**
 * Opens a permission's pane of the system's settings. A desktop without that pane refuses with a
 * text, which is kept for the control that asked until a later open succeeds.
 */
export function useSettingsPane(): {
  open: (kind: PermissionKind) => void;
  errorFor: (kind: PermissionKind) => string | null;
} {
  const [failure, setFailure] = useState<{ kind: PermissionKind; text: string } | null>(null);
  const gone = useRef(false);
  useEffect(() => {
    gone.current = false;
    return () => {
      gone.current = true;
    };
  }, []);
  const open = (kind: PermissionKind) => {
    ipc.invoke('open_settings_pane', { url: permissionPaneUrls[kind] }).then(
      () => !gone.current && setFailure(null),
      (err: unknown) => !gone.current && setFailure({ kind, text: String(err) }),
    );
  };
  return { open, errorFor: (kind) => (failure?.kind === kind ? failure.text : null) };
}

export function PermissionRow({ kind, label, hint, consequence, granted }: PermissionRowProps) {
  const [askedOnce, setAskedOnce] = useState(false);
  const pane = useSettingsPane();
  const paneError = granted === true ? null : pane.errorFor(kind);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const stopTimer = () => {
    if (timer.current != null) clearTimeout(timer.current);
    timer.current = null;
  };
  useEffect(() => {
    if (granted === true) stopTimer();
  }, [granted]);
  useEffect(() => stopTimer, []);

  const action = permissionAction(kind, granted, askedOnce);
  const act = () => {
    if (action === 'prompt') {
      ipc.invoke('request_permission', { which: kind }).catch(() => {});
      stopTimer();
      timer.current = setTimeout(() => {
        timer.current = null;
        setAskedOnce(true);
      }, grantFallbackDelay);
    } else {
      pane.open(kind);
    }
  };

  const dot = granted === true ? 'mw-dot--ok' : granted === null ? 'mw-dot--dim' : 'mw-dot--warn';
  const status =
    granted === true
      ? platformText('permissionGranted')
      : granted === null
        ? 'not asked yet'
        : platformText('permissionMissing');
  return (
    <div className="mw-dl-row mw-perm-row">
      <div className="mw-dl-main">
        <span className="mw-dl-label mw-perm-label">
          <span className={`mw-dot ${dot}`} />
          {label}
        </span>
        {hint && <span className="mw-hint">{hint}</span>}
        {consequence && granted !== true && <span className="mw-hint">{consequence}</span>}
        {paneError != null && <span className="mw-hint mw-hint--danger">{paneError}</span>}
      </div>
      <div className="mw-dl-side">
        <span className="mw-hint">{status}</span>
        {granted !== true && offersSystemSettings(kind) && (
          <button type="button" className="mw-btn" onClick={act}>
            {action === 'prompt' ? 'Grant' : 'Open Settings'}
          </button>
        )}
      </div>
    </div>
  );
}

interface RebindRowProps {
  label: string;
  hint: string;
  /** A second hint under the first, when the key needs one (it is also the user's AltGr). */
  note?: string | null;
  value: ReactNode;
  capturing: boolean;
  capturingText: string;
  error: string | null;
  onRebind: () => void;
}

export function RebindRow({ label, hint, note, value, capturing, capturingText, error, onRebind }: RebindRowProps) {
  return (
    <div className="mw-dl-row">
      <div className="mw-dl-main">
        <span className="mw-dl-label">{label}</span>
        <span className="mw-hint">{hint}</span>
        {note != null && <span className="mw-hint">{note}</span>}
        {error != null && <span className="mw-hint mw-hint--danger">{error}</span>}
      </div>
      <div className="mw-dl-side">
        <span className={capturing ? 'mw-hint' : 'mw-badge mw-mono'}>{capturing ? capturingText : value}</span>
        <button type="button" className="mw-btn" disabled={capturing} onClick={onRebind}>
          Rebind…
        </button>
      </div>
    </div>
  );
}
