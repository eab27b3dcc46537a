import type { Appearance } from '../types';
import { PageStyle } from './PageStyle';
import { effectiveThemeId, systemPrefersDark } from '../theme/appearance';
import { themes, type Theme } from '../theme/themes';
import { Segmented, type Segment } from './Segmented';
import { platformText } from '../platform';

export interface AppearanceViewProps {
  appearance: Appearance;
  onChange: (next: Appearance) => void;
  saveError: string | null | undefined;
}

const modeSegments: Segment<Appearance['mode']>[] = [
  { value: 'dark', label: 'Dark' },
  { value: 'light', label: 'Light' },
  { value: 'system', label: 'System' },
];

const iconSegments: Segment<Appearance['icon']>[] = [
  { value: 'appearance', label: 'Theme' },
  { value: 'moon', label: 'The Moon' },
  { value: 'nomoon', label: 'New Moon' },
  { value: 'fullmoon', label: 'Full Moon' },
];

const pillSegments: Segment<Appearance['pill_size']>[] = [
  { value: 'normal', label: 'Normal' },
  { value: 'compact', label: 'Compact' },
];

/** The appearance after a click on a theme chip: the chip fills the pick of its own type. */
export function pickTheme(appearance: Appearance, theme: Theme): Appearance {
  if (theme.type === 'dark') {
    return { ...appearance, dark_theme_id: theme.id, mode: appearance.mode === 'system' ? 'system' : 'dark' };
  }
  return { ...appearance, light_theme_id: theme.id, mode: appearance.mode === 'system' ? 'system' : 'light' };
}

function ThemeChip({ theme, pressed, onPick }: { theme: Theme; pressed: boolean; onPick: () => void }) {
  const a = theme.accents;
  return (
    <button
      type="button"
      className="mw-theme-chip"
      aria-label={`${theme.name} theme`}
      aria-pressed={pressed}
      style={{ background: theme.chrome.surface2 }}
      onClick={onPick}
    >
      <span className="mw-theme-chip-head">
        <span className="mw-theme-chip-name" style={{ color: theme.chrome.textPrimary }}>
          {theme.name}
        </span>
        <span className="mw-theme-chip-type" style={{ color: theme.chrome.textFaint }}>
          {theme.type}
        </span>
      </span>
      <span className="mw-theme-chip-strip" aria-hidden="true">
        {[a.sage, a.sky, a.sand, a.orchid, a.teal, a.clay].map((c, i) => (
          <span key={i} style={{ background: c }} />
        ))}
      </span>
    </button>
  );
}

export function AppearanceView({ appearance, onChange, saveError }: AppearanceViewProps) {
  const inForce = effectiveThemeId(appearance, systemPrefersDark());
  const set = (patch: Partial<Appearance>) => onChange({ ...appearance, ...patch });

  return (
    <>
      <PageStyle />
      <div className="mw-view-head">
        <h1 className="mw-view-title">Appearance</h1>
        {saveError != null ? (
          <span className="mw-hint mw-hint--danger">Couldn't save that. {saveError}</span>
        ) : (
          <span className="mw-hint">changes apply immediately</span>
        )}
      </div>
      <div className="mw-group">
        <div className="mw-dl-row">
          <div className="mw-dl-main">
            <span className="mw-dl-label">Mode</span>
            <span className="mw-hint">{platformText('systemMode')}</span>
          </div>
          <div className="mw-dl-side">
            <Segmented label="Mode" segments={modeSegments} value={appearance.mode} onPick={(mode) => set({ mode })} />
          </div>
        </div>
        <div className="mw-dl-row mw-dl-row--top">
          <div className="mw-dl-main">
            <span className="mw-dl-label">Theme</span>
            <span className="mw-hint">Dark chips set your dark theme, light chips your light one</span>
          </div>
          <div className="mw-theme-grid">
            {themes.map((t) => (
              <ThemeChip key={t.id} theme={t} pressed={t.id === inForce} onPick={() => onChange(pickTheme(appearance, t))} />
            ))}
          </div>
        </div>
        <div className="mw-dl-row">
          <div className="mw-dl-main">
            <span className="mw-dl-label">App icon</span>
            <span className="mw-hint">
              {appearance.icon === 'moon'
                ? 'Full Moon from first quarter to last, New Moon otherwise'
                : 'Theme shows New Moon with a dark theme and Full Moon with a light one'}
            </span>
          </div>
          <div className="mw-dl-side">
            <Segmented label="App icon" segments={iconSegments} value={appearance.icon} onPick={(icon) => set({ icon })} />
          </div>
        </div>
        <div className="mw-dl-row">
          <div className="mw-dl-main">
            <span className="mw-dl-label">Pill size</span>
            <span className="mw-hint">Compact drops the timer and shortens the meter</span>
          </div>
          <div className="mw-dl-side">
            <Segmented
              label="Pill size"
              segments={pillSegments}
              value={appearance.pill_size}
              onPick={(pill_size) => set({ pill_size })}
            />
          </div>
        </div>
      </div>
    </>
  );
}
