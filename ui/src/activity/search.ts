// The Activity page's search, fast enough to run on every keystroke over a long history. It finds what
// filterHistory finds; two things make a keystroke cheap. Each entry's searchable text is lower-cased once,
// not on every keystroke. And typing mostly narrows a query: every match of a query is a match of any part
// of it, so a longer query is looked for only among what a query it contains found. Erasing goes back to
// queries looked for before, whose answers are kept.
import type { HistoryEntry } from './stats';

// Each entry's text, application and error, lower-cased and joined by a line break, which no query from
// the single-line search field holds, so that no match runs from one of them into the next. (Lower-casing
// the three together gives what lower-casing each gives: a line break ends a word for the one rule that
// looks at the letters around, the Greek final sigma.)
const haystacks = new WeakMap<HistoryEntry, string>();
const joiner = '\n';

function haystack(e: HistoryEntry): string {
  let h = haystacks.get(e);
  if (h === undefined) {
    h = (e.text + joiner + (e.app ?? '') + joiner + (e.error ?? '')).toLowerCase();
    haystacks.set(e, h);
  }
  return h;
}

function matches(e: HistoryEntry, q: string): boolean {
  if (!q.includes(joiner)) return haystack(e).includes(q);
  // A query from elsewhere that spans a line break: the fields one by one, as filterHistory does.
  return [e.text, e.app ?? '', e.error ?? ''].some((f) => f.toLowerCase().includes(q));
}

/** How many earlier answers a search keeps: more than a query typed letter by letter has letters. */
const kept = 32;
/** And how many entries they may hold in all, in lists of the whole list's length. */
const keptLists = 4;

/** Searches one list of entries, keeping its answers; make a new one for another list. */
export class HistorySearch {
  private answers = new Map<string, HistoryEntry[]>();
  private held = 0;
  /** How many entries, from the first, are lower-cased ahead of the search (see prepare). */
  private prepared = 0;

  constructor(private readonly entries: HistoryEntry[]) {}

  /** The entries that filterHistory(entries, query) keeps, in their order. */
  find(query: string): HistoryEntry[] {
    const q = query.trim().toLowerCase();
    if (q === '') return this.entries;
    const known = this.answers.get(q);
    if (known) {
      // The newest answer is the last to go.
      this.answers.delete(q);
      this.answers.set(q, known);
      return known;
    }
    let among = this.entries;
    for (const [earlier, found] of this.answers) if (found.length < among.length && q.includes(earlier)) among = found;
    const found = among.filter((e) => matches(e, q));
    this.answers.set(q, found);
    this.held += found.length;
    // The oldest answers go first; the newest stays, whatever its size.
    while (this.answers.size > 1 && (this.answers.size > kept || this.held > keptLists * this.entries.length)) {
      const [oldest, list] = this.answers.entries().next().value!;
      this.answers.delete(oldest);
      this.held -= list.length;
    }
    return found;
  }

  /**
   * Lower-cases entries ahead of the first keystroke, for as long as the idle `deadline` lasts (a slice
   * without one); whether some are left. Done while the field has the focus, so that a history never
   * searched costs nothing.
   */
  prepare(deadline?: IdleDeadline): boolean {
    const slice = 2000;
    while (this.prepared < this.entries.length) {
      const end = Math.min(this.entries.length, this.prepared + slice);
      for (let i = this.prepared; i < end; i++) haystack(this.entries[i]);
      this.prepared = end;
      if (!deadline || deadline.timeRemaining() < 1) break;
    }
    return this.prepared < this.entries.length;
  }
}
