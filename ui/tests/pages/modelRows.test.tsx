import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SettingsView } from '../../src/settings/SettingsView';
import { failWith, installStandInBridge, type StandInBridge, type StandInOptions } from '../../src/standin/bridge';
import type { Settings } from '../../src/types';
import { formatterModel, speechModels, updatePayload } from './fixtures';
import { advance, click, settle, useFakeClock } from './helpers';

let bridge: StandInBridge;

async function mount(options: StandInOptions = {}) {
  bridge = installStandInBridge(window, {
    settings: { onboarding_completed: true, local_model: 'base-q5_1', ...options.settings },
    commands: {
      list_mic_devices: [],
      list_models: speechModels(),
      formatter_model: formatterModel(),
      has_api_key: false,
      get_update_status: updatePayload(),
      get_permissions: { accessibility: true, input_monitoring: true, microphone: true },
      copy_last_shortcut_registered: true,
      download_model: null,
      cancel_download: null,
      delete_model: null,
      ...options.commands,
    },
  });
  render(<SettingsView onReplayOnboarding={() => {}} />);
  await settle();
}
const openMenu = async () => {
  fireEvent.click(screen.getByRole('button', { name: /Fast: Base|Choose a model…|Parakeet v3/ }));
  await settle();
  return screen.getByRole('listbox', { name: 'Local models' });
};
const option = (menu: HTMLElement, name: RegExp) => within(menu).getByRole('option', { name });
const saved = () => bridge.calls('set_settings').map((c) => c.settings as Settings);
const progressText = () => document.querySelector('.mw-dl-progress')?.textContent;

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('the local model dropdown', () => {
  it('shows … and is disabled until the models arrive, then the chosen model', async () => {
    await mount({ commands: { list_models: () => new Promise(() => {}) } });
    expect(screen.getByRole('button', { name: '…' })).toBeDisabled();
    await mount({ settings: { local_model: 'small-q5_1' } });
    expect(screen.getAllByRole('button', { name: 'Choose a model…' }).at(-1)).toBeEnabled();
  });

  it('lists models by engine; a downloaded pick is saved, Delete removes without choosing', async () => {
    await mount();
    const menu = await openMenu();
    expect([...menu.querySelectorAll('.mw-model-dd-engine')].map((e) => e.textContent)).toEqual(['Whisper', 'Parakeet']);
    expect(option(menu, /Best: Large v3 Turbo/).textContent).toContain('large-v3-turbo-q5_0, 574 MB');
    expect(option(menu, /Best: Large v3 Turbo/).textContent).toContain('574 MB download');
    const del = within(option(menu, /Parakeet v3/)).getByRole('button', { name: 'Delete' });
    // Enter on the focused button is the button's (its click follows): the row is not chosen.
    expect(fireEvent.keyDown(del, { key: 'Enter' })).toBe(true);
    await settle();
    expect(screen.getByRole('listbox')).toBeInTheDocument();
    fireEvent.click(del);
    await settle();
    expect(bridge.calls('delete_model')).toEqual([{ id: 'parakeet-tdt-0.6b-v3' }]);
    expect(bridge.calls('list_models')).toHaveLength(2);
    fireEvent.click(option(screen.getByRole('listbox'), /Parakeet v3/));
    await settle();
    expect(screen.queryByRole('listbox')).toBeNull();
    await advance(400);
    expect(saved().map((s) => s.local_model)).toEqual(['parakeet-tdt-0.6b-v3']);
  });

  it('Escape and a press outside close the menu', async () => {
    await mount();
    await openMenu();
    fireEvent.keyDown(document, { key: 'Escape' });
    await settle();
    expect(screen.queryByRole('listbox')).toBeNull();
    await openMenu();
    fireEvent.mouseDown(document.body);
    await settle();
    expect(screen.queryByRole('listbox')).toBeNull();
  });
});

describe('following the one download', () => {
  it("a double click on Cancel or Resume acts once: the second click lands on the other, which took the first one's place", async () => {
    await mount();
    fireEvent.click(option(await openMenu(), /Best: Large v3 Turbo/));
    await settle();
    const button = (name: string) => within(document.querySelector('.mw-dl-progress') as HTMLElement).getByRole('button', { name });
    fireEvent.click(button('Cancel'), { detail: 1 });
    bridge.emit('model-download-done', { id: 'large-v3-turbo-q5_0', ok: false, error: null });
    await settle();
    fireEvent.click(button('Resume'), { detail: 2 });
    await settle();
    expect(bridge.calls('download_model')).toHaveLength(1); // the pick's own
    fireEvent.click(button('Resume'), { detail: 1 });
    await settle();
    fireEvent.click(button('Cancel'), { detail: 2 });
    await settle();
    expect(bridge.calls('download_model')).toHaveLength(2);
    expect(bridge.calls('cancel_download')).toHaveLength(1);
  });

  it('picking an undownloaded model downloads it from what is on disk, and follows the events of that model only', async () => {
    await mount();
    fireEvent.click(option(await openMenu(), /Best: Large v3 Turbo/));
    await settle();
    expect(bridge.calls('download_model')).toEqual([{ id: 'large-v3-turbo-q5_0', activateOnComplete: true }]);
    expect(progressText()).toBe('17% of 574 MBCancel');
    expect(screen.getByRole('progressbar')).toHaveAttribute('aria-valuenow', '17');

    bridge.emit('model-download-progress', { id: 'small-q5_1', received: 1, total: 2 });
    bridge.emit('model-download-progress', { id: 'large-v3-turbo-q5_0', received: 287020597, total: 574041195 });
    await settle();
    expect(progressText()).toBe('50% of 574 MBCancel');

    // While it runs, every other undownloaded model is blocked.
    const menu = await openMenu();
    expect(option(menu, /Balanced: Small/)).toHaveAttribute('aria-disabled', 'true');
    fireEvent.click(option(menu, /Balanced: Small/));
    await settle();
    expect(bridge.calls('download_model')).toHaveLength(1);
    fireEvent.keyDown(document, { key: 'Escape' });

    await click('Cancel');
    expect(bridge.calls('cancel_download')).toHaveLength(1);
    expect(progressText()).toBe('50% of 574 MBCancel'); // nothing changes until the done event
    bridge.emit('model-download-done', { id: 'large-v3-turbo-q5_0', ok: false, error: null });
    await settle();
    expect(progressText()).toBe('Interrupted at 50%. Kept, and resumes where it stopped.Resume');
    await click('Resume');
    expect(bridge.calls('download_model')).toHaveLength(2);
    expect(progressText()).toBe('50% of 574 MBCancel');

    bridge.answer('list_models', speechModels({ 'large-v3-turbo-q5_0': { state: 'downloaded' } }));
    bridge.emit('model-download-done', { id: 'large-v3-turbo-q5_0', ok: true, error: null });
    await settle();
    expect(progressText()).toBeUndefined();
    expect(bridge.calls('list_models')).toHaveLength(2);
    expect(bridge.calls('formatter_model')).toHaveLength(2);
  });

  it('a refused download shows the back end text as its error, ready to resume', async () => {
    await mount({ commands: { download_model: failWith('another download is running') } });
    fireEvent.click(option(await openMenu(), /Balanced: Small/));
    await settle();
    expect(progressText()).toBe('Interrupted before any of it arrived.another download is runningResume');
    const menu = await openMenu();
    expect(within(option(menu, /Balanced: Small/)).getByRole('button', { name: 'Resume' })).toBeInTheDocument();
    expect(option(menu, /Best/)).toHaveAttribute('aria-disabled', 'false'); // a failed download blocks nothing
  });

  it('a download already running when the page opens is followed; a zero total reads 100 %', async () => {
    await mount({
      commands: { list_models: speechModels({ 'small-q5_1': { state: 'downloading', received_bytes: 5, size_bytes: 0 } }) },
    });
    expect(progressText()).toBe('100% of 0 MBCancel');
    expect(document.querySelector('.mw-dl-progress')!.closest('.mw-dl-row')!.querySelector('.mw-dl-label')!.textContent).toBe(
      'Balanced: Small',
    );
  });
});

describe('the auto formatter rows', () => {
  const register = () => screen.getByRole('group', { name: 'Register' });

  it('absent: a download button with the size; its download blocks the speech models', async () => {
    await mount();
    expect(register()).toHaveClass('mw-segmented--disabled');
    await click('Download 496 MB');
    expect(bridge.calls('download_model')).toEqual([{ id: 's1-mini', activateOnComplete: true }]);
    bridge.emit('model-download-progress', { id: 's1-mini', received: 247821231, total: 495642462 });
    await settle();
    const section = document.querySelector('[data-settings-section="formatter"]') as HTMLElement;
    expect(within(section).getByText('50% of 496 MB')).toBeInTheDocument();
    const menu = await openMenu();
    expect(option(menu, /Balanced: Small/)).toHaveAttribute('aria-disabled', 'true');
  });

  it('ready: the switch turns it on, the register follows, and delete reloads the formatter model', async () => {
    await mount({ commands: { formatter_model: formatterModel({ state: 'downloaded' }) } });
    expect(screen.getByRole('button', { name: 'Delete the auto formatter model' })).toHaveAttribute(
      'title',
      'Delete the model (496 MB on disk)',
    );
    const toggle = screen.getByRole('checkbox', { name: 'Auto formatter' });
    fireEvent.click(toggle);
    await settle();
    expect(register()).not.toHaveClass('mw-segmented--disabled');
    fireEvent.click(within(register()).getByRole('button', { name: 'Formal' }));
    await advance(400);
    expect(saved().at(-1)).toMatchObject({ formatter_enabled: true, formatter_style: 'formal' });
    expect(within(register()).getByRole('button', { name: 'Formal' })).toHaveAttribute('aria-pressed', 'true');
    await click('Delete the auto formatter model');
    expect(bridge.calls('delete_model')).toEqual([{ id: 's1-mini' }]);
    expect(bridge.calls('formatter_model')).toHaveLength(2);
  });

  it('a double click on the bin deletes the model and downloads nothing: the second click lands on Download', async () => {
    let state = 'downloaded';
    await mount({
      commands: {
        formatter_model: () => formatterModel({ state }),
        delete_model: () => ((state = 'not_downloaded'), null),
      },
    });
    fireEvent.click(screen.getByRole('button', { name: 'Delete the auto formatter model' }), { detail: 1 });
    await settle();
    fireEvent.click(screen.getByRole('button', { name: 'Download 496 MB' }), { detail: 2 });
    await settle();
    expect(bridge.calls('delete_model')).toEqual([{ id: 's1-mini' }]);
    expect(bridge.calls('download_model')).toEqual([]);
    fireEvent.click(screen.getByRole('button', { name: 'Download 496 MB' }), { detail: 1 });
    await settle();
    expect(bridge.calls('download_model')).toEqual([{ id: 's1-mini', activateOnComplete: true }]);
  });
});
