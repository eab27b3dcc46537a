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
  105: { macos: 'F13', linux: 'Print Screen' },
};

/**
 * On Linux every key the program can take has its PC name; a PC key stands in for the Mac key in its
 * place (Insert for Help, Num Lock for Clear, Print Screen for F13). The ISO key's character depends on
 * the layout: the program tells it (`describe_key`).
 */
const pcNames: Record<number, string> = {
  0: 'A', 1: 'S', 2: 'D', 3: 'F', 4: 'H', 5: 'G', 6: 'Z', 7: 'X', 8: 'C', 9: 'V', 11: 'B', 12: 'Q', 13: 'W',
  14: 'E', 15: 'R', 16: 'Y', 17: 'T', 18: '1', 19: '2', 20: '3', 21: '4', 22: '6', 23: '5', 24: '=', 25: '9',
  26: '7', 27: '-', 28: '8', 29: '0', 30: ']', 31: 'O', 32: 'U', 33: '[', 34: 'I', 35: 'P', 36: 'Enter', 37: 'L',
  38: 'J', 39: "'", 40: 'K', 41: ';', 42: '\\', 43: ',', 44: '/', 45: 'N', 46: 'M', 47: '.', 48: 'Tab', 49: 'Space',
  50: '`', 51: 'Backspace', 53: 'Esc', 10: 'ISO key', 57: 'Caps Lock',
  122: 'F1', 120: 'F2', 99: 'F3', 118: 'F4', 96: 'F5', 97: 'F6', 98: 'F7', 100: 'F8', 101: 'F9', 109: 'F10',
  103: 'F11', 111: 'F12', 106: 'F16', 64: 'F17', 79: 'F18', 80: 'F19', 90: 'F20',
  107: 'Scroll Lock', 113: 'Pause', 114: 'Insert', 115: 'Home', 116: 'Page Up', 117: 'Delete', 119: 'End',
  121: 'Page Down', 123: 'Left Arrow', 124: 'Right Arrow', 125: 'Down Arrow', 126: 'Up Arrow',
  71: 'Num Lock', 75: 'Keypad /', 67: 'Keypad *', 78: 'Keypad -', 69: 'Keypad +', 76: 'Keypad Enter',
  65: 'Keypad .', 81: 'Keypad =', 82: 'Keypad 0', 83: 'Keypad 1', 84: 'Keypad 2', 85: 'Keypad 3', 86: 'Keypad 4',
  87: 'Keypad 5', 88: 'Keypad 6', 89: 'Keypad 7', 91: 'Keypad 8', 92: 'Keypad 9',
};

/** The label of a hotkey's (macOS virtual) key code. */
export function hotkeyLabel(keycode: number, platform: Platform = currentPlatform()): string {
  const label = hotkeyLabels[keycode]?.[platform] ?? (platform === 'linux' ? pcNames[keycode] : undefined);
  return label ?? `key #${keycode}`;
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
