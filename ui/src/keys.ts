// Labels of hotkeys and of the copy-last shortcut's chord text: macOS writes the keys' symbols, a PC
// keyboard's names.
import { currentPlatform, type Platform } from './platform';

/** The settings name keys by macOS virtual key code on every platform; each has both labels. */
const hotkeyLabels: Record<number, Record<Platform, string>> = {
  61: { macos: 'Right ⌥', linux: 'Right Alt' },
  58: { macos: 'Left ⌥', linux: 'Left Alt' },
  54: { macos: 'Right ⌘', linux: 'Right Super' },
  55: { macos: '⌘', linux: 'Super' },
  59: { macos: '⌃', linux: 'Ctrl' },
  62: { macos: 'Right ⌃', linux: 'Right Ctrl' },
  56: { macos: '⇧', linux: 'Shift' },
  60: { macos: 'Right ⇧', linux: 'Right Shift' },
  63: { macos: 'Fn', linux: 'Fn' },
  105: { macos: 'F13', linux: 'F13' },
};

/** The label of a hotkey's (macOS virtual) key code. */
export function hotkeyLabel(keycode: number, platform: Platform = currentPlatform()): string {
  return hotkeyLabels[keycode]?.[platform] ?? `key #${keycode}`;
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
 * alone or holds none of Control, Alt (Option) and Super (Command).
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

const chordModifiers: [string, Record<Platform, string>][] = [
  ['ctrl', { macos: '⌃', linux: 'Ctrl' }],
  ['alt', { macos: '⌥', linux: 'Alt' }],
  ['shift', { macos: '⇧', linux: 'Shift' }],
  ['cmd', { macos: '⌘', linux: 'Super' }],
];

/** The display form of a chord text: "alt+shift+cmd+KeyC" shows as "⌥⇧⌘C" on macOS, "Alt+Shift+Super+C" on Linux. */
export function chordLabel(chord: string, platform: Platform = currentPlatform()): string {
  const pieces = chord.split('+');
  const modifiers = chordModifiers.filter(([name]) => pieces.includes(name)).map(([, forms]) => forms[platform]);
  const names = new Set(chordModifiers.map(([name]) => name));
  const code = pieces.find((p) => !names.has(p)) ?? '';
  const key = /^Key[A-Z]$/.test(code) || /^Digit[0-9]$/.test(code) ? code.slice(-1) : code;
  return platform === 'macos' ? modifiers.join('') + key : [...modifiers, key].join('+');
}
