import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingsView } from '../../src/settings/SettingsView';
import { failWith, installStandInBridge, never, type StandInBridge, type StandInOptions } from '../../src/standin/bridge';
import type { Settings } from '../../src/types';
import { formatterModel, speechModels, updatePayload } from './fixtures';
import { advance, click, settle, type, useFakeClock } from './helpers';

let bridge: StandInBridge;
let keys: Record<string, boolean>;

async function mount(options: StandInOptions & { keys?: Record<string, boolean> } = {}) {
  keys = { openai: false, openrouter: false, groq: false, ...options.keys };
  bridge = installStandInBridge(window, {
    settings: { onboarding_completed: true, local_model: 'base-q5_1', ...options.settings },
    commands: {
      list_mic_devices: ['MacBook Microphone', 'USB Mic'],
      list_models: speechModels(),
      formatter_model: formatterModel(),
      has_api_key: ({ provider }: Record<string, unknown>) => keys[provider as string] ?? false,
      set_api_key: ({ provider, key }: Record<string, unknown>) => {
        keys[provider as string] = key !== '';
        return null;
      },
      get_update_status: updatePayload(),
      get_permissions: { accessibility: true, input_monitoring: true, microphone: true },
      copy_last_shortcut_registered: true,
      download_model: null,
      cancel_download: null,
      delete_model: null,
      start_rebind_capture: null,
      rebind_copy_last_shortcut: null,
      request_permission: null,
      open_settings_pane: null,
      check_for_update: () => new Promise(() => {}),
      ...options.commands,
    },
  });
  const onReplay = vi.fn();
  render(<SettingsView onReplayOnboarding={onReplay} />);
  await settle();
  return onReplay;
}
const saved = () => bridge.calls('set_settings').map((c) => c.settings as Settings);
const provider = (name: string) => within(screen.getByRole('group', { name: 'Provider' })).getByRole('button', { name: new RegExp(`^${name}`) });

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('editing and saving', () => {
  it('shows only its title until the settings arrive', async () => {
    await mount({ commands: { get_settings: () => new Promise(() => {}) } });
    expect(screen.getByText('Settings')).toBeInTheDocument();
    expect(document.querySelectorAll('[data-settings-section]')).toHaveLength(0);
  });

  it('marks its five sections in order', async () => {
    await mount();
    expect([...document.querySelectorAll('[data-settings-section]')].map((s) => s.getAttribute('data-settings-section'))).toEqual([
      'transcription', 'formatter', 'dictation', 'permissions', 'general',
    ]);
  });

  it('two edits within 400 ms make one save with both, keeping the appearance the back end has', async () => {
    await mount();
    await type('Language', 'de');
    await advance(300);
    fireEvent.click(screen.getByRole('checkbox', { name: /^Start at login/ }));
    await advance(399);
    expect(saved()).toHaveLength(0);
    bridge.settings = { ...bridge.settings, appearance: { ...bridge.settings.appearance, dark_theme_id: 'ostrel-dark' } };
    await advance(1);
    expect(saved()).toHaveLength(1);
    expect(saved()[0]).toMatchObject({ language_hint: 'de', launch_at_login: true });
    expect(saved()[0].appearance.dark_theme_id).toBe('ostrel-dark');
    await type('Language', '');
    await advance(400);
    expect(saved()[1].language_hint).toBeNull();
  });

  it('a failed save keeps the edit and shows the error; settings-changed then moves only the back end fields', async () => {
    await mount({ commands: { set_settings: failWith('settings.json: Read-only file system') } });
    await type('Language', 'fr');
    await advance(400);
    expect(screen.getByText("Couldn't save that. settings.json: Read-only file system")).toHaveClass('mw-hint--danger');
    expect(screen.getByLabelText('Language')).toHaveValue('fr');

    bridge.settings = { ...bridge.settings, local_model: 'parakeet-tdt-0.6b-v3', language_hint: 'xx', launch_at_login: true };
    bridge.emit('settings-changed', null);
    await settle();
    expect(screen.getByLabelText('Language')).toHaveValue('fr');
    expect(screen.getByRole('checkbox', { name: /^Start at login/ })).not.toBeChecked();
    expect(screen.getByRole('button', { name: /Parakeet v3/ })).toBeInTheDocument(); // the dropdown face

    bridge.answer('set_settings', (a: Record<string, unknown>) => ((bridge.settings = a.settings as Settings), null));
    await type('Language', 'fr-CA');
    await advance(400);
    expect(screen.getByText('changes apply immediately')).toBeInTheDocument();
    expect(bridge.settings).toMatchObject({ language_hint: 'fr-CA', local_model: 'parakeet-tdt-0.6b-v3' });
  });

  it('an edit made while a save is on its way stays pending: settings-changed then keeps it', async () => {
    let finish: (v: null) => void = () => {};
    await mount({ commands: { set_settings: () => new Promise((resolve) => (finish = resolve)) } });
    await type('Language', 'de');
    await advance(400);
    expect(saved()).toHaveLength(1);
    await type('Language', 'de-AT');
    finish(null);
    await settle();
    bridge.settings = { ...bridge.settings, local_model: 'parakeet-tdt-0.6b-v3' };
    bridge.emit('settings-changed', null);
    await settle();
    expect(screen.getByLabelText('Language')).toHaveValue('de-AT');
    await advance(400);
    expect(saved()[1]).toMatchObject({ language_hint: 'de-AT', local_model: 'parakeet-tdt-0.6b-v3' });
  });

  // A finished formatter download turns the formatter on, a deletion of its model turns it off:
  // the user's own choice, made through the back end, which the edit pending must not undo.
  it.each([true, false])('an edit pending keeps the formatter as the back end set it (%s)', async (on) => {
    await mount({ settings: { formatter_enabled: !on } });
    await type('Language', 'de');
    bridge.settings = { ...bridge.settings, formatter_enabled: on };
    bridge.emit('settings-changed', null);
    await settle();
    await advance(400);
    expect(saved().at(-1)).toMatchObject({ language_hint: 'de', formatter_enabled: on });
  });

  it('a formatter switch just flipped stays flipped when settings-changed comes for another field', async () => {
    await mount({ commands: { formatter_model: formatterModel({ state: 'downloaded' }) } });
    fireEvent.click(screen.getByRole('checkbox', { name: 'Auto formatter' }));
    await settle();
    bridge.settings = { ...bridge.settings, local_model: 'parakeet-tdt-0.6b-v3' };
    bridge.emit('settings-changed', null);
    await settle();
    await advance(400);
    expect(saved().at(-1)).toMatchObject({ formatter_enabled: true, local_model: 'parakeet-tdt-0.6b-v3' });
  });

  it('without an edit pending, settings-changed takes the settings as they are', async () => {
    await mount();
    bridge.settings = { ...bridge.settings, language_hint: 'ru' };
    bridge.emit('settings-changed', null);
    await settle();
    expect(screen.getByLabelText('Language')).toHaveValue('ru');
  });
});

describe('the engine', () => {
  it('viewing OpenAI without a key changes nothing; saving the key switches dictation to it', async () => {
    await mount();
    await click(/^OpenAI/);
    expect(screen.getByText('Save the key above to start using OpenAI.')).toBeInTheDocument();
    expect(screen.getByText('not set')).toBeInTheDocument();
    await advance(400);
    expect(saved()).toHaveLength(0);

    const field = screen.getByLabelText('OpenAI key');
    expect(field).toHaveAttribute('type', 'password');
    expect(field).toHaveAttribute('placeholder', 'sk-…');
    fireEvent.change(field, { target: { value: 'sk-test' } });
    await click('Save');
    expect(bridge.calls('set_api_key')).toEqual([{ provider: 'openai', key: 'sk-test' }]);
    expect(field).toHaveValue('');
    expect(screen.getByText('✓ stored in Keychain')).toHaveClass('mw-badge--ok');
    await advance(400);
    expect(saved().at(-1)!.active_provider).toBe('openai');
    expect(provider('OpenAI').querySelector('.mw-segment-pip')).not.toBeNull();
  });

  it('Enter in the key field saves the key, once and only with a key typed', async () => {
    await mount();
    await click(/^Groq/);
    const field = screen.getByLabelText('Groq key');
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(bridge.calls('set_api_key')).toEqual([]);
    fireEvent.change(field, { target: { value: 'gsk_typed' } });
    // Enter that ends an input method's composition is the composition's own.
    fireEvent.keyDown(field, { key: 'Enter', isComposing: true });
    await settle();
    expect(bridge.calls('set_api_key')).toEqual([]);
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(bridge.calls('set_api_key')).toEqual([{ provider: 'groq', key: 'gsk_typed' }]);
    expect(field).toHaveValue('');
    expect(screen.getByText('✓ stored in Keychain')).toBeInTheDocument();
  });

  it('a key the keyring refuses to store or clear says why, and the typed key stays to save again', async () => {
    const refusal = 'The name org.freedesktop.secrets was not provided by any .service files';
    await mount({ keys: { groq: true }, commands: { set_api_key: failWith(refusal) } });
    await click(/^OpenAI/);
    const field = screen.getByLabelText('OpenAI key');
    fireEvent.change(field, { target: { value: 'sk-test' } });
    await click('Save');
    expect(screen.getByText(`Couldn't save the key. ${refusal}`)).toBeInTheDocument();
    expect(field).toHaveValue('sk-test');
    expect(screen.getByText('not set')).toBeInTheDocument();

    await click(/^Groq/);
    await click('Clear Groq key');
    expect(screen.getByText(`Couldn't clear the key. ${refusal}`)).toBeInTheDocument();
    expect(screen.getByText('✓ stored in Keychain')).toBeInTheDocument();
  });

  it('a key pasted with blanks around it is saved without them; blanks alone are no key', async () => {
    await mount();
    await click(/^Groq/);
    const field = screen.getByLabelText('Groq key');
    fireEvent.change(field, { target: { value: '   ' } });
    expect(screen.getByRole('button', { name: 'Save' })).toBeDisabled();
    fireEvent.keyDown(field, { key: 'Enter' });
    await settle();
    expect(bridge.calls('set_api_key')).toEqual([]);
    fireEvent.change(field, { target: { value: ' gsk_pasted ' } });
    await click('Save');
    expect(bridge.calls('set_api_key')).toEqual([{ provider: 'groq', key: 'gsk_pasted' }]);
  });

  it('clearing the key of the active cloud provider hands dictation to Local', async () => {
    await mount({ settings: { active_provider: 'groq' }, keys: { groq: true } });
    expect(provider('Groq')).toHaveAttribute('aria-pressed', 'true');
    await click('Clear Groq key');
    expect(bridge.calls('set_api_key')).toEqual([{ provider: 'groq', key: '' }]);
    expect(screen.getByText('not set')).toBeInTheDocument();
    await advance(400);
    expect(saved().at(-1)!.active_provider).toBe('local');
    expect(provider('Groq')).toHaveAttribute('aria-pressed', 'true'); // the view stays
  });

  it('a stored cloud provider without a key falls back to Local once every lookup has answered', async () => {
    await mount({ settings: { active_provider: 'openrouter' } });
    await advance(400);
    expect(saved().at(-1)!.active_provider).toBe('local');
  });

  it('the cloud model field edits that provider model; a Parakeet model disables the language', async () => {
    await mount({ settings: { active_provider: 'openai' }, keys: { openai: true } });
    await type('OpenAI model', 'whisper-1');
    await advance(400);
    expect(saved().at(-1)!.openai_model).toBe('whisper-1');

    await mount({ settings: { local_model: 'parakeet-tdt-0.6b-v3' } });
    expect(screen.getAllByLabelText('Language').at(-1)).toBeDisabled();
    expect(screen.getByText('This engine detects the language automatically.')).toBeInTheDocument();
  });

  it('the language and model fields store what the engines take, and show the typing until they are left', async () => {
    await mount({ settings: { active_provider: 'openai', language_hint: 'fr' }, keys: { openai: true } });
    const cases: [label: string, typed: string, key: 'language_hint' | 'openai_model', stored: string | null][] = [
      ['Language', ' de ', 'language_hint', 'de'],
      ['Language', 'Auto', 'language_hint', null],
      ['Language', '   ', 'language_hint', null],
      ['OpenAI model', ' whisper-1 ', 'openai_model', 'whisper-1'],
    ];
    for (const [label, typed, key, stored] of cases) {
      const field = screen.getByLabelText(label) as HTMLInputElement;
      fireEvent.focus(field);
      await type(label, typed);
      await advance(400);
      expect(saved().at(-1)![key]).toBe(stored);
      expect(field.value).toBe(typed);
      fireEvent.blur(field);
      expect(field.value).toBe(stored ?? '');
    }
  });
});

describe('the dictation keys', () => {
  it('hotkey: Rebind… starts the capture; the captured key is saved; a failure shows its text', async () => {
    await mount();
    expect(screen.getByText('Right ⌥')).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('button', { name: 'Rebind…' })[0]);
    await settle();
    expect(bridge.calls('start_rebind_capture')).toHaveLength(1);
    expect(screen.getByText('press the new key now, Esc cancels')).toBeInTheDocument();
    expect(bridge.listenerCount('hotkey-captured')).toBe(1);
    bridge.emit('hotkey-captured', { keycode: 54 });
    await settle();
    expect(screen.getByText('Right ⌘')).toBeInTheDocument();
    expect(bridge.listenerCount('hotkey-captured')).toBe(0);
    await advance(400);
    expect(saved().at(-1)!.hotkey_keycode).toBe(54);

    bridge.answer('start_rebind_capture', failWith('hotkey listener not running, grant Input Monitoring and it starts on its own'));
    fireEvent.click(screen.getAllByRole('button', { name: 'Rebind…' })[0]);
    await settle();
    expect(screen.getByText('hotkey listener not running, grant Input Monitoring and it starts on its own')).toHaveClass('mw-hint--danger');
    expect(screen.getByText('Right ⌘')).toBeInTheDocument();
  });

  it('hotkey: a key the program refuses comes back with the reason, and nothing is saved', async () => {
    await mount();
    fireEvent.click(screen.getAllByRole('button', { name: 'Rebind…' })[0]);
    await settle();
    const reason = 'Print Screen is a shortcut of your desktop, so it would start that too. Choose another key.';
    bridge.emit('hotkey-capture-cancelled', { reason });
    await settle();
    expect(screen.getByText(reason)).toHaveClass('mw-hint--danger');
    expect(screen.getByText('Right ⌥')).toBeInTheDocument();
    await advance(400);
    expect(saved()).toHaveLength(0);
  });

  it('hotkey on Linux: the program names the key, and says when the layout makes it AltGr', async () => {
    window.history.replaceState(null, '', '/index.html?window=main&platform=linux');
    try {
      await mount({
        settings: { hotkey_keycode: 10 },
        commands: {
          describe_key: ({ keycode }: Record<string, unknown>) =>
            keycode === 10 ? { label: '<', altgr: false } : { label: 'Right Alt', altgr: true },
        },
      });
      expect(bridge.calls('describe_key')).toContainEqual({ keycode: 10 });
      expect(screen.getByText('<')).toBeInTheDocument();
      expect(screen.queryByText(/also your AltGr/)).toBeNull();
      fireEvent.click(screen.getAllByRole('button', { name: 'Rebind…' })[0]);
      await settle();
      bridge.emit('hotkey-captured', { keycode: 61 });
      await settle();
      expect(screen.getByText('Right Alt')).toBeInTheDocument();
      expect(
        screen.getByText('This key is also your AltGr: a press that types a character with it starts no dictation.'),
      ).toBeInTheDocument();
    } finally {
      window.history.replaceState(null, '', '/index.html');
    }
  });

  it('hotkey on Linux: a key the desktop took since it was chosen is named with the warning', async () => {
    window.history.replaceState(null, '', '/index.html?window=main&platform=linux');
    const warning = 'Print Screen is a shortcut of your desktop, so it would start that too. Choose another key.';
    try {
      await mount({
        settings: { hotkey_keycode: 105 },
        commands: { describe_key: { label: 'Print Screen', altgr: false, warning } },
      });
      expect(screen.getByText('Print Screen')).toBeInTheDocument();
      expect(screen.getByText(warning)).toHaveClass('mw-hint--danger');
    } finally {
      window.history.replaceState(null, '', '/index.html');
    }
  });

  it('hotkey: Escape in the back end cancels the capture and changes nothing', async () => {
    await mount();
    fireEvent.click(screen.getAllByRole('button', { name: 'Rebind…' })[0]);
    await settle();
    bridge.emit('hotkey-capture-cancelled', {});
    await settle();
    expect(screen.getByText('Right ⌥')).toBeInTheDocument();
    await advance(400);
    expect(saved()).toHaveLength(0);
  });

  it('copy-last: modifiers alone and Shift+A are ignored; ⌥⇧⌘C is sent; the answer updates the label', async () => {
    await mount({ commands: { copy_last_shortcut_registered: false } });
    expect(screen.getByText("Shortcut isn't active. Another app may hold it. Rebind to fix.")).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('button', { name: 'Rebind…' })[1]);
    await settle();
    expect(screen.getByText('press the new shortcut, Esc cancels')).toBeInTheDocument();
    fireEvent.keyDown(window, { code: 'ShiftLeft', key: 'Shift', shiftKey: true });
    fireEvent.keyDown(window, { code: 'KeyA', key: 'A', shiftKey: true });
    await settle();
    expect(bridge.calls('rebind_copy_last_shortcut')).toEqual([]);
    const press = new KeyboardEvent('keydown', { code: 'KeyC', key: 'ç', altKey: true, shiftKey: true, metaKey: true, bubbles: true, cancelable: true });
    window.dispatchEvent(press);
    await settle();
    expect(press.defaultPrevented).toBe(true);
    expect(bridge.calls('rebind_copy_last_shortcut')).toEqual([{ chord: 'alt+shift+cmd+KeyC' }]);
    expect(screen.getByText('⌥⇧⌘C')).toBeInTheDocument();
    expect(screen.queryByText(/Shortcut isn't active/)).toBeNull();
    await advance(400);
    expect(saved()).toHaveLength(0); // the back end stored it already
  });

  it('copy-last: a refused chord shows the error; Escape ends the capture without sending', async () => {
    await mount({ commands: { rebind_copy_last_shortcut: failWith('unusable shortcut: ctrl+F5') } });
    fireEvent.click(screen.getAllByRole('button', { name: 'Rebind…' })[1]);
    await settle();
    fireEvent.keyDown(window, { code: 'F5', key: 'F5', ctrlKey: true });
    await settle();
    expect(screen.getByText('unusable shortcut: ctrl+F5')).toBeInTheDocument();
    expect(screen.getByText('⌥⇧⌘C')).toBeInTheDocument();
    fireEvent.click(screen.getAllByRole('button', { name: 'Rebind…' })[1]);
    fireEvent.keyDown(window, { code: 'Escape', key: 'Escape' });
    await settle();
    expect(bridge.calls('rebind_copy_last_shortcut')).toHaveLength(1);
    expect(screen.queryByText('press the new shortcut, Esc cancels')).toBeNull();
  });

  it('a stored microphone that is not connected is listed after the connected ones, marked', async () => {
    await mount({ settings: { mic_device: 'AirPods' } });
    const select = screen.getByLabelText('Microphone') as HTMLSelectElement;
    expect([...select.options].map((o) => [o.value, o.text])).toEqual([
      ['', 'System default'],
      ['MacBook Microphone', 'MacBook Microphone'],
      ['USB Mic', 'USB Mic'],
      ['AirPods', 'AirPods (not connected)'],
    ]);
    expect(select.value).toBe('AirPods');
    fireEvent.change(select, { target: { value: '' } });
    await advance(400);
    expect(saved().at(-1)!.mic_device).toBeNull();
  });
});

describe('the microphone', () => {
  const options = () => [...(screen.getByLabelText('Microphone') as HTMLSelectElement).options].map((o) => o.text);

  it('follows microphones that come and go while its window has the focus, and asks nothing without it', async () => {
    const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    try {
      await mount();
      expect(options()).toEqual(['System default', 'MacBook Microphone', 'USB Mic']);
      bridge.answer('list_mic_devices', ['MacBook Microphone', 'USB Mic', 'USB Headset Mono']);
      await advance(2000);
      expect(options()).toEqual(['System default', 'MacBook Microphone', 'USB Mic', 'USB Headset Mono']);

      focused.mockReturnValue(false);
      const asked = bridge.calls('list_mic_devices').length;
      bridge.answer('list_mic_devices', ['USB Headset Mono']);
      await advance(10000);
      expect(bridge.calls('list_mic_devices')).toHaveLength(asked);
      fireEvent.focus(window);
      await settle();
      expect(options()).toEqual(['System default', 'USB Headset Mono']);
    } finally {
      focused.mockRestore();
    }
  });

  it('marks a stored microphone as not connected only while the list, once answered, lacks it', async () => {
    const focused = vi.spyOn(document, 'hasFocus').mockReturnValue(true);
    try {
      await mount({ settings: { mic_device: 'USB Headset Mono' }, commands: { list_mic_devices: never } });
      expect(options()).toEqual(['System default', 'USB Headset Mono']);
      bridge.answer('list_mic_devices', ['MacBook Microphone']);
      await advance(2000);
      expect(options()).toEqual(['System default', 'MacBook Microphone', 'USB Headset Mono (not connected)']);
      bridge.answer('list_mic_devices', ['MacBook Microphone', 'USB Headset Mono']);
      await advance(2000);
      expect(options()).toEqual(['System default', 'MacBook Microphone', 'USB Headset Mono']);
      expect((screen.getByLabelText('Microphone') as HTMLSelectElement).value).toBe('USB Headset Mono');
    } finally {
      focused.mockRestore();
    }
  });

  it.each([
    ['linux', 'pulse', ['System default', 'MacBook Microphone', 'USB Mic'], ''],
    ['linux', 'default', ['System default', 'MacBook Microphone', 'USB Mic'], ''],
    ['linux', '', ['System default', 'MacBook Microphone', 'USB Mic'], ''],
    ['macos', 'pulse', ['System default', 'MacBook Microphone', 'USB Mic', 'pulse (not connected)'], 'pulse'],
  ])('on %s a stored "%s" is shown as it means', async (platform, stored, shown, value) => {
    window.history.replaceState(null, '', `/index.html?window=main&platform=${platform}`);
    try {
      await mount({ settings: { mic_device: stored } });
      expect(options()).toEqual(shown);
      expect((screen.getByLabelText('Microphone') as HTMLSelectElement).value).toBe(value);
    } finally {
      window.history.replaceState(null, '', '/');
    }
  });

  it('the Microphone row follows the permission watcher while the window keeps the focus', async () => {
    await mount();
    const section = document.querySelector('[data-settings-section="permissions"]') as HTMLElement;
    const row = () => within(section).getByText('Microphone').closest('.mw-dl-row') as HTMLElement;
    expect(within(row()).getByText('granted')).toBeInTheDocument();
    bridge.emit('permissions-changed', { accessibility: true, input_monitoring: true, microphone: false });
    await settle();
    expect(within(row()).getByText('not granted')).toBeInTheDocument();
  });
});

describe('permissions and updates', () => {
  it("Grant turns into Open Settings 3 s after it was pressed, unless the permission arrived", async () => {
    await mount({ commands: { get_permissions: { accessibility: false, input_monitoring: false, microphone: null } } });
    const section = document.querySelector('[data-settings-section="permissions"]') as HTMLElement;
    const row = (label: string) => within(section).getByText(label).closest('.mw-dl-row') as HTMLElement;
    expect(within(row('Microphone')).getByText('not asked yet')).toBeInTheDocument();
    expect(within(row('Input Monitoring')).getByText('Without it the hotkey only works while Ostrel Voice is frontmost.')).toBeInTheDocument();
    fireEvent.click(within(row('Accessibility')).getByRole('button', { name: 'Grant' }));
    fireEvent.click(within(row('Input Monitoring')).getByRole('button', { name: 'Grant' }));
    await settle();
    expect(bridge.calls('request_permission')).toEqual([{ which: 'accessibility' }, { which: 'input_monitoring' }]);
    await advance(2999);
    expect(within(row('Accessibility')).getByRole('button', { name: 'Grant' })).toBeInTheDocument();
    bridge.answer('get_permissions', { accessibility: false, input_monitoring: true, microphone: null });
    fireEvent.focus(window);
    await settle();
    await advance(1);
    fireEvent.click(within(row('Accessibility')).getByRole('button', { name: 'Open Settings' }));
    await settle();
    expect(bridge.calls('open_settings_pane')).toEqual([
      { url: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Accessibility' },
    ]);
    expect(within(row('Input Monitoring')).getByText('granted')).toBeInTheDocument();
    expect(within(row('Input Monitoring')).queryByRole('button')).toBeNull();
  });

  it('Check now shows Checking… at once; a ready update offers Restart now with its notes', async () => {
    await mount();
    expect(screen.getByText('Version 1.0.3. This is the newest one.')).toBeInTheDocument();
    await click('Check now');
    expect(screen.getByRole('button', { name: 'Checking…' })).toBeDisabled();
    expect(bridge.calls('check_for_update')).toHaveLength(1);
    bridge.emit('update-status', updatePayload({ state: 'ready', version: '1.1.0', notes: 'Faster.' }));
    await settle();
    expect(screen.getByText('Faster.')).toBeInTheDocument();
    await click('Restart now');
    expect(bridge.calls('restart_for_update')).toHaveLength(1);
  });

  it('Show again reopens the first-run flow', async () => {
    const onReplay = await mount();
    await click('Show again');
    expect(onReplay).toHaveBeenCalledTimes(1);
  });
});
