import { useLayoutEffect, useRef } from 'react';

/**
 * The longest start of `text`, cut after a whole word and closed with "…", that `fits` accepts;
 * the text itself when it fits whole, and its first word when nothing shorter does.
 */
export function fitWords(text: string, fits: (candidate: string) => boolean): string {
  if (fits(text)) return text;
  const words = text.split(/\s+/).filter((w) => w !== '');
  let lo = 1;
  let hi = words.length - 1;
  let best = 1;
  while (lo <= hi) {
    const mid = (lo + hi) >> 1;
    if (fits(`${words.slice(0, mid).join(' ')}…`)) {
      best = mid;
      lo = mid + 1;
    } else {
      hi = mid - 1;
    }
  }
  return `${words.slice(0, best).join(' ')}…`;
}

/**
 * The layout width of the widest line that `el`'s text is laid out in, or null where nothing is laid
 * out. The rectangles are drawn ones, scaled by any transform (the pill scales in as it appears).
 */
function widestLine(el: HTMLElement): number | null {
  const text = el.firstChild;
  if (!text || typeof document.createRange !== 'function' || el.offsetWidth <= 0) return null;
  const range = document.createRange();
  range.selectNodeContents(text);
  if (typeof range.getClientRects !== 'function') return null;
  const widths = [...range.getClientRects()].map((r) => r.width);
  const scale = el.getBoundingClientRect().width / el.offsetWidth;
  return widths.length > 0 && scale > 0 ? Math.max(...widths) / scale : null;
}

/**
 * A text that wraps between words over at most `maxLines` lines of its element; a longer one ends
 * after the last whole word that fits, with "…". Never cut inside a word. The element is as wide as its
 * widest line, so that the pill around it hugs what it shows.
 *
 * The text is set here rather than rendered, in a layout effect: the HUD measures its content in its own
 * layout effect, which runs after this one in the same commit.
 */
export function WholeWords({ text, className, maxLines }: { text: string; className: string; maxLines: number }) {
  const ref = useRef<HTMLSpanElement>(null);

  useLayoutEffect(() => {
    const el = ref.current;
    if (!el) return;
    el.style.width = '';
    el.textContent = text;
    el.removeAttribute('title');
    const parent = el.parentElement;
    const lineHeight = parseFloat(getComputedStyle(el).lineHeight);
    if (!parent || !(lineHeight > 0)) return;
    // Candidates are laid out in a hidden copy at the widest the lines may be.
    const room = parseFloat(getComputedStyle(parent).maxWidth) || el.offsetWidth;
    const probe = el.cloneNode(false) as HTMLSpanElement;
    probe.style.position = 'absolute';
    probe.style.visibility = 'hidden';
    probe.style.width = `${room}px`;
    parent.appendChild(probe);
    const limit = lineHeight * maxLines + 0.5;
    const fits = (candidate: string) => {
      probe.textContent = candidate;
      return probe.scrollHeight <= limit;
    };
    const shown = fitWords(text, fits);
    probe.textContent = shown;
    const widest = widestLine(probe);
    probe.remove();
    el.textContent = shown;
    if (shown !== text) el.title = text;
    if (widest !== null && widest > 0) el.style.width = `${Math.min(Math.ceil(widest), room)}px`;
  }, [text, maxLines]);

  return <span ref={ref} className={className} />;
}
