// Labels of hotkeys and of the copy-last shortcut's chord text.

const hotkeyLabels: Record<number, string> = {
  61: 'Right ⌥',
  58: 'Left ⌥',
  54: 'Right ⌘',
  55: '⌘',
  59: '⌃',
  62: 'Right ⌃',
  56: '⇧',
  60: 'Right ⇧',
  63: 'Fn',
  105: 'F13',
};

/** The label of a macOS virtual key code. */
export function hotkeyLabel(keycode: number): string {
  return hotkeyLabels[keycode] ?? `key #${keycode}`;
}

const modifierKey = /^(Control|Alt|Shift|Meta)(Left|Right)?$/;

/** The fields of a key event the chord text is made of. */
export interface ChordKeyEvent {
  code: string;
  ctrlKey: boolean;
  altKey: boolean;
  shiftKey: boolean;
  metaKey: boolean;
}

/**
 * The chord text of a key event ("alt+shift+cmd+KeyC"), or null when the event is a modifier
 * alone or holds none of Control, Option and Command.
 */
export function chordFromKeyEvent(e: ChordKeyEvent): string | null {
  if (modifierKey.test(e.code)) return null;
  if (!e.ctrlKey && !e.altKey && !e.metaKey) return null;
  const parts: string[] = [];
  if (e.ctrlKey) parts.push('ctrl');
  if (e.altKey) parts.push('alt');
  if (e.shiftKey) parts.push('shift');
  if (e.metaKey) parts.push('cmd');
  parts.push(e.code);
  return parts.join('+');
}

const chordSymbols: [string, string][] = [
  ['ctrl', '⌃'],
  ['alt', '⌥'],
  ['shift', '⇧'],
  ['cmd', '⌘'],
];

/** The display form of a chord text: "alt+shift+cmd+KeyC" shows as "⌥⇧⌘C". */
export function chordLabel(chord: string): string {
  const pieces = chord.split('+');
  const symbols = chordSymbols.filter(([name]) => pieces.includes(name)).map(([, s]) => s);
  const names = new Set(chordSymbols.map(([name]) => name));
  const code = pieces.find((p) => !names.has(p)) ?? '';
  const key = /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) ? code.slice(-1) : code;
  return symbols.join('') + key;
}
