import { act, fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { ActivityView } from '../../src/activity/ActivityView';
import { HudApp } from '../../src/hud/HudApp';
import { MainWindowApp } from '../../src/main/MainWindowApp';
import { OnboardingFlow } from '../../src/onboarding/OnboardingFlow';
import { AppearanceView } from '../../src/pages/AppearanceView';
import { SettingsView } from '../../src/settings/SettingsView';
import { installStandInBridge, never, type StandInBridge, type StandInOptions } from '../../src/standin/bridge';
import { defaultAppearance } from '../../src/theme/appearance';
import type { Platform } from '../../src/platform';
import { firstRunActions, formatterModel, keyCommands, speechModels, updatePayload } from './fixtures';
import { click, settle, useFakeClock } from './helpers';

// Every text that names the desktop, rendered with the stand-in in both platforms' forms, and a sweep of
// every page and state on Linux for words of a Mac.

let bridge: StandInBridge;
/** What scenes that move through several pages read before their last. */
let readBefore: string[] = [];
let keys: Record<string, boolean>;

function openAt(platform: Platform) {
  window.history.replaceState(
    null,
    '',
    `/index.html?window=main&platform=${platform}&support_email=help%40example.test&web_domain=example.test`,
  );
}

function stand(options: StandInOptions & { keys?: Record<string, boolean> } = {}) {
  keys = { openai: false, openrouter: false, groq: false, ...options.keys };
  bridge = installStandInBridge(window, {
    ...options,
    settings: { local_model: 'base-q5_1', ...options.settings },
    commands: {
      get_permissions: { accessibility: true, input_monitoring: true, microphone: true },
      ...keyCommands(keys),
      list_models: speechModels(),
      formatter_model: formatterModel(),
      list_mic_devices: ['USB Mic'],
      get_update_status: updatePayload(),
      copy_last_shortcut_registered: true,
      get_history: [],
      get_dictionary: [],
      ...firstRunActions,
      ...options.commands,
    },
  });
}

const noPermissions = { accessibility: false, input_monitoring: false, microphone: false };

/** The scenes a user meets; each renders one page in one state. */
const scenes: Record<string, () => Promise<void>> = {
  'first run, local models': async () => {
    stand({ settings: { local_model: 'small-q5_1' } });
    render(<OnboardingFlow onDone={() => {}} />);
    await settle();
  },
  'first run, a failed download and no permissions': async () => {
    stand({ settings: { local_model: 'small-q5_1' }, commands: { get_permissions: noPermissions } });
    render(<OnboardingFlow onDone={() => {}} />);
    await settle();
    fireEvent.click(screen.getByText('Balanced: Small'));
    await settle();
    bridge.emit('model-download-done', { id: 'small-q5_1', ok: false, error: 'download failed: Could not resolve host: x' });
    await settle();
  },
  'first run, a cloud key stored': async () => {
    stand({ settings: { active_provider: 'openai' }, keys: { openai: true } });
    render(<OnboardingFlow onDone={() => {}} />);
    await settle();
  },
  'first run, step 2 with the key unseen and Input Monitoring off': async () => {
    stand({ commands: { get_permissions: { accessibility: true, input_monitoring: false, microphone: true } } });
    render(<OnboardingFlow onDone={() => {}} />);
    await settle();
    await click('Continue');
  },
  'first run, step 2 before the settings are loaded': async () => {
    stand({ commands: { get_settings: never } });
    render(<OnboardingFlow onDone={() => {}} />);
    await settle();
    fireEvent.click(screen.getByText(/^Fast: Base$/).closest('.ob-model-row')!);
    await settle();
    await click('Continue');
  },
  'settings, a key stored, no permissions, an update blocked': async () => {
    stand({
      settings: { active_provider: 'groq', onboarding_completed: true },
      keys: { groq: true },
      commands: { get_permissions: noPermissions, get_update_status: updatePayload({ state: 'blocked', version: '1.1.0' }) },
    });
    render(<SettingsView onReplayOnboarding={() => {}} />);
    await settle();
  },
  'appearance': async () => {
    stand();
    render(<AppearanceView appearance={defaultAppearance} onChange={() => {}} saveError={null} />);
    await settle();
  },
  'activity, Input Monitoring off': async () => {
    stand({ commands: { get_permissions: { accessibility: true, input_monitoring: false, microphone: true } } });
    render(<ActivityView onOpenSettings={() => {}} />);
    await settle();
  },
  'main window, every page and Help': async () => {
    stand({ settings: { onboarding_completed: true } });
    render(<MainWindowApp />);
    await settle();
    // One page is mounted at a time: each is read as it is shown.
    for (const page of ['Dictionary', 'Appearance', 'Settings', 'Help']) {
      await click(page);
      readBefore.push(readable());
    }
  },
  'HUD, an error without a hint': async () => {
    stand();
    render(<HudApp />);
    await settle();
    act(() => void bridge.emit('state-changed', { state: 'error', message: 'Something failed' }));
    await settle();
  },
};

/** What the user can read: the text, and the titles, accessible names, placeholders and options. */
function readable(): string {
  const parts = [document.body.textContent ?? '', document.title];
  for (const el of document.querySelectorAll('[title], [aria-label], [placeholder], [alt]')) {
    for (const attr of ['title', 'aria-label', 'placeholder', 'alt']) parts.push(el.getAttribute(attr) ?? '');
  }
  return parts.join('\n');
}

beforeEach(useFakeClock);
afterEach(() => window.history.replaceState(null, '', '/'));

describe('texts that name the desktop', () => {
  it.each([
    ['first run, local models', 'Runs on this Mac, offline.', 'Runs on this computer, offline.'],
    ['first run, local models', 'on this Mac', 'on this computer'],
    [
      'first run, local models',
      'Each opens System Settings. One click there, then come back.',
      'Nothing to grant here: each shows whether your desktop offers it.',
    ],
    ['first run, local models', 'To notice the ⌥ key in every app.', 'To notice the Right Alt key in every app.'],
    ['first run, a cloud key stored', 'your key, stored in the Keychain', 'your key, stored in the keyring'],
    ['first run, a cloud key stored', '✓ stored in Keychain', '✓ stored in the keyring'],
    [
      'first run, step 2 with the key unseen and Input Monitoring off',
      'After this screen Ostrel Voice lives in your menu bar, next to the clock.',
      "After this screen Ostrel Voice lives in the panel's status area.",
    ],
    ['first run, step 2 with the key unseen and Input Monitoring off', 'The Right ⌥ key is seen', 'The Right Alt key is seen'],
    [
      'first run, step 2 before the settings are loaded',
      'Hold the right ⌥, say a sentence, then let go.',
      'Hold the right Alt, say a sentence, then let go.',
    ],
    [
      'settings, a key stored, no permissions, an update blocked',
      'Move Ostrel Voice to your Applications folder and updates will land on their own.',
      'Install Ostrel Voice in a folder of your own, like ~/.local, and updates will land on their own.',
    ],
    [
      'settings, a key stored, no permissions, an update blocked',
      'Transcription may take a little longer, depending on your Mac.',
      'Transcription may take a little longer, depending on your computer.',
    ],
    ['settings, a key stored, no permissions, an update blocked', 'Right ⌥Rebind…', 'Right AltRebind…'],
    ['settings, a key stored, no permissions, an update blocked', '⌥⇧⌘CRebind…', 'Alt+Shift+Super+CRebind…'],
    [
      'appearance',
      'System follows macOS, swapping your dark and light picks',
      "System follows the desktop's light or dark setting, swapping your dark and light picks",
    ],
    [
      'activity, Input Monitoring off',
      'Until Input Monitoring is granted, the ⌥ key can’t be watched',
      'Until Input Monitoring is granted, the Right Alt key can’t be watched',
    ],
    ['HUD, an error without a hint', 'press ⌥ to try again', 'press your hotkey to try again'],
    ['settings, a key stored, no permissions, an update blocked', 'Microphonenot granted', 'Microphonenot available'],
    ['activity, Input Monitoring off', 'Input Monitoring not granted', 'Input Monitoring not available'],
  ])('%s: %j on macOS, %j on Linux', async (scene, macos, linux) => {
    for (const [platform, text, other] of [
      ['macos', macos, linux],
      ['linux', linux, macos],
    ] as const) {
      openAt(platform);
      await scenes[scene]();
      expect(document.body.textContent).toContain(text);
      expect(document.body.textContent).not.toContain(other);
      document.body.innerHTML = '';
    }
  });

  it('on Linux the permission rows ask nothing of the system; only the microphone opens the sound settings', async () => {
    openAt('linux');
    await scenes['first run, step 2 with the key unseen and Input Monitoring off']();
    expect(screen.getByText("Input Monitoring is off, so the key can't be watched.")).toBeInTheDocument();
    expect(screen.queryByRole('button', { name: 'Open Settings' })).toBeNull();
    document.body.innerHTML = '';
    await scenes['settings, a key stored, no permissions, an update blocked']();
    const buttons = screen.getAllByRole('button', { name: /^(Grant|Open Settings)$/ });
    expect(buttons.map((b) => [b.closest('.mw-perm-row')?.querySelector('.mw-perm-label')?.textContent, b.textContent])).toEqual([
      ['Microphone', 'Open Settings'],
    ]);
    await click('Open Settings');
    expect(bridge.calls('open_settings_pane')).toHaveLength(1);
    expect(bridge.calls('request_permission')).toEqual([]);
  });

  it.each(Object.keys(scenes))('on Linux, %s names no Mac, macOS, System Settings, Keychain, Dock or Mac key', async (scene) => {
    openAt('linux');
    readBefore = [];
    await scenes[scene]();
    const shown = [...readBefore, readable()].join('\n');
    expect(shown.length).toBeGreaterThan(20);
    expect(shown).not.toMatch(/\bMac\b|macOS|System Settings|Keychain|\bDock\b|Applications folder|[⌘⌥⌃]/);
  });
});
