import { describe, expect, it } from 'vitest';
import { countWords, formatCost, formatElapsed, wordsLabel } from '../src/format';
import { chordFromKeyEvent, chordLabel, hotkeyLabel } from '../src/keys';
import { initialMeterState, levelToBar } from '../src/meter';

describe('text formats', () => {
  it.each([
    [0, '$0.000'],
    [0.0004, '<$0.001'],
    [0.0015, '$0.002'],
    [0.9996, '$1.000'],
    [1, '$1.00'],
    [12.345, '$12.35'],
  ])('formatCost(%s) is %s', (usd, text) => expect(formatCost(usd)).toBe(text));

  it.each([
    [0, '0:00'],
    [59999, '0:59'],
    [60000, '1:00'],
    [4500000, '75:00'],
  ])('formatElapsed(%s) is %s', (ms, text) => expect(formatElapsed(ms)).toBe(text));

  it.each([
    [0, '0 words'],
    [1, '1 word'],
    [2, '2 words'],
  ])('wordsLabel(%s) is %s', (n, text) => expect(wordsLabel(n)).toBe(text));

  it.each([
    ['', 0],
    ['   \t ', 0],
    [' a  b\tc\n ', 3],
    ['one', 1],
  ])('countWords(%j) is %s', (text, n) => expect(countWords(text)).toBe(n));
});

describe('key texts', () => {
  it.each([
    [61, 'Right ⌥'],
    [58, 'Left ⌥'],
    [54, 'Right ⌘'],
    [55, '⌘'],
    [59, '⌃'],
    [62, 'Right ⌃'],
    [56, '⇧'],
    [60, 'Right ⇧'],
    [63, 'Fn'],
    [105, 'F13'],
    [99, 'key #99'],
  ])('hotkeyLabel(%s) is %s', (code, label) => expect(hotkeyLabel(code)).toBe(label));

  // A PC keyboard's names for every key the program takes; a Mac build keeps its own.
  it.each([
    [61, 'Right Alt'],
    [105, 'Print Screen'],
    [107, 'Scroll Lock'],
    [113, 'Pause'],
    [114, 'Insert'],
    [71, 'Num Lock'],
    [87, 'Keypad 5'],
    [76, 'Keypad Enter'],
    [10, 'ISO key'],
    [12, 'Q'],
    [99, 'F3'],
    [52, 'key #52'],
  ])('on Linux hotkeyLabel(%s) is %s', (code, label) => expect(hotkeyLabel(code, 'linux')).toBe(label));

  const key = (code: string, mods: Partial<Record<'ctrlKey' | 'altKey' | 'shiftKey' | 'metaKey', boolean>>) => ({
    code,
    ctrlKey: false,
    altKey: false,
    shiftKey: false,
    metaKey: false,
    ...mods,
  });

  it.each([
    ['Command, Option, Shift and C', key('KeyC', { metaKey: true, altKey: true, shiftKey: true }), 'alt+shift+cmd+KeyC'],
    ['Control and F5', key('F5', { ctrlKey: true }), 'ctrl+F5'],
    ['Command, Shift and the left arrow', key('ArrowLeft', { metaKey: true, shiftKey: true }), 'shift+cmd+ArrowLeft'],
    ['all four and Space', key('Space', { ctrlKey: true, altKey: true, shiftKey: true, metaKey: true }), 'ctrl+alt+shift+cmd+Space'],
    ['Shift and C alone', key('KeyC', { shiftKey: true }), null],
    ['C alone', key('KeyC', {}), null],
    ['a modifier key itself', key('MetaLeft', { metaKey: true }), null],
    ['the right Alt key itself', key('AltRight', { altKey: true, ctrlKey: true }), null],
    ['Control alone', key('Control', { ctrlKey: true }), null],
  ])('chordFromKeyEvent: %s', (_, event, chord) => expect(chordFromKeyEvent(event)).toBe(chord));

  it.each([
    ['alt+shift+cmd+KeyC', '⌥⇧⌘C'],
    ['cmd+shift+alt+ctrl+Digit4', '⌃⌥⇧⌘4'],
    ['ctrl+F5', '⌃F5'],
    ['shift+cmd+ArrowLeft', '⇧⌘ArrowLeft'],
    ['alt+Space', '⌥Space'],
    ['alt+KeyAB', '⌥KeyAB'],
    ['cmd', '⌘'],
    ['', ''],
  ])('chordLabel(%j) is %j', (chord, label) => expect(chordLabel(chord)).toBe(label));
});

describe('levelToBar', () => {
  const db = (d: number) => 10 ** (d / 20);

  it('treats silence as -120 dB: bar 0 and the floor falls by 0.5 dB', () => {
    const { bar, meter } = levelToBar(0, initialMeterState());
    expect(bar).toBe(0);
    expect(meter.floorDb).toBeCloseTo(-55.5, 10);
  });

  it.each([
    // [level dB, old floor, new floor, bar]
    ['just below the floor follows it down', -55.2, -55, -55.2, 0],
    ['inside the gap creeps up by 0.05', -52, -55, -54.95, 0],
    ['creep stops at the ceiling', -44, -45.02, -45, 0],
    ['well above creeps by 0.005', -30, -55, -54.995, (-30 - -48.995) / (-18 - -48.995)],
    ['loud speech fills the bar', -10, -55, -54.995, 1],
  ])('a level %s', (_, level, oldFloor, newFloor, bar) => {
    const r = levelToBar(db(level as number), { floorDb: oldFloor as number });
    expect(r.meter.floorDb).toBeCloseTo(newFloor as number, 9);
    expect(r.bar).toBeCloseTo(bar as number, 9);
  });

  it('keeps the top of the span at -18 dB or above when the floor is high', () => {
    // floor -45: bottom -39, top max(-19, -18) = -18; -28.5 dB is halfway.
    const r = levelToBar(db(-28.5), { floorDb: -45 });
    expect(r.bar).toBeCloseTo(0.5, 2);
  });
});
