import { useCallback, useEffect, useRef, useState } from 'react';
import { PageStyle } from '../pages/PageStyle';
import { ChevronIcon } from '../controls/icons';
import { StoredTextInput } from '../controls/StoredTextInput';
import { SwitchRow } from '../controls/SwitchRow';
import { holdSubscription, ipc, onPermissionsChanged, onSettingsChanged, onUpdateStatus } from '../ipc';
import { useKept } from '../kept';
import { chordFromKeyEvent, chordLabel } from '../keys';
import { altGrHint, useKeyFacts } from '../keyFacts';
import { DownloadProgressRow, FormatterSection, ModelDropdown } from '../models/ModelRows';
import { downloadedModel, engineFacts, modelDisplayName, type ModelInfo } from '../models/models';
import { useDownloadFollower } from '../models/useDownloadFollower';
import type { Settings, UpdatePayload } from '../types';
import { Segmented } from '../pages/Segmented';
import { meansDefaultMicrophone } from '../platform';
import { ApiKeyRow, PermissionRow, RebindRow } from './rows';
import { useMicrophones } from './useMicrophones';
import {
  fallbackProvider,
  isCloud,
  isProviderId,
  languageHintFrom,
  modelNameFrom,
  providerInfo,
  providerModelKey,
  providerSegments,
  providerUsable,
  settingsSaveDelay,
  unknownKeys,
  versionActionLabel,
  versionRow,
  type CloudProvider,
  type KeyStored,
  type PermissionStatus,
  type ProviderId,
} from './settingsLogic';

/**
 * The settings after "settings-changed": while an edit waits to be saved, only the back end's own
 * fields move. The formatter switch moves too when the back end moved it (`stored`: the settings as
 * the page last knew them stored): a finished formatter download turns it on and a deletion of the
 * formatter model turns it off, which the pending save must not undo, while a switch the user has
 * just flipped stays as flipped.
 */
export function mergeSettingsOnChange(
  own: Settings | null,
  read: Settings,
  savePending: boolean,
  stored: Settings | null,
): Settings {
  if (!own || !savePending) return read;
  const formatterMoved = !stored || read.formatter_enabled !== stored.formatter_enabled;
  return {
    ...own,
    active_provider: read.active_provider,
    local_model: read.local_model,
    formatter_enabled: formatterMoved ? read.formatter_enabled : own.formatter_enabled,
  };
}

function Row({ label, hint, children, className = 'mw-dl-row' }: {
  label: React.ReactNode;
  hint?: React.ReactNode;
  children?: React.ReactNode;
  className?: string;
}) {
  return (
    <div className={className}>
      <div className="mw-dl-main">
        <span className="mw-dl-label">{label}</span>
        {hint}
      </div>
      <div className="mw-dl-side">{children}</div>
    </div>
  );
}

const shortcutInactive = "Shortcut isn't active. Another app may hold it. Rebind to fix.";

export function SettingsView({ onReplayOnboarding }: { onReplayOnboarding: () => void }) {
  const [settings, setSettings] = useState<Settings | null>(null);
  const latest = useRef<Settings | null>(null);
  // The settings as the page last knew them stored: read, or saved by the page itself.
  const stored = useRef<Settings | null>(null);
  const pending = useRef(false);
  // Counts the edits, so that a save clears "pending" only when no edit came after what it sent.
  const edits = useRef(0);
  const saveTimer = useRef<ReturnType<typeof setTimeout> | null>(null);
  const [saveError, setSaveError] = useState<string | null>(null);
  const listedMics = useMicrophones();
  const mics = listedMics ?? [];
  const [permissions, setPermissions] = useState<PermissionStatus | null>(null);
  const [viewed, setViewed] = useKept<ProviderId | null>('settings.viewed', null, (v) => v === null || isProviderId(v));
  const touched = useRef(false);
  const [keys, setKeys] = useState<KeyStored>(unknownKeys);
  const [hotkeyCapturing, setHotkeyCapturing] = useState(false);
  const [hotkeyError, setHotkeyError] = useState<string | null>(null);
  const [chordCapturing, setChordCapturing] = useState(false);
  const [chordError, setChordError] = useState<string | null>(null);
  const [update, setUpdate] = useState<UpdatePayload | null>(null);
  const [models, setModels] = useState<ModelInfo[] | null>(null);
  const [formatter, setFormatter] = useState<ModelInfo | null>(null);
  const mounted = useRef(true);

  const take = useCallback((s: Settings) => {
    latest.current = s;
    setSettings(s);
  }, []);

  const save = useCallback(async () => {
    const own = latest.current;
    if (!own) return;
    try {
      const read = await ipc.invoke<Settings>('get_settings');
      const sent = edits.current;
      const next: Settings = { ...(latest.current ?? own), appearance: read.appearance };
      await ipc.invoke('set_settings', { settings: next });
      stored.current = next;
      if (edits.current === sent) pending.current = false;
      if (mounted.current) setSaveError(null);
    } catch (err) {
      if (mounted.current) setSaveError(String(err));
    }
  }, []);

  const patch = useCallback(
    (p: Partial<Settings>) => {
      if (!latest.current) return;
      take({ ...latest.current, ...p });
      pending.current = true;
      edits.current += 1;
      if (saveTimer.current != null) clearTimeout(saveTimer.current);
      // Not cancelled on unmount: an edit made just before leaving the page is still saved.
      saveTimer.current = setTimeout(() => {
        saveTimer.current = null;
        void save();
      }, settingsSaveDelay);
    },
    [save, take],
  );

  const reload = useRef(() => {});
  const follower = useDownloadFollower(() => reload.current());
  const { adopt } = follower;
  const loadModels = useCallback(() => {
    ipc.invoke<ModelInfo[]>('list_models').then((ms) => {
      if (!mounted.current) return;
      setModels(ms);
      adopt(ms.find((m) => m.state === 'downloading'), false);
    }, () => {});
  }, [adopt]);
  const loadFormatter = useCallback(() => {
    ipc.invoke<ModelInfo | null>('formatter_model').then((m) => {
      if (!mounted.current || !m) return;
      setFormatter(m);
      adopt(m, true);
    }, () => {});
  }, [adopt]);
  reload.current = () => {
    loadModels();
    loadFormatter();
  };
  const download = follower.download;

  const loadPermissions = useCallback(() => {
    ipc.invoke<PermissionStatus>('get_permissions').then((p) => mounted.current && setPermissions(p), () => {});
  }, []);

  const noteKey = useCallback((provider: CloudProvider, stored: boolean | null) => {
    if (mounted.current) setKeys((k) => ({ ...k, [provider]: stored }));
  }, []);

  // Everything the page shows, once on mount.
  useEffect(() => {
    mounted.current = true;
    ipc.invoke<Settings>('get_settings').then((s) => {
      if (!mounted.current) return;
      stored.current = s;
      take(s);
      // A provider viewed before the page was loaded anew stays in view.
      if (!touched.current) setViewed((v) => v ?? s.active_provider);
    }, () => {});
    loadModels();
    loadFormatter();
    for (const p of ['openai', 'openrouter', 'groq'] as const) {
      ipc.invoke<boolean>('has_api_key', { provider: p }).then((s) => noteKey(p, s), () => {});
    }
    ipc.invoke<UpdatePayload>('get_update_status').then((u) => mounted.current && setUpdate(u), () => {});
    loadPermissions();
    ipc.invoke<boolean>('copy_last_shortcut_registered').then((ok) => {
      if (mounted.current && ok === false) setChordError(shortcutInactive);
    }, () => {});

    const dropSettings = holdSubscription(
      onSettingsChanged(() => {
        ipc.invoke<Settings>('get_settings').then((read) => {
          if (!mounted.current) return;
          take(mergeSettingsOnChange(latest.current, read, pending.current, stored.current));
          stored.current = read;
        }, () => {});
      }),
    );
    const dropUpdate = holdSubscription(onUpdateStatus((u) => mounted.current && setUpdate(u)));
    // A microphone can go (or come) while the window has the focus: the rows follow the watcher too.
    const dropPermissions = holdSubscription(onPermissionsChanged((p) => mounted.current && setPermissions(p)));
    window.addEventListener('focus', loadPermissions);
    return () => {
      mounted.current = false;
      dropSettings();
      dropUpdate();
      dropPermissions();
      window.removeEventListener('focus', loadPermissions);
    };
  }, [loadFormatter, loadModels, loadPermissions, noteKey, take]);

  const active = settings?.active_provider;

  // Looking at a usable provider makes it the one dictation uses.
  useEffect(() => {
    if (!active || !viewed) return;
    if (providerUsable(viewed, keys) && viewed !== active) patch({ active_provider: viewed });
  }, [viewed, keys, active, patch]);

  // A cloud provider whose key is gone hands dictation back to Local.
  useEffect(() => {
    if (!active) return;
    const f = fallbackProvider(active, keys);
    if (f) patch({ active_provider: f });
  }, [keys, active, patch]);

  // The dictation key: the back end captures it and answers with an event.
  useEffect(() => {
    if (!hotkeyCapturing) return;
    let cancelled = false;
    const dropCaptured = holdSubscription(
      ipc.listen<{ keycode: number }>('hotkey-captured', (e) => {
        if (cancelled) return;
        patch({ hotkey_keycode: e.payload.keycode });
        setHotkeyCapturing(false);
      }),
    );
    const dropCancelled = holdSubscription(
      ipc.listen<{ reason?: unknown }>('hotkey-capture-cancelled', (e) => {
        if (cancelled) return;
        setHotkeyCapturing(false);
        // A key the program refused comes back with the reason.
        if (typeof e.payload?.reason === 'string') setHotkeyError(e.payload.reason);
      }),
    );
    return () => {
      cancelled = true;
      dropCaptured();
      dropCancelled();
    };
  }, [hotkeyCapturing, patch]);

  const rebindHotkey = () => {
    setHotkeyError(null);
    setHotkeyCapturing(true);
    ipc.invoke('start_rebind_capture').catch((err: unknown) => {
      if (!mounted.current) return;
      setHotkeyCapturing(false);
      setHotkeyError(String(err));
    });
  };

  // The copy-last chord: the page reads it from the key presses itself.
  useEffect(() => {
    if (!chordCapturing) return;
    const onKey = (e: KeyboardEvent) => {
      e.preventDefault();
      e.stopPropagation();
      if (e.key === 'Escape') {
        setChordCapturing(false);
        return;
      }
      const chord = chordFromKeyEvent(e);
      if (!chord) return;
      setChordCapturing(false);
      ipc.invoke('rebind_copy_last_shortcut', { chord }).then(
        () => {
          if (!mounted.current) return;
          setChordError(null);
          // The back end stored it; only the page's copy follows.
          if (latest.current) take({ ...latest.current, copy_last_shortcut: chord });
        },
        (err: unknown) => mounted.current && setChordError(String(err)),
      );
    };
    window.addEventListener('keydown', onKey, true);
    return () => {
      window.removeEventListener('keydown', onKey, true);
    };
  }, [chordCapturing, take]);

  const pick = (id: string) => {
    const m = models?.find((x) => x.id === id);
    if (m?.state === 'downloaded') patch({ local_model: id });
    else follower.start(id, models);
  };
  const deleteModel = (id: string) => {
    ipc.invoke('delete_model', { id }).catch(() => {}).finally(loadModels);
  };
  const deleteFormatter = () => {
    if (!formatter) return;
    ipc.invoke('delete_model', { id: formatter.id }).catch(() => {}).finally(loadFormatter);
  };

  const checkNow = () => {
    setUpdate((u) => (u ? { ...u, status: { state: 'checking' } } : u));
    ipc.invoke<UpdatePayload>('check_for_update').then((u) => mounted.current && setUpdate(u), () => {});
  };
  const restartNow = () => {
    ipc.invoke('restart_for_update').catch(() => {});
  };

  const head = (
    <div className="mw-view-head">
      <PageStyle />
      <h1 className="mw-view-title">Settings</h1>
      {settings &&
        (saveError != null ? (
          <span className="mw-hint mw-hint--danger">Couldn't save that. {saveError}</span>
        ) : (
          <span className="mw-hint">changes apply immediately</span>
        ))}
    </div>
  );
  const hotkeyFacts = useKeyFacts(settings?.hotkey_keycode ?? 61);
  if (!settings) return head;

  const shown: ProviderId = viewed ?? settings.active_provider;
  const info = providerInfo(shown);
  const chosenLocal = downloadedModel(models, settings.local_model);
  const parakeetActive = settings.active_provider === 'local' && chosenLocal?.engine === 'parakeet';
  const trackedName = download
    ? (() => {
        const m = models?.find((x) => x.id === download.id);
        return m ? modelDisplayName(m) : download.id;
      })()
    : '';
  // A stored name of the default (one an earlier version listed) is the first option, not one of its own.
  const micDefault = meansDefaultMicrophone(settings.mic_device, mics);
  const micOptions = mics.map((name) => ({ name, label: name }));
  // The stored one that is not connected stays chosen, marked once the list has answered.
  if (!micDefault && settings.mic_device != null && !mics.includes(settings.mic_device)) {
    const name = settings.mic_device;
    micOptions.push({ name, label: listedMics === null ? name : `${name} (not connected)` });
  }
  const version = update ? versionRow(update) : null;

  return (
    <>
      {head}
      <section className="mw-settings-section" data-settings-section="transcription">
        <div className="mw-section-label">Transcription</div>
        <Row label="Provider">
          <Segmented
            label="Provider"
            segments={providerSegments}
            value={shown}
            onPick={(id) => {
              touched.current = true;
              setViewed(id);
            }}
            extra={(id) =>
              id === settings.active_provider && (
                <span className="mw-segment-pip" title="dictation uses this">
                  <span className="mw-sr-only">dictation uses this</span>
                </span>
              )
            }
          />
        </Row>
        {isCloud(shown) && <ApiKeyRow key={shown} provider={shown} hint={info.text} onAnswer={noteKey} />}
        {shown === 'local' ? (
          <Row
            label="Model"
            hint={chosenLocal && <span className="mw-hint">{engineFacts[chosenLocal.engine] ?? ''}</span>}
          >
            <ModelDropdown
              models={models}
              activeId={settings.local_model}
              download={download}
              onPick={pick}
              onCancel={follower.cancel}
              onResume={follower.resume}
              onDelete={deleteModel}
            />
          </Row>
        ) : (
          isCloud(shown) && (
            <Row
              label="Model"
              hint={
                !providerUsable(shown, keys) && (
                  <span className="mw-hint">Save the key above to start using {info.name}.</span>
                )
              }
            >
              <StoredTextInput
                key={shown}
                className="mw-input mw-mono mw-input--model"
                aria-label={`${info.name} model`}
                value={settings[providerModelKey[shown]]}
                show={(v) => v}
                toStored={modelNameFrom}
                onStore={(v) => patch({ [providerModelKey[shown]]: v })}
              />
            </Row>
          )
        )}
        {shown === 'local' && download && (
          <DownloadProgressRow
            name={trackedName}
            download={download}
            onCancel={follower.cancel}
            onResume={() => follower.resume(download.id)}
          />
        )}
        <Row
          label="Language"
          hint={parakeetActive && <span className="mw-hint">This engine detects the language automatically.</span>}
        >
          <StoredTextInput
            className="mw-input mw-input--language"
            aria-label="Language"
            placeholder="auto, or an ISO code like en or ru"
            disabled={parakeetActive}
            value={settings.language_hint}
            show={(v) => v ?? ''}
            toStored={languageHintFrom}
            onStore={(v) => patch({ language_hint: v })}
          />
        </Row>
      </section>

      <section className="mw-settings-section" data-settings-section="formatter">
        <div className="mw-section-label">Auto formatter</div>
        <FormatterSection
          settings={settings}
          formatterModel={formatter}
          download={download}
          onPatch={patch}
          onDownload={() => formatter && follower.start(formatter.id, [formatter])}
          onCancel={follower.cancel}
          onResume={() => formatter && follower.resume(formatter.id)}
          onDelete={deleteFormatter}
        />
      </section>

      <section className="mw-settings-section" data-settings-section="dictation">
        <div className="mw-section-label">Dictation</div>
        <RebindRow
          label="Hotkey"
          hint="Hold to speak, tap to latch, Esc cancels."
          note={hotkeyFacts.altgr ? altGrHint : null}
          value={hotkeyFacts.label}
          capturing={hotkeyCapturing}
          capturingText="press the new key now, Esc cancels"
          error={hotkeyError ?? hotkeyFacts.warning}
          onRebind={rebindHotkey}
        />
        <RebindRow
          label="Copy last dictation"
          hint="Puts the newest transcript back on the clipboard. Works from any app."
          value={chordLabel(settings.copy_last_shortcut)}
          capturing={chordCapturing}
          capturingText="press the new shortcut, Esc cancels"
          error={chordError}
          onRebind={() => setChordCapturing(true)}
        />
        <Row
          label="Microphone"
          hint={
            <span className="mw-hint">
              Recording from Bluetooth headphones lowers their sound quality while dictating. The built-in microphone
              avoids this.
            </span>
          }
        >
          <span className="mw-select-wrap">
            <select
              className="mw-select"
              aria-label="Microphone"
              value={micDefault ? '' : (settings.mic_device ?? '')}
              onChange={(e) => patch({ mic_device: e.target.value === '' ? null : e.target.value })}
            >
              <option value="">System default</option>
              {/* Two devices may share a name: the list is shown as the system gives it. */}
              {micOptions.map((m, i) => (
                <option key={`${i}:${m.name}`} value={m.name}>
                  {m.label}
                </option>
              ))}
            </select>
            <ChevronIcon size={13} />
          </span>
        </Row>
      </section>

      <section className="mw-settings-section" data-settings-section="permissions">
        <div className="mw-section-label">Permissions</div>
        <PermissionRow kind="microphone" label="Microphone" granted={permissions ? permissions.microphone : undefined} />
        <PermissionRow kind="accessibility" label="Accessibility" granted={permissions?.accessibility} />
        <PermissionRow
          kind="input_monitoring"
          label="Input Monitoring"
          consequence="Without it the hotkey only works while Ostrel Voice is frontmost."
          granted={permissions?.input_monitoring}
        />
      </section>

      <section className="mw-settings-section" data-settings-section="general">
        <div className="mw-section-label">General</div>
        <SwitchRow
          checked={settings.launch_at_login}
          onChange={(on) => patch({ launch_at_login: on })}
          label="Start at login"
          hint="The hotkey only works while Ostrel Voice is running."
        />
        <Row
          label="First-run setup"
          hint={
            <span className="mw-hint">
              Walk through permissions and how you transcribe again. Close the window to leave it without changing
              anything.
            </span>
          }
        >
          <button type="button" className="mw-btn" onClick={onReplayOnboarding}>
            Show again
          </button>
        </Row>
        <div className="mw-section-label">Updates</div>
        <SwitchRow
          checked={settings.auto_update}
          onChange={(on) => patch({ auto_update: on })}
          label="Keep Ostrel Voice up to date"
          hint="New versions download quietly in the background and start being used the next time you open the app."
        />
        {version && (
          <Row
            label="Version"
            hint={
              <>
                <span className="mw-hint">{version.line}</span>
                {version.notes && <span className="mw-hint">{version.notes}</span>}
              </>
            }
          >
            <button
              type="button"
              className="mw-btn"
              disabled={version.busy}
              onClick={version.action === 'restart' ? restartNow : checkNow}
            >
              {versionActionLabel(version)}
            </button>
          </Row>
        )}
      </section>
    </>
  );
}
