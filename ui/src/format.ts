// Text formats the pages share.

export function formatCost(usd: number): string {
  if (usd > 0 && usd < 0.001) return '<$0.001';
  // The form is chosen on the value before rounding: 0.9996 shows as $1.000.
  if (usd < 1) return `$${(Math.round(usd * 1000) / 1000).toFixed(3)}`;
  return `$${(Math.round(usd * 100) / 100).toFixed(2)}`;
}

export function formatElapsed(ms: number): string {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, '0')}`;
}

export function wordsLabel(n: number): string {
  return `${n} word${n === 1 ? '' : 's'}`;
}

// The white space of JavaScript's \s, by UTF-16 code unit.
function isSpace(c: number): boolean {
  if (c <= 0x20) return c === 0x20 || (c >= 0x09 && c <= 0x0d);
  if (c < 0xa0) return false;
  return (
    c === 0xa0 || c === 0x1680 || (c >= 0x2000 && c <= 0x200a) || c === 0x2028 || c === 0x2029 ||
    c === 0x202f || c === 0x205f || c === 0x3000 || c === 0xfeff
  );
}

/** The number of runs of non-white space: what splitting the trimmed text at white space gives. */
export function countWords(text: string): number {
  // Counted in one pass without building the pieces: the Activity page counts every history entry.
  let words = 0;
  let inWord = false;
  for (let i = 0; i < text.length; i++) {
    const space = isSpace(text.charCodeAt(i));
    if (!space && !inWord) words++;
    inWord = !space;
  }
  return words;
}
