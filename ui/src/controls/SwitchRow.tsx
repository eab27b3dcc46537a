import type { ReactNode } from 'react';

export interface SwitchRowProps {
  checked: boolean;
  onChange: (checked: boolean) => void;
  label: ReactNode;
  hint?: ReactNode;
}

/** A labelled on/off switch: a real checkbox laid transparently over the drawn switch. */
export function SwitchRow({ checked, onChange, label, hint }: SwitchRowProps) {
  return (
    <label className="mw-switch-row">
      <span className="mw-switch-text">
        <span className="mw-switch-label">{label}</span>
        {hint !== undefined && hint !== null && <span className="mw-hint">{hint}</span>}
      </span>
      <span className={checked ? 'mw-switch mw-switch--on' : 'mw-switch'}>
        <input
          type="checkbox"
          className="mw-switch-input"
          checked={checked}
          onChange={(e) => onChange(e.target.checked)}
        />
        <span className="mw-switch-knob" aria-hidden="true" />
      </span>
    </label>
  );
}
