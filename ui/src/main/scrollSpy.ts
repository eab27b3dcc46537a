import { jumpMargin, scrollSettleDelay, scrollSpyOffset } from './sections';

export interface SectionPosition {
  id: string;
  top: number;
}

/**
 * The section to highlight for a scroll position: the last whose top is at or above the
 * look-ahead line, the last one when the pane is scrolled to its end, the first otherwise.
 */
export function activeSectionAt(
  sections: readonly SectionPosition[],
  scrollTop: number,
  visibleHeight: number,
  contentHeight: number,
  fallbackId: string,
  lookAhead = scrollSpyOffset,
): string {
  if (sections.length === 0) return fallbackId;
  if (scrollTop + visibleHeight >= contentHeight - 1) return sections[sections.length - 1].id;
  let active = sections[0].id;
  for (const s of sections) if (s.top <= scrollTop + lookAhead) active = s.id;
  return active;
}

/** Each marked section's top, measured from the top of the pane's scrolled content. */
export function sectionPositions(pane: HTMLElement): SectionPosition[] {
  const paneTop = pane.getBoundingClientRect().top;
  return [...pane.querySelectorAll<HTMLElement>('[data-settings-section]')].map((el) => ({
    id: el.getAttribute('data-settings-section') ?? '',
    top: el.getBoundingClientRect().top - paneTop + pane.scrollTop,
  }));
}

export interface ScrollSpy {
  /** A click on a sub-item: highlight it at once and scroll there. */
  jumpTo(id: string): void;
  stop(): void;
}

/**
 * Keeps the highlighted section in step with the pane's scroll position. While a jump runs,
 * the clicked section stays highlighted until the scroll reaches it or settles elsewhere.
 */
export function startScrollSpy(
  pane: HTMLElement,
  fallbackId: string,
  setActive: (id: string) => void,
  reducedMotion: () => boolean,
): ScrollSpy {
  let target: string | null = null;
  let settle: ReturnType<typeof setTimeout> | undefined;

  const update = () => {
    if (pane.scrollHeight === 0) return;
    const active = activeSectionAt(
      sectionPositions(pane),
      pane.scrollTop,
      pane.clientHeight,
      pane.scrollHeight,
      fallbackId,
    );
    if (target === null) {
      setActive(active);
    } else if (active === target) {
      target = null;
      clearTimeout(settle);
    } else {
      clearTimeout(settle);
      settle = setTimeout(() => {
        target = null;
      }, scrollSettleDelay);
    }
  };

  pane.addEventListener('scroll', update, { passive: true });
  update();

  return {
    jumpTo(id) {
      setActive(id);
      const section = sectionPositions(pane).find((s) => s.id === id);
      if (!section) return;
      target = id;
      const top = Math.max(0, section.top - jumpMargin);
      if (typeof pane.scrollTo === 'function') {
        pane.scrollTo({ top, behavior: reducedMotion() ? 'auto' : 'smooth' });
      } else {
        pane.scrollTop = top;
      }
    },
    stop() {
      pane.removeEventListener('scroll', update);
      clearTimeout(settle);
    },
  };
}
