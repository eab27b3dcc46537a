import { act, fireEvent, render, screen, waitFor, within } from '@testing-library/react';
import type { Root } from 'react-dom/client';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { boot } from '../src/boot';
import { resetKept, seedKept, useKept } from '../src/kept';
import type { DictEntry } from '../src/pages/DictionaryView';
import { installStandInBridge, type StandInBridge } from '../src/standin/bridge';
import type { Settings } from '../src/types';
import { firstRunActions, formatterModel, keyCommands, speechModels, updatePayload } from './pages/fixtures';

// The main window's page loaded anew (its engine ended while the window was hidden, or crashed)
// opens as the user left it, from what the shell kept for it; the shell's side is the stand-in's.

const entries: DictEntry[] = [
  { id: 'dict-1', original: 'post gress', replacement: 'Postgres', category: 'product' },
  { id: 'dict-2', original: 'jason', replacement: 'JSON', category: 'acronym' },
];

let bridge: StandInBridge;
let root: Root | undefined;
let keys: Record<string, boolean>;

function install(settings: Partial<Settings>, kept: string | null) {
  bridge = installStandInBridge(window, {
    settings: { local_model: 'base-q5_1', ...settings },
    commands: {
      get_dictionary: entries,
      get_history: [],
      list_mic_devices: ['USB Mic'],
      list_models: speechModels(),
      formatter_model: formatterModel(),
      ...keyCommands(keys),
      get_update_status: updatePayload(),
      get_permissions: { accessibility: true, input_monitoring: true, microphone: true },
      copy_last_shortcut_registered: true,
      describe_key: { label: 'Right Alt', altgr: false },
      ...firstRunActions,
    },
  });
  bridge.keptState = kept;
}

async function load(settings: Partial<Settings>, kept: string | null = null) {
  install(settings, kept);
  await act(async () => {
    root = await boot();
  });
}

/** What the shell holds once the page has handed over a picture with `text` in it. */
async function keptWith(text: string): Promise<string> {
  await waitFor(() => expect(bridge.keptState ?? '').toContain(text), { timeout: 3000 });
  return bridge.keptState!;
}

/** The engine ended and the page loaded anew in the same window: React's state is gone, the shell's picture not. */
async function reload(settings: Partial<Settings>, kept: string) {
  act(() => root?.unmount());
  resetKept();
  document.body.innerHTML = '<div id="root"></div>';
  await load(settings, kept);
}

const typeInto = (el: Element, value: string) => fireEvent.change(el, { target: { value } });
const nav = (name: string) => fireEvent.click(within(screen.getByRole('navigation')).getByRole('button', { name }));
const addRow = () => document.querySelector('.mw-dict-add') as HTMLElement;

beforeEach(() => {
  keys = { openai: false, openrouter: false, groq: false };
  document.body.innerHTML = '<div id="root"></div>';
  window.history.replaceState(null, '', '/index.html?window=main');
});
afterEach(() => {
  act(() => root?.unmount());
  root = undefined;
  window.history.replaceState(null, '', '/');
});

describe('a page loaded anew', () => {
  it('opens the Dictionary with its add row, the row being edited and the search as they were typed', async () => {
    await load({ onboarding_completed: true });
    nav('Dictionary');
    await screen.findByText('Postgres', { exact: false });
    typeInto(within(addRow()).getByLabelText('Misheard text'), 'ostrel voyce');
    typeInto(within(addRow()).getByLabelText('Replacement'), 'Ostrel Voice');
    fireEvent.change(within(addRow()).getByLabelText('Category'), { target: { value: 'name' } });
    const jason = screen.getByText('jason', { exact: false }).closest('.mw-dict-row') as HTMLElement;
    fireEvent.click(within(jason).getByRole('button', { name: 'Edit' }));
    const editor = document.querySelector('.mw-list .mw-dict-row input')!.closest('.mw-dict-row') as HTMLElement;
    typeInto(within(editor).getByLabelText('Replacement'), 'JSON!');
    typeInto(screen.getByLabelText('Search'), 'j');
    const kept = await keptWith('JSON!');
    // Rows not edited add nothing to it.
    expect(kept).not.toContain('dict-1');

    await reload({ onboarding_completed: true }, kept);
    await screen.findByDisplayValue('JSON!');
    expect(screen.getByRole('button', { name: /Dictionary/ })).toHaveAttribute('aria-current', 'page');
    expect(within(addRow()).getByLabelText('Misheard text')).toHaveValue('ostrel voyce');
    expect(within(addRow()).getByLabelText('Replacement')).toHaveValue('Ostrel Voice');
    expect(within(addRow()).getByLabelText('Category')).toHaveValue('name');
    expect(screen.getByLabelText('Search')).toHaveValue('j');
    const rows = document.querySelectorAll('.mw-list .mw-dict-row');
    expect(rows).toHaveLength(1);
    expect(within(rows[0] as HTMLElement).getByLabelText('Misheard text')).toHaveValue('jason');
    // Leaving the page drops what it held, as it does without a reload.
    nav('Activity');
    nav('Dictionary');
    await screen.findByText('Postgres', { exact: false });
    expect(within(addRow()).getByLabelText('Misheard text')).toHaveValue('');
  });

  it('opens Settings on the provider viewed, with the API key typed and not saved, which stays out of storage', async () => {
    await load({ onboarding_completed: true });
    nav('Settings');
    const providers = await screen.findByRole('group', { name: 'Provider' });
    fireEvent.click(within(providers).getByRole('button', { name: /^OpenAI/ }));
    typeInto(await screen.findByLabelText('OpenAI key'), 'sk-not-saved-yet');
    const kept = await keptWith('sk-not-saved-yet');
    expect(JSON.stringify({ ...localStorage })).not.toContain('sk-not-saved-yet');
    expect(JSON.stringify({ ...sessionStorage })).not.toContain('sk-not-saved-yet');
    expect(document.cookie).not.toContain('sk-not-saved-yet');

    await reload({ onboarding_completed: true }, kept);
    expect(await screen.findByLabelText('OpenAI key')).toHaveValue('sk-not-saved-yet');
    expect(bridge.calls('set_api_key')).toEqual([]);
  });

  it('opens the first run on the step it was on, with the practice text, also when replayed from Settings', async () => {
    await load({ onboarding_completed: false });
    fireEvent.click(await screen.findByRole('button', { name: 'Continue' }));
    await screen.findByText('Step 2 of 2');
    typeInto(document.querySelector('textarea.ob-practice')!, 'half a sentence');
    let kept = await keptWith('half a sentence');
    await reload({ onboarding_completed: false }, kept);
    expect(await screen.findByText('Step 2 of 2')).toBeInTheDocument();
    expect(document.querySelector('textarea.ob-practice')).toHaveValue('half a sentence');

    // Replayed over completed settings: the settings alone would open the working window.
    act(() => root?.unmount());
    resetKept();
    document.body.innerHTML = '<div id="root"></div>';
    await load({ onboarding_completed: true });
    nav('Settings');
    fireEvent.click(await screen.findByRole('button', { name: 'Show again' }));
    await screen.findByText('Step 1 of 2');
    kept = await keptWith('"main.onboardingCompleted":false');
    await reload({ onboarding_completed: true }, kept);
    expect(await screen.findByText('Step 1 of 2')).toBeInTheDocument();
  });

  it('mounts without a picture when the shell does not answer in time', async () => {
    install({ onboarding_completed: true }, null);
    bridge.answer('get_settings', () => bridge.settings);
    window.webkit!.messageHandlers!.ostrel!.postMessage = (text: string) =>
      JSON.parse(text).kind === 'kept' ? new Promise(() => {}) : bridge.receive(text);
    await act(async () => {
      root = await boot();
    });
    expect(await screen.findByRole('navigation')).toBeInTheDocument();
  });
});

describe('useKept', () => {
  function Field({ name, initial }: { name: string; initial: unknown }) {
    const [value] = useKept(name, initial);
    return <output>{JSON.stringify(value)}</output>;
  }

  it.each([
    ['a value of the same kind', '{"values":{"k":"typed"},"scroll":{}}', '', '"typed"'],
    ['a value of another kind', '{"values":{"k":3},"scroll":{}}', '', '""'],
    ['a null where a flag was', '{"values":{"k":null},"scroll":{}}', false, 'false'],
    ['text that is no picture', '{"values":', 'start', '"start"'],
    ['no picture', null, 'start', '"start"'],
  ])('takes %s from the picture, or starts as usual', (_, picture, initial, shown) => {
    installStandInBridge(window);
    seedKept(picture);
    render(<Field name="k" initial={initial} />);
    expect(screen.getByRole('status')).toHaveTextContent(shown);
  });
});
