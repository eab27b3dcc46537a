import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { OnboardingFlow } from '../../src/onboarding/OnboardingFlow';
import { failWith, installStandInBridge, type StandInBridge, type StandInOptions } from '../../src/standin/bridge';
import type { Settings } from '../../src/types';
import { firstRunActions, keyCommands, speechModels } from './fixtures';
import { click, settle, type, useFakeClock } from './helpers';

let bridge: StandInBridge;
let keys: Record<string, boolean>;

async function mount(options: StandInOptions & { keys?: Record<string, boolean> } = {}) {
  keys = { openai: false, openrouter: false, groq: false, ...options.keys };
  bridge = installStandInBridge(window, {
    settings: { local_model: 'base-q5_1', ...options.settings },
    commands: {
      get_permissions: { accessibility: true, input_monitoring: true, microphone: true },
      ...keyCommands(keys),
      list_models: speechModels(),
      ...firstRunActions,
      ...options.commands,
    },
  });
  const onDone = vi.fn();
  render(<OnboardingFlow onDone={onDone} />);
  await settle();
  return onDone;
}
const readout = () => document.querySelector('.ob-readout')!.textContent;
const continueButton = () => screen.getByRole('button', { name: /^(Continue|Saving…)$/ });
const hint = () => document.querySelector('.ob-actions .mw-hint')!.textContent;
const modelRow = (name: RegExp) => screen.getByText(name).closest('.ob-model-row') as HTMLElement;

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('step 1', () => {
  it('opens with the stored downloaded model as your model, the readout live and Continue open', async () => {
    await mount();
    expect(screen.getByText('Step 1 of 2')).toBeInTheDocument();
    expect(within(modelRow(/^Fast: Base$/)).getByText('your model')).toBeInTheDocument();
    expect(readout()).toBe('Dictation will use Local: Fast (Base)Whisper, 99 languages, follows your Language setting');
    expect(document.querySelector('.ob-readout-value')).toHaveClass('ob-live');
    expect(continueButton()).toBeEnabled();
    expect(hint()).toBe('Ready. Next, try it once.');
  });

  it('a stored model that is not downloaded is not taken; picking a downloaded one stores it', async () => {
    await mount({ settings: { local_model: 'small-q5_1' } });
    expect(readout()).toBe('Dictation will use nothing yet, pick a model above');
    expect(continueButton()).toBeDisabled();
    expect(screen.getByText("Click a model to use it for dictation. One you don't have yet is downloaded first.")).toBeInTheDocument();
    fireEvent.click(modelRow(/^Parakeet v3$/));
    await settle();
    expect(bridge.calls('choose_model')).toEqual([{ id: 'parakeet-tdt-0.6b-v3' }]);
    expect(within(modelRow(/^Parakeet v3$/)).getByText('your model')).toBeInTheDocument();
  });

  it('a refused choice is dropped again', async () => {
    await mount({ settings: { local_model: 'small-q5_1' }, commands: { choose_model: failWith('unknown model') } });
    fireEvent.click(modelRow(/^Parakeet v3$/));
    await settle();
    expect(continueButton()).toBeDisabled();
  });

  it('a model picked while another downloads keeps being the choice when the first one lands', async () => {
    await mount({ settings: { local_model: 'small-q5_1' } });
    fireEvent.click(modelRow(/^Best: Large v3 Turbo$/));
    await settle();
    expect(bridge.calls('download_model')).toEqual([{ id: 'large-v3-turbo-q5_0', activateOnComplete: true }]);
    expect(readout()).toBe('Dictation will use Local: Best (Large v3 Turbo), downloading now (17%)');
    expect(hint()).toBe('Downloading. Continue unlocks when it lands.');
    expect(modelRow(/^Balanced: Small$/)).toBeDisabled(); // blocked by the running download

    fireEvent.click(modelRow(/^Fast: Base$/));
    await settle();
    expect(screen.getByText('Downloading. It lands as a ✓, since you picked another model meanwhile.')).toBeInTheDocument();
    bridge.answer('list_models', speechModels({ 'large-v3-turbo-q5_0': { state: 'downloaded' } }));
    bridge.emit('model-download-done', { id: 'large-v3-turbo-q5_0', ok: true, error: null });
    await settle();
    expect(within(modelRow(/^Fast: Base$/)).getByText('your model')).toBeInTheDocument();
    expect(within(modelRow(/^Best: Large v3 Turbo$/)).getByText('use it ›')).toBeInTheDocument();
  });

  it('the pending model becomes the choice when it lands; a cancel shows it interrupted with Resume', async () => {
    await mount({ settings: { local_model: 'small-q5_1' } });
    fireEvent.click(modelRow(/^Balanced: Small$/));
    await settle();
    bridge.emit('model-download-progress', { id: 'small-q5_1', received: 95042743, total: 190085487 });
    await settle();
    expect(within(modelRow(/^Balanced: Small$/)).getByText('50% of 190 MB')).toBeInTheDocument();
    await click('Cancel');
    bridge.emit('model-download-done', { id: 'small-q5_1', ok: false, error: null });
    await settle();
    expect(within(modelRow(/^Balanced: Small$/)).getByText('Interrupted at 50%. Kept, and resumes where it stopped.')).toBeInTheDocument();
    await click('Resume');
    expect(bridge.calls('download_model')).toHaveLength(2);
    bridge.answer('list_models', speechModels({ 'small-q5_1': { state: 'downloaded' } }));
    bridge.emit('model-download-done', { id: 'small-q5_1', ok: true, error: null });
    await settle();
    expect(within(modelRow(/^Balanced: Small$/)).getByText('your model')).toBeInTheDocument();
    expect(continueButton()).toBeEnabled();
  });

  it('a download that fails before a byte arrives keeps its name, says why, claims nothing kept, and the hints follow', async () => {
    await mount({ settings: { local_model: 'small-q5_1' } });
    fireEvent.click(modelRow(/^Balanced: Small$/));
    await settle();
    bridge.emit('model-download-done', {
      id: 'small-q5_1',
      ok: false,
      error: 'download failed: Could not resolve host: models.example.test',
    });
    await settle();
    const row = modelRow(/^Balanced: Small$/);
    expect(within(row).getByText('Balanced: Small')).toBeInTheDocument();
    expect(within(row).getByText('Interrupted before any of it arrived.')).toBeInTheDocument();
    expect(within(row).getByText('Could not resolve host: models.example.test')).toBeInTheDocument();
    expect(row.querySelector('[title="Could not resolve host: models.example.test"]')).not.toBeNull();
    expect(within(row).queryByText(/Kept/)).toBeNull();
    expect(within(row).getByRole('button', { name: 'Resume' })).toBeInTheDocument();
    expect(screen.queryByText(/^Downloading\./)).toBeNull();
    expect(hint()).toBe('The download stopped. Resume it, or pick another model.');
    expect(screen.getByText('The download stopped. Resume it, and it becomes your model the moment it lands.')).toBeInTheDocument();

    await click('Resume');
    expect(hint()).toBe('Downloading. Continue unlocks when it lands.');
  });

  it('a cloud provider without a key keeps Continue shut until its key is saved', async () => {
    await mount();
    await click(/^Groq$/);
    expect(readout()).toBe('Dictation will use Groq, it still needs a key');
    expect(hint()).toBe('Save your Groq key to continue.');
    expect(continueButton()).toBeDisabled();
    fireEvent.change(screen.getByLabelText('Groq key'), { target: { value: 'gsk_x' } });
    await click('Save');
    expect(readout()).toBe('Dictation will use Groq: whisper-large-v3-turboyour key, stored in the Keychain');
    await type('Groq model', 'distil-whisper');
    await click('Continue');
    expect((bridge.calls('set_settings')[0].settings as Settings)).toMatchObject({ active_provider: 'groq', groq_model: 'distil-whisper' });
    expect(screen.getByText('Try it once')).toBeInTheDocument();
  });

  it('stored OpenAI with a key, then Local: Continue stores Local before step 2', async () => {
    await mount({ settings: { active_provider: 'openai' }, keys: { openai: true } });
    expect(screen.getByRole('button', { name: 'OpenAI' })).toHaveAttribute('aria-pressed', 'true');
    expect(readout()).toBe('Dictation will use OpenAI: gpt-transcribeyour key, stored in the Keychain');
    await click('Local');
    await click('Continue');
    expect(bridge.calls('choose_model')).toEqual([{ id: 'base-q5_1' }]);
    expect(screen.getByText('Step 2 of 2')).toBeInTheDocument();
  });

  it('a failed write stays on step 1 with the error', async () => {
    await mount({ commands: { choose_model: failWith('settings.json: No space left on device') } });
    await click('Continue');
    expect(screen.getByText("Couldn't save that. settings.json: No space left on device. Try again.")).toHaveClass('mw-hint--danger');
    expect(screen.getByText('Step 1 of 2')).toBeInTheDocument();
  });
});

describe('step 2, the trial dictation', () => {
  const check = (label: RegExp) => screen.getByText(label).closest('.ob-check')!.textContent;
  const remedy = () => document.querySelector('.ob-remedy')?.textContent ?? null;

  it('follows a dictation live, from the key to the words, with a remedy for the first failing check', async () => {
    const onDone = await mount({
      settings: { hotkey_keycode: 54 },
      commands: { get_permissions: { accessibility: true, input_monitoring: true, microphone: null } },
    });
    bridge.emit('audio-level', { rms: 0.004 }); // too quiet to count, even before step 2
    await click('Continue');
    expect(screen.getByText(/^Hold Right ⌘, say a sentence/)).toBeInTheDocument();
    expect(check(/key is seen/)).toBe('The Right ⌘ key is seennothing yet');
    expect(check(/voice is heard/)).toBe('Your voice is heardwaiting');
    expect(remedy()).toBe('Hold the key and speak. Nothing has come through yet.');

    bridge.emit('state-changed', { state: 'recording' });
    await settle();
    expect(check(/key is seen/)).toBe('The Right ⌘ key is seenyes');
    expect(remedy()).toBe('Microphone access is off, so nothing can be heard.Open Settings');
    await click('Open Settings');
    expect(bridge.calls('open_settings_pane')).toEqual([
      { url: 'x-apple.systempreferences:com.apple.preference.security?Privacy_Microphone' },
    ]);

    bridge.emit('audio-level', { rms: 0.02 });
    bridge.emit('state-changed', { state: 'transcribing' });
    await settle();
    expect(remedy()).toBe("Heard you. The words are on your clipboard if they didn't land.");
    bridge.emit('state-changed', { state: 'done', words: 1 });
    await settle();
    expect(check(/Words land/)).toBe('Words land in the box1 word');
    expect(remedy()).toBeNull();

    fireEvent.change(screen.getByLabelText('Practice field'), { target: { value: 'hello' } });
    await click('Back');
    await click('Continue');
    expect(screen.getByLabelText('Practice field')).toHaveValue('hello');
    expect(check(/Words land/)).toBe('Words land in the box1 word');

    fireEvent.click(screen.getByRole('checkbox', { name: /^Start Ostrel Voice when I log in/ }));
    await settle();
    expect(bridge.settings.launch_at_login).toBe(true);
    await click('Start using Ostrel Voice');
    expect(bridge.settings).toMatchObject({ onboarding_completed: true, launch_at_login: true });
    expect(onDone).toHaveBeenCalledWith(false);
  });

  it('on Linux names the key as the program does, and says when it is also the AltGr', async () => {
    window.history.replaceState(null, '', '/index.html?window=main&platform=linux');
    try {
      await mount({ commands: { describe_key: { label: 'Right Alt', altgr: true } } });
      await click('Continue');
      expect(check(/key is seen/)).toBe('The Right Alt key is seennothing yet');
      const altGr = 'This key is also your AltGr: a press that types a character with it starts no dictation.';
      expect(screen.getByText(altGr)).toBeInTheDocument();

      // The layout changes while the step is shown: the hint follows it, both ways.
      bridge.answer('describe_key', { label: 'Right Alt', altgr: false });
      bridge.emit('keyboard-layout-changed', {});
      await settle();
      expect(screen.queryByText(altGr)).not.toBeInTheDocument();
      bridge.answer('describe_key', { label: 'Right Alt', altgr: true });
      bridge.emit('keyboard-layout-changed', {});
      await settle();
      expect(screen.getByText(altGr)).toBeInTheDocument();
    } finally {
      window.history.replaceState(null, '', '/index.html');
    }
  });

  it('finishing with an unwritable settings file still leaves the flow', async () => {
    const onDone = await mount({ commands: { set_settings: failWith('settings.json: Permission denied') } });
    await click('Continue');
    await click('Start using Ostrel Voice');
    expect(onDone).toHaveBeenCalledWith(false);
  });
});
