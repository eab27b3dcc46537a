import { useCallback, useEffect, useRef, useState } from 'react';
import { PageStyle } from '../pages/PageStyle';
import { CheckIcon } from '../controls/icons';
import { StoredTextInput } from '../controls/StoredTextInput';
import { SwitchRow } from '../controls/SwitchRow';
import { holdSubscription, ipc, onAudioLevel, onStateChanged } from '../ipc';
import { useKept, useKeptScroll } from '../kept';
import { hotkeyLabel } from '../keys';
import { altGrHint, useKeyFacts } from '../keyFacts';
import { DownloadProgress } from '../models/ModelRows';
import {
  downloadBlocked,
  formatSize,
  groupModelsByEngine,
  modelDisplayName,
  type DownloadState,
  type ModelInfo,
} from '../models/models';
import { useDownloadFollower } from '../models/useDownloadFollower';
import { Segmented } from '../pages/Segmented';
import { ApiKeyRow, PermissionRow, useSettingsPane } from '../settings/rows';
import {
  cloudProviders,
  isCloud,
  isProviderId,
  modelNameFrom,
  providerInfo,
  providerModelKey,
  providerSegments,
  unknownKeys,
  type CloudProvider,
  type KeyStored,
  type PermissionStatus,
  type ProviderId,
} from '../settings/settingsLogic';
import type { Settings } from '../types';
import {
  canContinue,
  continueHint,
  dictationReadout,
  modelListHint,
  remedyFor,
  selfTestStatus,
  voiceLevelThreshold,
  type Check,
  type ChoiceInput,
  type Observations,
} from './onboardingChoice';
import { hotkeyText, platformText, offersSystemSettings } from '../platform';

interface PickRowProps {
  model: ModelInfo;
  selected: boolean;
  download: DownloadState | null;
  onPick: () => void;
  onCancel: () => void;
  onResume: () => void;
}

export function ModelPickRow({ model, selected, download, onPick, onCancel, onResume }: PickRowProps) {
  const name = modelDisplayName(model);
  const downloaded = model.state === 'downloaded';
  if (download && download.id === model.id && !downloaded) {
    return (
      <div className="ob-model-row ob-model-row--progress">
        <span className="ob-model-name">{name}</span>
        <span className="ob-model-side">
          <DownloadProgress download={download} onCancel={onCancel} onResume={onResume} />
        </span>
      </div>
    );
  }
  if (downloaded && selected) {
    return (
      <div className="ob-model-row ob-model-row--chosen">
        <span className="mw-dot mw-dot--ok" />
        <span className="ob-model-name ob-live">{name}</span>
        <span className="ob-model-side mw-hint">your model</span>
      </div>
    );
  }
  if (downloaded) {
    return (
      <button type="button" className="ob-model-row ob-model-row--pick" onClick={onPick}>
        <CheckIcon size={13} />
        <span className="ob-model-name">{name}</span>
        <span className="ob-model-side">
          <span className="ob-model-cta mw-hint">use it ›</span>
          <span className="mw-hint">{platformText('onThisComputer')}</span>
        </span>
      </button>
    );
  }
  const blocked = downloadBlocked(model, download);
  return (
    <button
      type="button"
      className={blocked ? 'ob-model-row ob-model-row--pick ob-model-row--blocked' : 'ob-model-row ob-model-row--pick'}
      disabled={blocked}
      onClick={onPick}
    >
      <span className="ob-model-check" />
      <span className="ob-model-name">{name}</span>
      <span className="ob-model-side">
        {!blocked && <span className="ob-model-cta mw-hint">download & use ›</span>}
        <span className="mw-hint mw-mono">{formatSize(model.size_bytes)}</span>
      </span>
    </button>
  );
}

const noObservations: Observations = { keySeen: false, voiceHeard: false, wordsLanded: false, wordCount: 0 };

export function OnboardingFlow({ onDone }: { onDone: (openSettings: boolean) => void }) {
  const [step, setStep] = useKept<1 | 2>('firstRun.step', 1, (v) => v === 1 || v === 2);
  const [settings, setSettings] = useState<Settings | null>(null);
  const settingsRef = useRef<Settings | null>(null);
  const [permissions, setPermissions] = useState<PermissionStatus | null>(null);
  const [keys, setKeys] = useState<KeyStored>(unknownKeys);
  const [models, setModels] = useState<ModelInfo[] | null>(null);
  const [provider, setProvider] = useKept<ProviderId>('firstRun.provider', 'local', isProviderId);
  // A provider picked before the page was loaded anew counts as picked.
  const [providerPicked, setProviderPicked] = useKept('firstRun.providerPicked', false);
  const [chosenModel, setChosenModel] = useState<string | null>(null);
  const chosenRef = useRef<string | null>(null);
  const [pendingModel, setPendingModel] = useState<string | null>(null);
  const pendingRef = useRef<string | null>(null);
  const initialTaken = useRef(false);
  const [saving, setSaving] = useState(false);
  const [saveError, setSaveError] = useState<string | null>(null);
  const [obs, setObs] = useState<Observations>(noObservations);
  const [practice, setPractice] = useKept('firstRun.practice', '');
  const mounted = useRef(true);
  const pane = useRef<HTMLDivElement>(null);
  const modelColumn = useRef<HTMLDivElement>(null);
  useKeptScroll(pane, 'firstRun.step1', step === 1);
  useKeptScroll(modelColumn, 'firstRun.models', step === 1);

  const choose = (id: string | null) => {
    chosenRef.current = id;
    setChosenModel(id);
  };
  const makePending = (id: string | null) => {
    pendingRef.current = id;
    setPendingModel(id);
  };
  const takeSettings = (s: Settings) => {
    settingsRef.current = s;
    setSettings(s);
  };

  const loadModels = useCallback(() => {
    return ipc.invoke<ModelInfo[]>('list_models').then(
      (ms) => {
        if (mounted.current) setModels(ms);
        return ms;
      },
      () => null,
    );
  }, []);

  const follower = useDownloadFollower((id) => {
    if (id === pendingRef.current) {
      choose(id);
      makePending(null);
    }
    void loadModels();
  });
  const { download } = follower;

  const noteKey = useCallback((p: CloudProvider, stored: boolean | null) => {
    if (mounted.current) setKeys((k) => ({ ...k, [p]: stored }));
  }, []);

  const refreshAccess = useCallback(() => {
    ipc.invoke<PermissionStatus>('get_permissions').then((p) => mounted.current && setPermissions(p), () => {});
    for (const p of cloudProviders) {
      ipc.invoke<boolean>('has_api_key', { provider: p }).then((s) => noteKey(p, s), () => {});
    }
  }, [noteKey]);

  useEffect(() => {
    mounted.current = true;
    ipc.invoke<Settings>('get_settings').then((s) => mounted.current && takeSettings(s), () => {});
    refreshAccess();
    void loadModels().then((ms) => {
      const running = ms?.find((m) => m.state === 'downloading');
      if (running && mounted.current) {
        follower.adopt(running, false);
        makePending(running.id);
      }
    });
    const dropState = holdSubscription(
      onStateChanged((p) => {
        if (p.state === 'recording') setObs((o) => ({ ...o, keySeen: true }));
        else if (p.state === 'done') setObs((o) => ({ ...o, wordsLanded: true, wordCount: p.words ?? 0 }));
      }),
    );
    const dropLevel = holdSubscription(
      onAudioLevel((rms) => {
        if (rms > voiceLevelThreshold) setObs((o) => (o.voiceHeard ? o : { ...o, voiceHeard: true }));
      }),
    );
    window.addEventListener('focus', refreshAccess);
    return () => {
      mounted.current = false;
      dropState();
      dropLevel();
      window.removeEventListener('focus', refreshAccess);
    };
    // Runs once: the follower's operations are stable.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);

  const storedProvider = settings?.active_provider;
  useEffect(() => {
    if (storedProvider && !providerPicked) setProvider(storedProvider);
  }, [storedProvider]);

  useEffect(() => {
    if (initialTaken.current || !settings || !models) return;
    initialTaken.current = true;
    const stored = models.find((m) => m.id === settings.local_model);
    if (stored?.state === 'downloaded') choose(stored.id);
  }, [settings, models]);

  const pick = (m: ModelInfo) => {
    if (m.state === 'downloaded') {
      makePending(null);
      choose(m.id);
      ipc.invoke('choose_model', { id: m.id }).catch(() => {
        if (chosenRef.current === m.id) choose(null);
      });
    } else {
      makePending(m.id);
      follower.start(m.id, models);
    }
  };

  const choice: ChoiceInput = {
    provider,
    models,
    chosenModel,
    pendingModel,
    download,
    keys,
    cloudModel: settings && isCloud(provider) ? settings[providerModelKey[provider]] : '',
  };
  const open = canContinue(choice);

  const continueOn = async () => {
    if (!open || saving) return;
    setSaving(true);
    setSaveError(null);
    try {
      if (provider === 'local') {
        await ipc.invoke('choose_model', { id: chosenModel });
      } else {
        const s = settingsRef.current;
        if (!s) throw 'settings not loaded';
        const next = { ...s, active_provider: provider };
        await ipc.invoke('set_settings', { settings: next });
        takeSettings(next);
      }
      if (mounted.current) setStep(2);
    } catch (err) {
      if (mounted.current) setSaveError(String(err));
    }
    if (mounted.current) setSaving(false);
  };

  const setLaunchAtLogin = (on: boolean) => {
    if (settingsRef.current) takeSettings({ ...settingsRef.current, launch_at_login: on });
    ipc
      .invoke<Settings>('get_settings')
      .then((s) => ipc.invoke('set_settings', { settings: { ...s, launch_at_login: on } }))
      .catch(() => {});
  };

  const finish = async () => {
    try {
      const s = await ipc.invoke<Settings>('get_settings');
      await ipc.invoke('set_settings', { settings: { ...s, onboarding_completed: true } });
    } catch {
      // Leaving is never blocked: the walk-through simply shows again next time.
    }
    onDone(false);
  };

  const hotkeyFacts = useKeyFacts(settings?.hotkey_keycode ?? 61);
  if (step === 2) {
    return (
      <SelfTestStep
        keyLabel={settings ? hotkeyFacts.label : null}
        keyIsAltGr={hotkeyFacts.altgr}
        observations={obs}
        permissions={permissions}
        launchAtLogin={settings?.launch_at_login ?? false}
        onLaunchAtLogin={setLaunchAtLogin}
        practice={practice}
        onPractice={setPractice}
        onBack={() => setStep(1)}
        onFinish={finish}
      />
    );
  }

  const info = providerInfo(provider);
  const readout = dictationReadout(choice);
  const listHint = modelListHint(choice);

  return (
    <div className="ob-root" ref={pane}>
      <PageStyle />
      <div className="ob-card ob-card--wide">
        <div className="ob-step">Step 1 of 2</div>
        <h1 className="ob-title">How you'll dictate, and three permissions</h1>
        <p className="ob-lede">
          Ostrel Voice types what you say, wherever your caret is. On the left, pick where speech becomes text and set
          it up; on the right, let the app in.
        </p>
        <div className="ob-columns">
          <div className="ob-col ob-col--left" ref={modelColumn}>
            <div className="mw-section-label">Transcription</div>
            <Segmented
              label="Provider"
              segments={providerSegments}
              value={provider}
              onPick={(id) => {
                setProviderPicked(true);
                setProvider(id);
              }}
            />
            <div className="mw-hint">{info.text}</div>
            {provider === 'local' ? (
              <div className="ob-models">
                {groupModelsByEngine(models ?? []).map((g) => (
                  <div key={g.engine} className="ob-model-group">
                    <div className="ob-model-head">
                      <span className="ob-model-engine">{g.label}</span>
                      <span className="mw-hint">{g.facts}</span>
                    </div>
                    {g.models.map((m) => (
                      <ModelPickRow
                        key={m.id}
                        model={m}
                        selected={m.id === chosenModel}
                        download={download}
                        onPick={() => pick(m)}
                        onCancel={follower.cancel}
                        onResume={() => follower.resume(m.id)}
                      />
                    ))}
                  </div>
                ))}
                {listHint && <div className="mw-hint">{listHint}</div>}
              </div>
            ) : (
              isCloud(provider) &&
              settings && (
                <>
                  <ApiKeyRow key={provider} provider={provider} onAnswer={noteKey} />
                  <div className="mw-dl-row">
                    <div className="mw-dl-main">
                      <span className="mw-dl-label">Model</span>
                      <span className="mw-hint">Sensible as it is. Change it only if you know you want another.</span>
                    </div>
                    <div className="mw-dl-side">
                      <StoredTextInput
                        key={provider}
                        className="mw-input mw-mono mw-input--model"
                        aria-label={`${info.name} model`}
                        value={settings[providerModelKey[provider]]}
                        show={(v) => v}
                        toStored={modelNameFrom}
                        onStore={(v) => takeSettings({ ...settings, [providerModelKey[provider]]: v })}
                      />
                    </div>
                  </div>
                </>
              )
            )}
          </div>
          <div className="ob-col ob-col--right">
            <div className="mw-section-label">Permissions</div>
            <PermissionRow
              kind="microphone"
              label="Microphone"
              hint="To hear you at all."
              granted={permissions ? permissions.microphone : undefined}
            />
            <PermissionRow
              kind="accessibility"
              label="Accessibility"
              hint="To place words at your caret."
              granted={permissions?.accessibility}
            />
            <PermissionRow
              kind="input_monitoring"
              label="Input Monitoring"
              hint={hotkeyText('inputMonitoringHint', hotkeyFacts.label)}
              granted={permissions?.input_monitoring}
            />
            <div className="mw-hint">{platformText('permissionsHint')}</div>
          </div>
        </div>
        <div className="ob-readout">
          <span className="mw-hint">Dictation will use</span>{' '}
          <span className={readout.live ? 'ob-readout-value ob-live' : 'ob-readout-value'}>{readout.value}</span>
          {readout.facts && <span className="mw-hint ob-readout-facts">{readout.facts}</span>}
        </div>
        <div className="ob-actions">
          {saveError != null ? (
            <span className="mw-hint mw-hint--danger">Couldn't save that. {saveError}. Try again.</span>
          ) : (
            <span className="mw-hint">{continueHint(choice)}</span>
          )}
          <button type="button" className="mw-btn mw-btn--accent" disabled={!open || saving} onClick={continueOn}>
            {saving ? 'Saving…' : 'Continue'}
          </button>
        </div>
      </div>
    </div>
  );
}

interface SelfTestProps {
  /** the hotkey's label; null while the settings are not loaded */
  keyLabel: string | null;
  /** The layout makes the key AltGr. */
  keyIsAltGr?: boolean;
  observations: Observations;
  permissions: PermissionStatus | null;
  launchAtLogin: boolean;
  onLaunchAtLogin: (on: boolean) => void;
  practice: string;
  onPractice: (text: string) => void;
  onBack: () => void;
  onFinish: () => void;
}

export function SelfTestStep(props: SelfTestProps) {
  const { observations: o, permissions } = props;
  const keyLabel = props.keyLabel ?? hotkeyLabel(61);
  const blocker = selfTestStatus(o);
  const checks: { id: Check; label: string; passed: boolean; yes: string }[] = [
    { id: 'key', label: `The ${keyLabel} key is seen`, passed: o.keySeen, yes: 'yes' },
    { id: 'voice', label: 'Your voice is heard', passed: o.voiceHeard, yes: 'yes' },
    {
      id: 'words',
      label: 'Words land in the box',
      passed: o.wordsLanded,
      yes: `${o.wordCount} ${o.wordCount === 1 ? 'word' : 'words'}`,
    },
  ];
  const remedy = blocker && permissions ? remedyFor(blocker, permissions) : null;
  const pane = useSettingsPane();
  const paneError = remedy?.openSettings ? pane.errorFor(remedy.openSettings) : null;
  const root = useRef<HTMLDivElement>(null);
  useKeptScroll(root, 'firstRun.step2');
  return (
    <div className="ob-root" ref={root}>
      <PageStyle />
      <div className="ob-card ob-card--narrow">
        <div className="ob-step">Step 2 of 2</div>
        <h1 className="ob-title">Try it once</h1>
        <p className="ob-lede">
          Hold {props.keyLabel ?? platformText('unknownHotkey')}, say a sentence, then let go. The words land wherever your caret is, here or in any other app.
        </p>
        <textarea
          className="ob-practice"
          aria-label="Practice field"
          placeholder="Put your caret here and speak…"
          value={props.practice}
          onChange={(e) => props.onPractice(e.target.value)}
        />
        <div className="ob-checks">
          {checks.map((c) => (
            <div key={c.id} className="ob-check">
              <span className={`mw-dot ${c.passed ? 'mw-dot--ok' : c.id === blocker ? 'mw-dot--warn' : 'mw-dot--dim'}`} />
              <span className={c.passed ? 'ob-check-label ob-live' : 'ob-check-label'}>{c.label}</span>
              <span className="mw-hint ob-check-status">
                {c.passed ? c.yes : c.id === blocker ? 'nothing yet' : 'waiting'}
              </span>
            </div>
          ))}
        </div>
        {props.keyIsAltGr && <p className="mw-hint">{altGrHint}</p>}
        {remedy && (
          <div className="ob-remedy">
            <span>
              {remedy.text}
              {paneError != null && <span className="mw-hint mw-hint--danger ob-remedy-error">{paneError}</span>}
            </span>
            {remedy.openSettings && offersSystemSettings(remedy.openSettings) && (
              <button type="button" className="mw-btn" onClick={() => pane.open(remedy.openSettings!)}>
                Open Settings
              </button>
            )}
          </div>
        )}
        <div className="mw-hair" />
        <SwitchRow
          checked={props.launchAtLogin}
          onChange={props.onLaunchAtLogin}
          label="Start Ostrel Voice when I log in"
          hint="The hotkey only works while the app is running."
        />
        <div className="mw-hint">
          Nothing typed here is kept. {platformText('livesIn')} Click it any time to come back.
        </div>
        <div className="ob-actions">
          <button type="button" className="mw-btn" onClick={props.onBack}>
            Back
          </button>
          <button type="button" className="mw-btn mw-btn--accent" onClick={props.onFinish}>
            Start using Ostrel Voice
          </button>
        </div>
      </div>
    </div>
  );
}
