import { render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { OnboardingFlow } from '../../src/onboarding/OnboardingFlow';
import { SettingsView } from '../../src/settings/SettingsView';
import { failWith, installStandInBridge, type StandInBridge } from '../../src/standin/bridge';
import { firstRunActions, formatterModel, keyCommands, speechModels, updatePayload } from './fixtures';
import { click, settle, useFakeClock } from './helpers';

// A desktop without the pane refuses to open it with a text; the control that asked shows that text.

let bridge: StandInBridge;
const refusal = 'this desktop has no settings pane for the microphone';

/** The row, or the remedy, that holds the button. */
const owner = () => screen.getByRole('button', { name: 'Open Settings' }).closest('.mw-dl-row, .ob-remedy') as HTMLElement;

/** Each place that opens a pane, and how to reach it. */
const places: [string, () => Promise<void>][] = [
  [
    'the Settings permission row',
    async () => {
      render(<SettingsView onReplayOnboarding={() => {}} />);
      await settle();
    },
  ],
  [
    'the first-run permission row',
    async () => {
      render(<OnboardingFlow onDone={() => {}} />);
      await settle();
    },
  ],
  [
    'the first-run remedy',
    async () => {
      render(<OnboardingFlow onDone={() => {}} />);
      await settle();
      await click('Continue');
      bridge.emit('state-changed', { state: 'recording' });
      await settle();
    },
  ],
];

beforeEach(() => {
  useFakeClock();
  window.history.replaceState(null, '', '/index.html?window=main&platform=linux');
  bridge = installStandInBridge(window, {
    settings: { local_model: 'base-q5_1' },
    commands: {
      get_permissions: { accessibility: false, input_monitoring: false, microphone: false },
      ...keyCommands({ openai: false, openrouter: false, groq: false }),
      list_models: speechModels(),
      formatter_model: formatterModel(),
      list_mic_devices: ['USB Mic'],
      get_update_status: updatePayload(),
      copy_last_shortcut_registered: true,
      ...firstRunActions,
      open_settings_pane: failWith(refusal),
    },
  });
});
afterEach(() => window.history.replaceState(null, '', '/'));

describe('a refused settings pane', () => {
  it.each(places)('%s shows the refusal by its button until an open succeeds', async (_, reach) => {
    await reach();
    await click('Open Settings');
    expect(bridge.calls('open_settings_pane')).toHaveLength(1);
    expect(within(owner()).getByText(refusal)).toHaveClass('mw-hint--danger');
    expect(screen.getAllByText(refusal)).toHaveLength(1);

    bridge.answer('open_settings_pane', null);
    await click('Open Settings');
    expect(bridge.calls('open_settings_pane')).toHaveLength(2);
    expect(screen.queryByText(refusal)).toBeNull();
  });
});
