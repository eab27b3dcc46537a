import { formatElapsed, wordsLabel } from '../format';
import type { PillSize } from '../types';
import { HUD_BAR_MAX, HUD_BAR_MIN } from './constants';
import { platformText } from '../platform';
import { WholeWords } from './WholeWords';

export function LevelBars({ bars, size }: { bars: readonly number[]; size: PillSize }) {
  const span = HUD_BAR_MAX[size] - HUD_BAR_MIN;
  return (
    <div className="hud-bars" aria-hidden="true">
      {bars.map((value, i) => (
        <span
          key={i}
          className="hud-bar"
          style={{ ['--i' as string]: i, height: `${HUD_BAR_MIN + value * span}px` }}
        />
      ))}
    </div>
  );
}

const iconFrame = {
  width: 14,
  height: 14,
  viewBox: '0 0 24 24',
  fill: 'none',
  stroke: 'currentColor',
  strokeWidth: 1.5,
  strokeLinejoin: 'round' as const,
  strokeLinecap: 'round' as const,
  'aria-hidden': true,
};

export const HudCheckIcon = () => (
  <svg {...iconFrame}>
    <path d="m5 12.5 4.5 4.5L19 7.5" />
  </svg>
);

export const HudWarnIcon = () => (
  <svg {...iconFrame}>
    <path d="M12 4 21 19.5H3L12 4Z" />
    <path d="M12 10v4.5" />
  </svg>
);

export interface HudPillContentProps {
  state: string;
  message?: string;
  hint?: string;
  words?: number;
  latched: boolean;
  bars: readonly number[];
  elapsedMs: number;
  size: PillSize;
}

function DotSlot({ latched }: { latched: boolean }) {
  return (
    <span className={latched ? 'hud-dot-slot hud-dot-slot--latched' : 'hud-dot-slot'}>
      <span className="hud-dot" />
    </span>
  );
}

/** The inside of the pill for one state. */
export function HudPillContent({ state, message, hint, words, latched, bars, elapsedMs, size }: HudPillContentProps) {
  switch (state) {
    case 'recording':
    case 'transcribing':
    case 'injecting':
      return (
        <>
          <DotSlot latched={latched} />
          <LevelBars bars={bars} size={size} />
          {size === 'normal' && <span className="hud-timer">{formatElapsed(elapsedMs)}</span>}
        </>
      );
    case 'done':
      return (
        <>
          <span className="hud-check">
            <HudCheckIcon />
          </span>
          <span className="hud-done-text">
            {wordsLabel(words ?? 0)}
            {size === 'normal' && (
              <>
                {', '}
                <span className="hud-mono">{formatElapsed(elapsedMs)}</span>
              </>
            )}
          </span>
        </>
      );
    case 'error':
      return (
        <>
          <span className="hud-warn">
            <HudWarnIcon />
          </span>
          <span className="hud-lines">
            <WholeWords className="hud-line" text={message ?? 'Something went wrong'} maxLines={3} />
            <WholeWords className="hud-line-sub" text={hint ?? platformText('hudTryAgain')} maxLines={2} />
          </span>
        </>
      );
    case 'notice':
      return (
        <>
          <DotSlot latched={latched} />
          <span className="hud-lines">
            <WholeWords className="hud-line" text={message ?? ''} maxLines={3} />
            {hint !== undefined && hint !== '' && <WholeWords className="hud-line-sub" text={hint} maxLines={2} />}
          </span>
        </>
      );
    default:
      return null;
  }
}
