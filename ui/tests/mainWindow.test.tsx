import { act, fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { MainWindowApp } from '../src/main/MainWindowApp';
import type { AppearanceViewProps } from '../src/pages/AppearanceView';
import { failWith, installStandInBridge, type StandInBridge, type StandInOptions } from '../src/standin/bridge';
import { defaultAppearance } from '../src/theme/appearance';
import type { Appearance } from '../src/types';

// The pages themselves are tested on their own; here they only expose the hooks the shell gives them.
vi.mock('../src/activity/ActivityView', () => ({
  ActivityView: ({ onOpenSettings }: { onOpenSettings: () => void }) => (
    <button onClick={onOpenSettings}>activity page</button>
  ),
}));
vi.mock('../src/pages/DictionaryView', () => ({ DictionaryView: () => <p>dictionary page</p> }));
vi.mock('../src/pages/AppearanceView', () => ({
  AppearanceView: ({ appearance, saveError, onChange }: AppearanceViewProps) => (
    <div>
      <p>appearance page: {appearance.dark_theme_id}</p>
      {saveError !== null && <p>save error: {saveError}</p>}
      {['velmar-dark', 'ostrel-dark', 'catppuccin-mocha'].map((id) => (
        <button key={id} onClick={() => onChange({ ...appearance, dark_theme_id: id })}>
          pick {id}
        </button>
      ))}
    </div>
  ),
}));
vi.mock('../src/settings/SettingsView', () => ({
  SettingsView: ({ onReplayOnboarding }: { onReplayOnboarding: () => void }) => (
    <button onClick={onReplayOnboarding}>replay first run</button>
  ),
}));
vi.mock('../src/onboarding/OnboardingFlow', () => ({
  OnboardingFlow: ({ onDone }: { onDone: (openSettings: boolean) => void }) => (
    <div>
      <p>first run</p>
      <button onClick={() => onDone(false)}>finish</button>
      <button onClick={() => onDone(true)}>finish into settings</button>
    </div>
  ),
}));

const settle = () => act(() => vi.advanceTimersByTimeAsync(0));
const advance = (ms: number) => act(() => vi.advanceTimersByTimeAsync(ms));
const click = async (name: string) => {
  fireEvent.click(screen.getByRole('button', { name }));
  await settle();
};

let bridge: StandInBridge;
async function mountMain(options: StandInOptions = { settings: { onboarding_completed: true } }) {
  bridge = installStandInBridge(window, options);
  const view = render(<MainWindowApp />);
  await settle();
  return view;
}
const nav = () => screen.getByRole('navigation');
const titleBar = () => document.querySelector('.mw-titlebar')!;

// The address the program opens the main window with; the Help section's address comes from it.
const supportEmail = 'help@example.test';
beforeEach(() => {
  vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'setInterval', 'clearInterval', 'Date'] });
  window.history.replaceState(null, '', `/index.html?window=main&support_email=${encodeURIComponent(supportEmail)}&web_domain=example.test`);
});
afterEach(() => {
  vi.useRealTimers();
  window.history.replaceState(null, '', '/');
});

describe('the first-run gate', () => {
  it('draws only the title bar until the settings are known, and that title bar drags', async () => {
    await mountMain({ commands: { get_settings: () => new Promise(() => {}) } });
    expect(screen.getByText('Ostrel Voice')).toHaveClass('mw-title');
    expect(screen.queryByRole('navigation')).toBeNull();
    expect(screen.queryByText('first run')).toBeNull();
    fireEvent.mouseDown(titleBar(), { button: 0, detail: 1 });
    fireEvent.mouseMove(titleBar(), { buttons: 1 });
    fireEvent.mouseMove(titleBar(), { buttons: 1 });
    await settle();
    expect(bridge.shellOps()).toEqual(['event:listen', 'event:listen', 'window:start_dragging']);
  });

  it.each<[string, StandInOptions, boolean]>([
    ['not completed', { settings: { onboarding_completed: false } }, false],
    ['completed', { settings: { onboarding_completed: true } }, true],
    ['unreadable', { commands: { get_settings: failWith('boom') } }, true],
  ])('with onboarding %s shows the %s window', async (_, options, working) => {
    await mountMain(options);
    expect(screen.queryByText('first run') === null).toBe(working);
    expect(screen.queryByRole('navigation') !== null).toBe(working);
  });

  it('finishing the first run opens the working window, into Settings when asked; replay goes back', async () => {
    await mountMain({ settings: { onboarding_completed: false } });
    // A click without movement drags nothing; the second press of a double click zooms.
    // Presses outside the bar, and other buttons, do neither.
    fireEvent.mouseDown(screen.getByText('first run'), { button: 0 });
    fireEvent.mouseMove(screen.getByText('first run'), { buttons: 1 });
    fireEvent.mouseDown(titleBar(), { button: 2, detail: 1 });
    fireEvent.mouseMove(titleBar(), { buttons: 2 });
    fireEvent.mouseDown(titleBar(), { button: 0, detail: 1 });
    fireEvent.mouseUp(titleBar(), { button: 0 });
    fireEvent.mouseMove(titleBar(), { buttons: 0 });
    fireEvent.mouseDown(titleBar(), { button: 0, detail: 2 });
    fireEvent.mouseMove(titleBar(), { buttons: 1 });
    await settle();
    expect(bridge.shellOps().filter((op) => op.startsWith('window:'))).toEqual(['window:toggle_maximize']);

    await click('finish into settings');
    expect(within(nav()).getByRole('button', { name: 'Settings' })).toHaveClass('mw-nav-item--active');
    await click('replay first run');
    expect(screen.getByText('first run')).toBeInTheDocument();
    await click('finish');
    expect(within(nav()).getByRole('button', { name: 'Settings' })).toHaveClass('mw-nav-item--active');
  });
});

describe('page switching', () => {
  it('starts on Activity and switches on the sidebar and its foot, one page mounted at a time', async () => {
    await mountMain();
    const items = within(nav()).getAllByRole('button');
    expect(items.map((b) => b.textContent)).toEqual(['Activity', 'Dictionary', 'Appearance', 'Settings', 'Help']);
    expect(items[0]).toHaveClass('mw-nav-item', 'mw-nav-item--active');
    expect(screen.getByText('activity page')).toBeInTheDocument();

    await click('Dictionary');
    expect(screen.getByText('dictionary page')).toBeInTheDocument();
    expect(screen.queryByText('activity page')).toBeNull();
    await click('Help');
    expect(screen.getByRole('button', { name: 'Help' })).toHaveClass('mw-foot-btn--active');
    expect(screen.getByText(supportEmail)).toBeInTheDocument();
    await click('Activity');
    await click('activity page');
    expect(within(nav()).getByRole('button', { name: 'Settings' })).toHaveClass('mw-nav-item--active');
  });

  it('follows "show-page" for the five page ids and ignores anything else, also during the first run', async () => {
    await mountMain({ settings: { onboarding_completed: false } });
    act(() => void bridge.emit('show-page', 'account'));
    act(() => void bridge.emit('show-page', 'history'));
    await click('finish');
    expect(screen.getByRole('button', { name: 'Help' })).toHaveClass('mw-foot-btn--active');

    await click('Dictionary');
    act(() => void bridge.emit('show-page', 'history'));
    expect(screen.getByText('dictionary page')).toBeInTheDocument();
    act(() => void bridge.emit('show-page', 'account'));
    expect(screen.getByText(supportEmail)).toBeInTheDocument();
  });

  it('shows the Settings sub-navigation only on the Settings page', async () => {
    await mountMain();
    expect(screen.queryByRole('group', { name: 'Settings sections' })).toBeNull();
    await click('Settings');
    const sub = screen.getByRole('group', { name: 'Settings sections' });
    const subItems = within(sub).getAllByRole('button');
    expect(subItems.map((b) => b.textContent)).toEqual([
      'Transcription',
      'Auto formatter',
      'Dictation',
      'Permissions',
      'General',
    ]);
    expect(subItems[0]).toHaveClass('mw-nav-subitem--active');
    expect(subItems[0]).toHaveAttribute('aria-current', 'true');
  });

  it('unsubscribes from "show-page" on unmount', async () => {
    const view = await mountMain();
    expect(bridge.listenerCount('show-page')).toBe(1);
    view.unmount();
    await settle();
    expect(bridge.listenerCount('show-page')).toBe(0);
  });
});

describe('the appearance save', () => {
  const pick = (id: string) => fireEvent.click(screen.getByRole('button', { name: `pick ${id}` }));
  const saved = () => bridge.calls('set_settings').map((a) => (a.settings as { appearance: Appearance }).appearance);

  it('applies each edit at once and saves the last of quick edits once, over the settings as they are then', async () => {
    await mountMain();
    await click('Appearance');
    pick('velmar-dark');
    expect(document.documentElement.getAttribute('data-theme')).toBe('velmar-dark');
    await advance(150);
    pick('ostrel-dark');
    await advance(150);
    pick('catppuccin-mocha');
    expect(document.documentElement.getAttribute('data-theme')).toBe('catppuccin-mocha');
    // Meanwhile the back end changed another setting; the save must keep it.
    bridge.settings = { ...bridge.settings, formatter_enabled: true };
    await advance(399);
    expect(saved()).toEqual([]);
    await advance(1);
    expect(saved()).toEqual([{ ...defaultAppearance, dark_theme_id: 'catppuccin-mocha' }]);
    expect(bridge.settings.formatter_enabled).toBe(true);
    expect(bridge.settings.onboarding_completed).toBe(true);
    expect(screen.getByText('appearance page: catppuccin-mocha')).toBeInTheDocument();
  });

  it('an "appearance-changed" for an older save leaves a newer edit that is not saved yet', async () => {
    await mountMain();
    await click('Appearance');
    pick('velmar-dark');
    await advance(400);
    expect(saved()).toHaveLength(1);
    pick('ostrel-dark');
    act(() => void bridge.emit('appearance-changed', { ...defaultAppearance, dark_theme_id: 'velmar-dark' }));
    await settle();
    expect(document.documentElement.getAttribute('data-theme')).toBe('ostrel-dark');
    expect(screen.getByText('appearance page: ostrel-dark')).toBeInTheDocument();
    await advance(400);
    expect(saved()[1]).toEqual({ ...defaultAppearance, dark_theme_id: 'ostrel-dark' });
    // Once saved, what the back end sends is taken again.
    act(() => void bridge.emit('appearance-changed', { ...defaultAppearance, dark_theme_id: 'catppuccin-mocha' }));
    await settle();
    expect(screen.getByText('appearance page: catppuccin-mocha')).toBeInTheDocument();
  });

  it('shows a failed save and clears it with the next successful one', async () => {
    await mountMain();
    await click('Appearance');
    bridge.answer('set_settings', failWith('settings.json: disk full'));
    pick('velmar-dark');
    await advance(400);
    expect(screen.getByText('save error: settings.json: disk full')).toBeInTheDocument();
    expect(document.documentElement.getAttribute('data-theme')).toBe('velmar-dark');
    bridge.answer('set_settings', null);
    pick('ostrel-dark');
    await advance(400);
    expect(screen.queryByText(/save error/)).toBeNull();
  });

  it('writes at once when the page unloads, without waiting for a fresh read', async () => {
    await mountMain();
    await click('Appearance');
    pick('ostrel-dark');
    await settle();
    const before = bridge.messages.length;
    window.dispatchEvent(new Event('pagehide'));
    // Posted synchronously: nothing after this point runs in an unloading page.
    const sent = bridge.messages.slice(before);
    expect(sent).toEqual([
      {
        kind: 'command',
        name: 'set_settings',
        args: { settings: { ...bridge.settings, appearance: { ...defaultAppearance, dark_theme_id: 'ostrel-dark' } } },
      },
    ]);
    await advance(1000);
    expect(bridge.calls('set_settings')).toHaveLength(1);
  });

  it('does not write a saved edit again on unload, over settings that may have changed since', async () => {
    await mountMain();
    await click('Appearance');
    pick('ostrel-dark');
    await advance(400);
    expect(bridge.calls('set_settings')).toHaveLength(1);
    bridge.settings = { ...bridge.settings, formatter_enabled: true };
    window.dispatchEvent(new Event('pagehide'));
    await settle();
    expect(bridge.calls('set_settings')).toHaveLength(1);
    expect(bridge.settings.formatter_enabled).toBe(true);

    // A save that failed leaves the edit unsaved: the unload tries again.
    bridge.answer('set_settings', failWith('disk full'));
    pick('velmar-dark');
    await advance(400);
    bridge.answer('set_settings', null);
    window.dispatchEvent(new Event('pagehide'));
    await settle();
    expect(saved()).toHaveLength(3);
    expect(saved()[2]).toEqual({ ...defaultAppearance, dark_theme_id: 'velmar-dark' });
  });

  it('flushes a pending edit when the window unmounts, and saves nothing without an edit', async () => {
    const view = await mountMain();
    window.dispatchEvent(new Event('pagehide'));
    await settle();
    expect(bridge.calls('set_settings')).toHaveLength(0);
    await click('Appearance');
    pick('velmar-dark');
    view.unmount();
    await settle();
    expect(saved()).toEqual([{ ...defaultAppearance, dark_theme_id: 'velmar-dark' }]);
    await advance(1000);
    expect(bridge.calls('set_settings')).toHaveLength(1);
  });
});

describe('HelpSection', () => {
  it('copies the address, reads "Copied" until 1600 ms after the last copy, and opens the destinations', async () => {
    await mountMain();
    await click('Help');
    expect(screen.getByText('Write to us about a problem or a question.')).toBeInTheDocument();
    expect(screen.getByText('How Ostrel Voice treats your data, and the terms of use, at example.test.')).toBeInTheDocument();

    await click('Copy');
    expect(bridge.calls('copy_text')).toEqual([{ text: supportEmail }]);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    await advance(1000);
    await click('Copied');
    await advance(1000);
    expect(screen.getByRole('button', { name: 'Copied' })).toBeInTheDocument();
    await advance(600);
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();

    bridge.answer('copy_text', failWith('the pasteboard rejected the write'));
    await click('Copy');
    expect(screen.getByRole('button', { name: 'Copy' })).toBeInTheDocument();

    bridge.answer('open_support', failWith('could not open the browser: gone'));
    await click('Email us');
    await click('Privacy');
    await click('Terms');
    expect(bridge.calls('open_support')).toEqual([{ which: 'email' }, { which: 'privacy' }, { which: 'terms' }]);
    expect(screen.queryByText(/could not open/)).toBeNull();
  });
});
