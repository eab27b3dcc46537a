import { fireEvent, render, screen } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { AppearanceView } from '../../src/pages/AppearanceView';
import { defaultAppearance } from '../../src/theme/appearance';
import type { Appearance } from '../../src/types';
import { installMatchMedia } from '../matchMedia';

function mount(over: Partial<Appearance>, saveError: string | null = null, systemDark = true) {
  const media = installMatchMedia({ '(prefers-color-scheme: dark)': systemDark });
  const onChange = vi.fn();
  const appearance = { ...defaultAppearance, ...over };
  render(<AppearanceView appearance={appearance} onChange={onChange} saveError={saveError} />);
  return { onChange, media };
}
const chip = (name: string) => screen.getByRole('button', { name: `${name} theme` });

afterEach(() => delete (window as { matchMedia?: unknown }).matchMedia);

describe('the appearance page', () => {
  it('a dark chip in light mode switches to dark and keeps the light pick', () => {
    const { onChange } = mount({ mode: 'light', light_theme_id: 'velmar-light' });
    expect(chip('Velmar Light')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(chip('New Moon'));
    expect(onChange).toHaveBeenCalledWith({ ...defaultAppearance, mode: 'dark', dark_theme_id: 'new-moon', light_theme_id: 'velmar-light' });
  });

  it('in system mode a light chip only changes the light pick; the dark chip in force stays pressed', () => {
    const { onChange } = mount({ mode: 'system' }, null, true);
    expect(chip('New Moon')).toHaveAttribute('aria-pressed', 'true');
    fireEvent.click(chip('Velmar Light'));
    expect(onChange).toHaveBeenCalledWith({ ...defaultAppearance, mode: 'system', light_theme_id: 'velmar-light' });
    expect(chip('Full Moon')).toHaveAttribute('aria-pressed', 'false');
  });

  it('chips show their own colours, type and six stripes whatever theme is in force', () => {
    mount({});
    const c = chip('Catppuccin Mocha');
    expect(c).toHaveStyle({ background: '#1e1e2e' });
    expect(c.querySelector('.mw-theme-chip-type')!.textContent).toBe('dark');
    expect([...c.querySelectorAll('.mw-theme-chip-strip > span')].map((s) => (s as HTMLElement).style.background)).toEqual([
      'rgb(166, 227, 161)', 'rgb(137, 220, 235)', 'rgb(249, 226, 175)', 'rgb(203, 166, 247)', 'rgb(148, 226, 213)', 'rgb(250, 179, 135)',
    ]);
    expect(screen.getAllByRole('button', { name: / theme$/ }).map((b) => b.getAttribute('aria-label'))).toEqual([
      'New Moon theme', 'Full Moon theme', 'Velmar Dark theme', 'Velmar Light theme', 'Ostrel Dark theme', 'Catppuccin Mocha theme',
    ]);
  });

  it.each([
    ['moon', 'Full Moon from first quarter to last, New Moon otherwise'],
    ['nomoon', 'Theme shows New Moon with a dark theme and Full Moon with a light one'],
    ['fullmoon', 'Theme shows New Moon with a dark theme and Full Moon with a light one'],
  ] as const)('icon %s explains itself', (icon, hint) => {
    mount({ icon });
    expect(screen.getByText(hint)).toBeInTheDocument();
    const group = screen.getByRole('group', { name: 'App icon' });
    expect(group.querySelector('[aria-pressed="true"]')!.textContent).toBe(
      { moon: 'The Moon', nomoon: 'New Moon', fullmoon: 'Full Moon' }[icon],
    );
  });

  it('segments report the whole appearance with one field changed', () => {
    const { onChange } = mount({});
    fireEvent.click(screen.getByRole('button', { name: 'System' }));
    fireEvent.click(screen.getByRole('button', { name: 'Compact' }));
    fireEvent.click(screen.getByRole('button', { name: 'The Moon' }));
    expect(onChange.mock.calls.map((c) => c[0])).toEqual([
      { ...defaultAppearance, mode: 'system' },
      { ...defaultAppearance, pill_size: 'compact' },
      { ...defaultAppearance, icon: 'moon' },
    ]);
  });

  it('the head note turns into the save error', () => {
    mount({}, 'settings.json: Permission denied');
    expect(screen.getByText("Couldn't save that. settings.json: Permission denied")).toHaveClass('mw-hint--danger');
    expect(screen.queryByText('changes apply immediately')).toBeNull();
  });
});
