import { fireEvent, render, screen, within } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { DictionaryView, type DictEntry } from '../../src/pages/DictionaryView';
import { failWith, installStandInBridge, type StandInBridge } from '../../src/standin/bridge';
import { click, settle, type, useFakeClock } from './helpers';

const entries: DictEntry[] = [
  { id: 'dict-1', original: 'post gress', replacement: 'Postgres', category: 'product' },
  { id: 'dict-2', original: 'approach', replacement: 'a Proach', category: 'term' },
  { id: 'dict-3', original: 'kube', replacement: 'Kubernetes', category: 'code' },
  { id: 'dict-4', original: 'odd', replacement: 'Odd', category: 'legacy' },
];

let bridge: StandInBridge;
let stored: DictEntry[];

async function mount(commands: Record<string, unknown> = {}) {
  stored = entries.map((e) => ({ ...e }));
  bridge = installStandInBridge(window, {
    commands: {
      get_dictionary: () => stored,
      upsert_dictionary_entry: ({ entry }: Record<string, unknown>) => {
        const e = entry as DictEntry;
        if (e.id === '') stored = [...stored, { ...e, id: `dict-${stored.length + 100}` }];
        else stored = stored.map((x) => (x.id === e.id ? e : x));
        return stored;
      },
      delete_dictionary_entry: ({ id }: Record<string, unknown>) => (stored = stored.filter((x) => x.id !== id)),
      ...commands,
    },
  });
  render(<DictionaryView />);
  await settle();
}
const rows = () => document.querySelectorAll('.mw-list .mw-list-row');
const addRow = () => document.querySelector('.mw-dict-add') as HTMLElement;

beforeEach(useFakeClock);
afterEach(() => vi.useRealTimers());

describe('the dictionary page', () => {
  it('lists the entries in the back end order; an unknown category shows in its badge and in the editor', async () => {
    await mount();
    expect([...rows()].map((r) => r.textContent)).toEqual([
      'post gress → Postgresproduct',
      'approach → a Proachterm',
      'kube → Kubernetescode',
      'odd → Oddlegacy',
    ]);
    fireEvent.click(within(rows()[3] as HTMLElement).getByRole('button', { name: 'Edit' }));
    const select = within(rows()[3] as HTMLElement).getByRole('combobox') as HTMLSelectElement;
    expect(select.value).toBe('legacy');
    expect([...select.options].map((o) => o.value)).toEqual(['product', 'code', 'term', 'acronym', 'name', 'legacy']);
  });

  it('adds a trimmed entry with the chosen category and clears the texts, keeping the category', async () => {
    await mount();
    const add = within(addRow()).getByRole('button', { name: 'Add' });
    expect(add).toBeDisabled();
    await type('Misheard text', '  jason  ');
    expect(add).toBeDisabled(); // one side is still empty
    fireEvent.change(within(addRow()).getByLabelText('Replacement'), { target: { value: '   ' } });
    expect(add).toBeDisabled();
    fireEvent.change(within(addRow()).getByLabelText('Replacement'), { target: { value: ' JSON ' } });
    fireEvent.change(within(addRow()).getByRole('combobox'), { target: { value: 'acronym' } });
    fireEvent.keyDown(within(addRow()).getByLabelText('Replacement'), { key: 'Enter' });
    await settle();
    expect(bridge.calls('upsert_dictionary_entry')).toEqual([]); // Enter does not add
    fireEvent.click(add);
    await settle();
    expect(bridge.calls('upsert_dictionary_entry')).toEqual([
      { entry: { id: '', original: 'jason', replacement: 'JSON', category: 'acronym' } },
    ]);
    expect(rows()).toHaveLength(5);
    expect(within(addRow()).getByLabelText('Misheard text')).toHaveValue('');
    expect(within(addRow()).getByLabelText('Replacement')).toHaveValue('');
    expect(within(addRow()).getByRole('combobox')).toHaveValue('acronym');
  });

  it('a failed add keeps what was typed and the list as it was', async () => {
    await mount({ upsert_dictionary_entry: failWith('disk full') });
    fireEvent.change(within(addRow()).getByLabelText('Misheard text'), { target: { value: 'a' } });
    fireEvent.change(within(addRow()).getByLabelText('Replacement'), { target: { value: 'b' } });
    fireEvent.click(within(addRow()).getByRole('button', { name: 'Add' }));
    await settle();
    expect(within(addRow()).getByLabelText('Misheard text')).toHaveValue('a');
    expect(within(addRow()).getByLabelText('Replacement')).toHaveValue('b');
    expect(rows()).toHaveLength(4);
    expect(within(addRow()).getByRole('button', { name: 'Add' })).toBeEnabled(); // to try again
  });

  it('a double click on Add stores the entry once: the second click comes before the answer', async () => {
    let answer: () => void = () => {};
    await mount();
    bridge.answer('upsert_dictionary_entry', ({ entry }: Record<string, unknown>) => {
      stored = [...stored, { ...(entry as DictEntry), id: `dict-${stored.length + 100}` }];
      return new Promise((resolve) => (answer = () => resolve(stored)));
    });
    await type('Misheard text', 'jason');
    fireEvent.change(within(addRow()).getByLabelText('Replacement'), { target: { value: 'JSON' } });
    const add = within(addRow()).getByRole('button', { name: 'Add' });
    fireEvent.click(add);
    fireEvent.click(add);
    await settle();
    expect(add).toBeDisabled();
    answer();
    await settle();
    expect(bridge.calls('upsert_dictionary_entry')).toHaveLength(1);
    expect(rows()).toHaveLength(5);
  });

  it('a failed load shows its message, and a later add replaces it with the list', async () => {
    await mount({ get_dictionary: failWith('unreadable') });
    expect(screen.getByText("Couldn't read your dictionary.")).toBeInTheDocument();
    fireEvent.change(within(addRow()).getByLabelText('Misheard text'), { target: { value: 'a' } });
    fireEvent.change(within(addRow()).getByLabelText('Replacement'), { target: { value: 'b' } });
    await click('Add');
    expect(screen.queryByText("Couldn't read your dictionary.")).toBeNull();
    expect(rows()).toHaveLength(5);
  });

  it.each([
    ['PRO', ['post gress', 'approach']],
    ['   ', ['post gress', 'approach', 'kube', 'odd']],
    ['KUBERNETES', ['kube']],
    ['zzz', []],
  ])('the search %j shows %j', async (q, originals) => {
    await mount();
    await type('Search', q);
    expect([...document.querySelectorAll('.mw-dict-pair')].map((p) => p.textContent!.split(' → ')[0])).toEqual(originals);
    if (originals.length === 0) expect(screen.getByText('Nothing matches.')).toBeInTheDocument();
  });

  it("a double click acts once: the second click, on the button that took the first one's place, does nothing", async () => {
    await mount();
    const rowButton = (i: number, name: string) => within(rows()[i] as HTMLElement).getByRole('button', { name });
    // The bin: the next entry's bin comes under the pointer once the first entry is gone.
    fireEvent.click(rowButton(0, 'Delete'), { detail: 1 });
    await settle();
    fireEvent.click(rowButton(0, 'Delete'), { detail: 2 });
    await settle();
    expect(bridge.calls('delete_dictionary_entry')).toEqual([{ id: 'dict-1' }]);
    expect(rows()).toHaveLength(3);
    // The pencil: the editor's Cancel comes under it.
    fireEvent.click(rowButton(0, 'Edit'), { detail: 1 });
    fireEvent.click(rowButton(0, 'Cancel'), { detail: 2 });
    expect(within(rows()[0] as HTMLElement).getByLabelText('Misheard text')).toBeInTheDocument();
    // A key's click (count 0) and a single click still act.
    fireEvent.click(rowButton(0, 'Cancel'), { detail: 0 });
    fireEvent.click(rowButton(0, 'Delete'), { detail: 1 });
    await settle();
    expect(bridge.calls('delete_dictionary_entry')).toEqual([{ id: 'dict-1' }, { id: 'dict-2' }]);
  });

  it('deleting the last entry shows the empty-list message; a failed delete changes nothing', async () => {
    await mount();
    await type('Search', 'kube');
    stored = [stored[2]];
    await click('Delete');
    expect(bridge.calls('delete_dictionary_entry')).toEqual([{ id: 'dict-3' }]);
    expect(screen.getByText('No entries yet. Say a word Ostrel Voice misheard, then teach it here.')).toBeInTheDocument();

    await mount({ delete_dictionary_entry: failWith('locked') });
    fireEvent.click(within(rows()[0] as HTMLElement).getByRole('button', { name: 'Delete' }));
    await settle();
    expect(document.querySelectorAll('.mw-list-row').length).toBeGreaterThanOrEqual(4);
  });

  it('edits in place: a blank side keeps editing and sends nothing; Save sends the trimmed entry; Cancel drops edits', async () => {
    await mount();
    const row = () => rows()[1] as HTMLElement;
    fireEvent.click(within(row()).getByRole('button', { name: 'Edit' }));
    fireEvent.change(within(row()).getByLabelText('Replacement'), { target: { value: '  ' } });
    fireEvent.click(within(row()).getByRole('button', { name: 'Save' }));
    await settle();
    expect(bridge.calls('upsert_dictionary_entry')).toEqual([]);
    expect(within(row()).getByRole('button', { name: 'Save' })).toBeInTheDocument();

    fireEvent.change(within(row()).getByLabelText('Replacement'), { target: { value: ' Aproach ' } });
    fireEvent.change(within(row()).getByRole('combobox'), { target: { value: 'name' } });
    fireEvent.click(within(row()).getByRole('button', { name: 'Save' }));
    await settle();
    expect(bridge.calls('upsert_dictionary_entry')).toEqual([
      { entry: { id: 'dict-2', original: 'approach', replacement: 'Aproach', category: 'name' } },
    ]);
    expect(row().textContent).toBe('approach → Aproachname');

    fireEvent.click(within(row()).getByRole('button', { name: 'Edit' }));
    fireEvent.change(within(row()).getByLabelText('Misheard text'), { target: { value: 'changed' } });
    fireEvent.click(within(row()).getByRole('button', { name: 'Cancel' }));
    fireEvent.click(within(row()).getByRole('button', { name: 'Edit' }));
    expect(within(row()).getByLabelText('Misheard text')).toHaveValue('approach');
  });

  it('the pencil puts the focus in the misheard text; leaving the editor gives it back to the pencil', async () => {
    await mount();
    const row = () => rows()[1] as HTMLElement;
    const edit = within(row()).getByRole('button', { name: 'Edit' });
    edit.focus();
    fireEvent.click(edit);
    expect(within(row()).getByLabelText('Misheard text')).toHaveFocus();
    fireEvent.click(within(row()).getByRole('button', { name: 'Cancel' }));
    expect(within(row()).getByRole('button', { name: 'Edit' })).toHaveFocus();
    fireEvent.click(within(row()).getByRole('button', { name: 'Edit' }));
    within(row()).getByRole('button', { name: 'Save' }).focus();
    fireEvent.click(within(row()).getByRole('button', { name: 'Save' }));
    await settle();
    expect(within(row()).getByRole('button', { name: 'Edit' })).toHaveFocus();
  });

  it('a failed save keeps the row in editing with what was typed; Cancel then shows the entry as it was', async () => {
    await mount({ upsert_dictionary_entry: failWith('disk full') });
    const row = () => rows()[0] as HTMLElement;
    fireEvent.click(within(row()).getByRole('button', { name: 'Edit' }));
    fireEvent.change(within(row()).getByLabelText('Replacement'), { target: { value: 'PG' } });
    fireEvent.click(within(row()).getByRole('button', { name: 'Save' }));
    await settle();
    expect(within(row()).getByLabelText('Replacement')).toHaveValue('PG');
    fireEvent.click(within(row()).getByRole('button', { name: 'Cancel' }));
    expect(row().textContent).toBe('post gress → Postgresproduct');
  });
});
