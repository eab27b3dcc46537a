// The history as get_history answers it: the JSON text of an array of entries, newest first, which runs to tens
// of megabytes for a long history. Parsing all of it takes longer than drawing the page, and the page opens on
// Today, which needs only the first few hundred entries. So the text is read in two steps: one quick pass finds
// where each entry begins and its time stamp, and entries are then parsed from the front only as far as a
// question needs, the rest a slice at a time while the page is idle. Every answer is the one the whole parsed
// array gives: a range takes every entry whose time stamp falls in it, wherever it lies in the list.
import type { HistoryEntry } from './stats';

// The shell writes every entry as an object whose first member is its time stamp. Inside a JSON string a quote
// is always escaped, so this text always opens an object with a time stamp first. An entry written otherwise
// goes unseen by the first pass; it is found when its part of the text is parsed, and the list is revised.
const entryStart = '{"ts_ms":';
const comma = 44;

export class HistoryList {
  private text: string;
  /** Where each entry's object begins in the text; emptied once every entry is parsed. */
  private starts: number[] = [];
  /** Each entry's time stamp, as the first pass read it. */
  private stamps: unknown[] = [];
  /** The entries parsed so far: the first ones. */
  private entries: HistoryEntry[] = [];
  private broken = false;
  /**
   * Called when a later step found the text to differ from what the first pass read (which the shell's answers
   * never do): the answers given before may have been wrong and should be asked again.
   */
  onRevised: (() => void) | null = null;

  /** Throws when the text is not a JSON array, as a first whole parse would. */
  constructor(text: string) {
    this.text = text;
    if (!this.outline()) {
      const whole = JSON.parse(text) as unknown;
      if (!Array.isArray(whole)) throw new Error('the history is not a list');
      this.adopt(whole);
    }
  }

  /** How many entries the history holds. */
  get count(): number {
    return this.stamps.length;
  }

  /** Whether the text turned out not to be JSON after all. */
  get failed(): boolean {
    return this.broken;
  }

  /** Every entry with a time stamp at or after `fromMs`, in the history's order; with null, all of them. */
  since(fromMs: number | null): HistoryEntry[] {
    if (fromMs === null) {
      this.parseTo(this.count);
      return this.entries;
    }
    let last = this.lastAtOrAfter(fromMs);
    if (!this.parseTo(last + 1)) last = this.lastAtOrAfter(fromMs);
    const found: HistoryEntry[] = [];
    for (let i = 0; i <= last; i++) if ((this.stamps[i] as number) >= fromMs) found.push(this.entries[i]);
    return found;
  }

  /** Parses up to `n` more entries; false once all are parsed. */
  parseMore(n: number): boolean {
    this.parseTo(Math.min(this.count, this.entries.length + n));
    return this.entries.length < this.count;
  }

  private lastAtOrAfter(fromMs: number): number {
    for (let i = this.stamps.length - 1; i >= 0; i--) if ((this.stamps[i] as number) >= fromMs) return i;
    return -1;
  }

  /** Where the entries begin and their time stamps; false when the text is not shaped as the shell writes it. */
  private outline(): boolean {
    const text = this.text;
    if (text === '[]') return true;
    if (text[0] !== '[' || text[text.length - 1] !== ']') return false;
    let at = text.indexOf(entryStart, 1);
    if (at !== 1) return false;
    while (at >= 0) {
      if (at > 1 && text.charCodeAt(at - 1) !== comma) return false;
      const from = at + entryStart.length;
      const end = text.indexOf(',', from);
      const stamp = end < 0 ? NaN : Number(text.slice(from, end));
      if (!Number.isFinite(stamp)) return false;
      this.starts.push(at);
      this.stamps.push(stamp);
      at = text.indexOf(entryStart, end);
    }
    return true;
  }

  /** Makes sure the first `n` entries are parsed; false when that meant reading the whole text again. */
  private parseTo(n: number): boolean {
    const have = this.entries.length;
    if (n <= have) return true;
    const all = have === 0 && n === this.count;
    const end = n < this.count ? this.starts[n] - 1 : this.text.length - 1;
    let slice: unknown;
    try {
      slice = JSON.parse(all ? this.text : '[' + this.text.slice(this.starts[have], end) + ']');
    } catch {
      slice = null;
    }
    const fits =
      Array.isArray(slice) &&
      slice.length === n - have &&
      slice.every((e, i) => e !== null && typeof e === 'object' && (e as HistoryEntry).ts_ms === this.stamps[have + i]);
    if (!fits) {
      this.reread();
      return false;
    }
    if (all) this.entries = slice as HistoryEntry[];
    else for (const e of slice as HistoryEntry[]) this.entries.push(e);
    if (this.entries.length === this.count) this.release();
    return true;
  }

  /** The whole text parsed at once, for a text the first pass misread. */
  private reread(): void {
    let whole: unknown;
    try {
      whole = JSON.parse(this.text);
    } catch {
      whole = null;
    }
    if (Array.isArray(whole)) this.adopt(whole);
    else {
      this.broken = true;
      this.adopt([]);
    }
    // Told after the current question is answered: it may be asked while the page is being drawn.
    queueMicrotask(() => this.onRevised?.());
  }

  private adopt(entries: unknown[]): void {
    this.entries = entries as HistoryEntry[];
    this.stamps = this.entries.map((e) => e?.ts_ms);
    this.release();
  }

  private release(): void {
    this.text = '';
    this.starts = [];
  }
}
