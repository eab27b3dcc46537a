// A segmented control: one pressed segment of a few.
import type { ReactNode } from 'react';

export interface Segment<V extends string> {
  value: V;
  label: string;
}

export function Segmented<V extends string>({
  label,
  segments,
  value,
  onPick,
  disabled = false,
  extra,
}: {
  label: string;
  segments: readonly Segment<V>[];
  value: V;
  onPick: (v: V) => void;
  disabled?: boolean;
  /** drawn after a segment's label (a marker such as the pip) */
  extra?: (value: V) => ReactNode;
}) {
  return (
    <div className={disabled ? 'mw-segmented mw-segmented--disabled' : 'mw-segmented'} role="group" aria-label={label}>
      {segments.map((s) => (
        <button
          key={s.value}
          type="button"
          className={s.value === value ? 'mw-segment mw-segment--active' : 'mw-segment'}
          aria-pressed={s.value === value}
          disabled={disabled}
          onClick={() => onPick(s.value)}
        >
          {s.label}
          {extra?.(s.value)}
        </button>
      ))}
    </div>
  );
}
