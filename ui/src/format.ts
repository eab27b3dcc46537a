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

export function countWords(text: string): number {
  const trimmed = text.trim();
  return trimmed === '' ? 0 : trimmed.split(/\s+/).length;
}
