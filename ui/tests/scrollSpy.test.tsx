import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { SwitchRow } from '../src/controls/SwitchRow';
import { activeSectionAt, startScrollSpy } from '../src/main/scrollSpy';

const sections = [
  { id: 'transcription', top: 0 },
  { id: 'formatter', top: 400 },
  { id: 'dictation', top: 700 },
  { id: 'permissions', top: 1000 },
  { id: 'general', top: 1150 },
];

describe('activeSectionAt', () => {
  it.each([
    ['no sections', [], 0, 600, 1300, 'transcription'],
    ['the top of the page', sections, 0, 600, 1300, 'transcription'],
    ['a section whose top is exactly on the look-ahead line', sections, 376, 200, 1300, 'formatter'],
    ['a section one pixel below the line', sections, 375, 200, 1300, 'transcription'],
    ['deep inside a section', sections, 900, 200, 1300, 'dictation'],
    ['the end of the page, with the last top below the line', sections, 700, 600, 1300, 'general'],
    ['within a pixel of the end', sections, 699, 600, 1300, 'general'],
    ['the first section starting below the top', [{ id: 'a', top: 50 }, { id: 'b', top: 500 }], 0, 100, 900, 'a'],
  ])('%s', (_, list, scrollTop, visible, content, id) => {
    expect(activeSectionAt(list, scrollTop, visible, content, 'transcription')).toBe(id);
  });
});

describe('startScrollSpy', () => {
  let pane: HTMLDivElement;
  let scrollTop = 0;
  const scrolledTo: number[] = [];
  const scrollTo = (top: number) => {
    scrollTop = top;
    fireEvent.scroll(pane);
  };

  beforeEach(() => {
    vi.useFakeTimers();
    scrollTop = 0;
    scrolledTo.length = 0;
    pane = document.createElement('div');
    Object.defineProperties(pane, {
      scrollTop: { get: () => scrollTop, set: (v: number) => (scrollTop = v), configurable: true },
      clientHeight: { value: 600 },
      scrollHeight: { value: 1300 },
      scrollTo: { value: (o: ScrollToOptions) => scrolledTo.push(o.top!) },
    });
    pane.getBoundingClientRect = () => ({ top: 36 }) as DOMRect;
    for (const s of sections) {
      const el = document.createElement('section');
      el.setAttribute('data-settings-section', s.id);
      el.getBoundingClientRect = () => ({ top: 36 + s.top - scrollTop }) as DOMRect;
      pane.appendChild(el);
    }
    document.body.appendChild(pane);
  });
  afterEach(() => {
    pane.remove();
    vi.useRealTimers();
  });

  it('highlights the section of the position once shown and on every scroll', () => {
    const active = vi.fn();
    const spy = startScrollSpy(pane, 'transcription', active, () => false);
    expect(active).toHaveBeenLastCalledWith('transcription');
    scrollTo(420);
    expect(active).toHaveBeenLastCalledWith('formatter');
    spy.stop();
    scrollTo(900);
    expect(active).toHaveBeenLastCalledWith('formatter');
  });

  it('keeps a clicked section highlighted while the jump runs, and drops an unreachable target after 160 ms', () => {
    const active = vi.fn();
    const spy = startScrollSpy(pane, 'transcription', active, () => false);
    // "permissions" (top 1000) can never reach the line: the pane ends at 700.
    spy.jumpTo('permissions');
    expect(active).toHaveBeenLastCalledWith('permissions');
    expect(scrolledTo).toEqual([996]);
    scrollTo(300);
    scrollTo(650);
    expect(active).toHaveBeenLastCalledWith('permissions');
    vi.advanceTimersByTime(159);
    scrollTo(690); // still moving: the settle time starts again
    vi.advanceTimersByTime(159);
    expect(active).toHaveBeenLastCalledWith('permissions');
    vi.advanceTimersByTime(1);
    scrollTo(680);
    expect(active).toHaveBeenLastCalledWith('dictation');
  });

  it('clears the target when the jump arrives and lands 4 px above the section', () => {
    const active = vi.fn();
    const spy = startScrollSpy(pane, 'transcription', active, () => true);
    spy.jumpTo('formatter');
    expect(scrolledTo).toEqual([396]);
    scrollTo(396);
    scrollTo(690);
    expect(active).toHaveBeenLastCalledWith('dictation');
  });

  it('does nothing more for a section that is not on the page', () => {
    const active = vi.fn();
    const spy = startScrollSpy(pane, 'transcription', active, () => false);
    spy.jumpTo('missing');
    expect(scrolledTo).toEqual([]);
    scrollTo(420);
    expect(active).toHaveBeenLastCalledWith('formatter');
  });
});

describe('SwitchRow', () => {
  it('toggles from anywhere on the row and hands on the new value', () => {
    const onChange = vi.fn();
    const { rerender } = render(<SwitchRow checked={false} onChange={onChange} label="Launch at login" hint="Starts with your session." />);
    fireEvent.click(screen.getByText('Starts with your session.'));
    expect(onChange).toHaveBeenLastCalledWith(true);
    const box = screen.getByRole('checkbox', { name: /Launch at login/ });
    expect(box.parentElement).not.toHaveClass('mw-switch--on');
    rerender(<SwitchRow checked onChange={onChange} label="Launch at login" />);
    expect(box.parentElement).toHaveClass('mw-switch', 'mw-switch--on');
    expect(document.querySelector('.mw-hint')).toBeNull();
    fireEvent.click(box);
    expect(onChange).toHaveBeenLastCalledWith(false);
  });
});
