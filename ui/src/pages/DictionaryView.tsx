import { useEffect, useMemo, useRef, useState } from 'react';
import { PageStyle } from './PageStyle';
import { ipc } from '../ipc';
import { useKept } from '../kept';
import { ChevronIcon, PencilIcon, TrashIcon } from '../controls/icons';
import { SearchField } from './SearchField';
import { singleClick } from '../controls/singleClick';

export interface DictEntry {
  id: string;
  original: string;
  replacement: string;
  category: string;
}

export const dictionaryCategories = ['product', 'code', 'term', 'acronym', 'name'] as const;

export function filterDictionary(entries: DictEntry[], search: string): DictEntry[] {
  const q = search.trim().toLowerCase();
  if (q === '') return entries;
  return entries.filter(
    (e) =>
      e.original.toLowerCase().includes(q) ||
      e.replacement.toLowerCase().includes(q) ||
      e.category.toLowerCase().includes(q),
  );
}

export function CategorySelect({ value, onChange }: { value: string; onChange: (v: string) => void }) {
  return (
    <span className="mw-select-wrap">
      <select className="mw-select" aria-label="Category" value={value} onChange={(e) => onChange(e.target.value)}>
        {dictionaryCategories.map((c) => (
          <option key={c} value={c}>
            {c}
          </option>
        ))}
        {/* A category from elsewhere stays on show, so the select never claims another one. */}
        {!(dictionaryCategories as readonly string[]).includes(value) && <option value={value}>{value}</option>}
      </select>
      <ChevronIcon size={13} />
    </span>
  );
}

interface RowProps {
  entry: DictEntry;
  /** Completes when the save has been tried, with whether it was stored. */
  onSave: (entry: DictEntry) => Promise<boolean>;
  onDelete: (id: string) => void;
}

export function DictionaryRow({ entry, onSave, onDelete }: RowProps) {
  const [editing, setEditing] = useKept(`dictionary.row.${entry.id}.editing`, false);
  const [original, setOriginal] = useKept(`dictionary.row.${entry.id}.original`, '');
  const [replacement, setReplacement] = useKept(`dictionary.row.${entry.id}.replacement`, '');
  const [category, setCategory] = useKept(`dictionary.row.${entry.id}.category`, '');
  const row = useRef<HTMLDivElement>(null);
  const firstField = useRef<HTMLInputElement>(null);
  const editButton = useRef<HTMLButtonElement>(null);
  // Whether leaving the editor hands the focus back to the row's Edit button (it was in the editor).
  const refocus = useRef(false);

  // The editor takes the focus it was opened for; closed, the focus goes back where it came from, rather
  // than to the page's start with the editor's fields gone.
  useEffect(() => {
    if (editing) firstField.current?.focus();
    else if (refocus.current) editButton.current?.focus();
    refocus.current = false;
  }, [editing]);

  const leaveEditing = () => {
    refocus.current = row.current?.contains(document.activeElement) ?? false;
    setEditing(false);
  };

  const startEditing = () => {
    setOriginal(entry.original);
    setReplacement(entry.replacement);
    setCategory(entry.category);
    setEditing(true);
  };

  const save = async () => {
    const o = original.trim();
    const r = replacement.trim();
    if (o === '' || r === '') return;
    // A save that failed keeps the row in editing, so that nothing typed is lost.
    if (await onSave({ id: entry.id, original: o, replacement: r, category })) leaveEditing();
  };

  if (editing) {
    return (
      <div className="mw-list-row mw-dict-row" ref={row}>
        <input
          ref={firstField}
          className="mw-input"
          aria-label="Misheard text"
          value={original}
          onChange={(e) => setOriginal(e.target.value)}
        />
        <span className="mw-hint">→</span>
        <input
          className="mw-input"
          aria-label="Replacement"
          value={replacement}
          onChange={(e) => setReplacement(e.target.value)}
        />
        <CategorySelect value={category} onChange={setCategory} />
        <span className="mw-dict-actions mw-dict-actions--edit">
          <button type="button" className="mw-btn mw-btn--accent" onClick={singleClick(save)}>
            Save
          </button>
          <button type="button" className="mw-btn" onClick={singleClick(leaveEditing)}>
            Cancel
          </button>
        </span>
      </div>
    );
  }

  return (
    <div className="mw-list-row mw-dict-row">
      {/* Each side apart for the bidirectional order: two right-to-left texts with the arrow between
          them would read as one, the replacement first, with the arrow pointing back at the original. */}
      <span className="mw-mono mw-dict-pair">
        <bdi>{entry.original}</bdi> <span className="mw-hint">→</span> <bdi>{entry.replacement}</bdi>
      </span>
      <span className="mw-badge">{entry.category}</span>
      <span className="mw-dict-actions">
        <button type="button" className="mw-btn mw-btn--icon" aria-label="Edit" ref={editButton} onClick={singleClick(startEditing)}>
          <PencilIcon size={13} />
        </button>
        <button type="button" className="mw-btn mw-btn--icon mw-btn--danger" aria-label="Delete" onClick={singleClick(() => onDelete(entry.id))}>
          <TrashIcon size={13} />
        </button>
      </span>
    </div>
  );
}

type Loaded = { kind: 'loading' } | { kind: 'failed' } | { kind: 'loaded'; entries: DictEntry[] };

export function DictionaryView() {
  const [list, setList] = useState<Loaded>({ kind: 'loading' });
  const [search, setSearch] = useKept('dictionary.search', '');
  const [newOriginal, setNewOriginal] = useKept('dictionary.add.original', '');
  const [newReplacement, setNewReplacement] = useKept('dictionary.add.replacement', '');
  const [newCategory, setNewCategory] = useKept<string>('dictionary.add.category', 'product');

  useEffect(() => {
    let gone = false;
    ipc.invoke<DictEntry[]>('get_dictionary').then(
      (entries) => !gone && setList({ kind: 'loaded', entries }),
      () => !gone && setList({ kind: 'failed' }),
    );
    return () => {
      gone = true;
    };
  }, []);

  // One add at a time: the inputs are cleared only once the back end has answered, so a second click
  // meanwhile (a double click) would store the same entry twice.
  const adding = useRef(false);
  const [addRunning, setAddRunning] = useState(false);
  const canAdd = newOriginal.trim() !== '' && newReplacement.trim() !== '' && !addRunning;

  const add = async () => {
    if (!canAdd || adding.current) return;
    adding.current = true;
    setAddRunning(true);
    try {
      const entries = await ipc.invoke<DictEntry[]>('upsert_dictionary_entry', {
        entry: { id: '', original: newOriginal.trim(), replacement: newReplacement.trim(), category: newCategory },
      });
      setList({ kind: 'loaded', entries });
      setNewOriginal('');
      setNewReplacement('');
    } catch {
      // the inputs keep what was typed
    } finally {
      adding.current = false;
      setAddRunning(false);
    }
  };

  const save = async (entry: DictEntry) => {
    try {
      setList({ kind: 'loaded', entries: await ipc.invoke<DictEntry[]>('upsert_dictionary_entry', { entry }) });
      return true;
    } catch {
      return false;
    }
  };

  const remove = async (id: string) => {
    try {
      setList({ kind: 'loaded', entries: await ipc.invoke<DictEntry[]>('delete_dictionary_entry', { id }) });
    } catch {
      // nothing changes
    }
  };

  const shown = useMemo(() => (list.kind === 'loaded' ? filterDictionary(list.entries, search) : []), [list, search]);

  let body: React.ReactNode = null;
  if (list.kind === 'failed') body = <div className="mw-empty">Couldn't read your dictionary.</div>;
  else if (list.kind === 'loaded' && list.entries.length === 0)
    body = <div className="mw-empty">No entries yet. Say a word Ostrel Voice misheard, then teach it here.</div>;
  else if (list.kind === 'loaded' && shown.length === 0) body = <div className="mw-empty">Nothing matches.</div>;
  else if (list.kind === 'loaded')
    body = (
      <div className="mw-list">
        {shown.map((e) => (
          <DictionaryRow key={e.id} entry={e} onSave={save} onDelete={remove} />
        ))}
      </div>
    );

  return (
    <>
      <PageStyle />
      <div className="mw-view-head">
        <h1 className="mw-view-title">Dictionary</h1>
      </div>
      <div className="mw-row mw-dict-add">
        <input
          className="mw-input"
          placeholder="mishears this…"
          aria-label="Misheard text"
          value={newOriginal}
          onChange={(e) => setNewOriginal(e.target.value)}
        />
        <span className="mw-hint">→</span>
        <input
          className="mw-input"
          placeholder="…types this"
          aria-label="Replacement"
          value={newReplacement}
          onChange={(e) => setNewReplacement(e.target.value)}
        />
        <CategorySelect value={newCategory} onChange={setNewCategory} />
        <button type="button" className="mw-btn mw-btn--accent" disabled={!canAdd} onClick={add}>
          Add
        </button>
      </div>
      <SearchField value={search} onChange={setSearch} placeholder="Search…" label="Search" />
      {body}
    </>
  );
}
