import { useState, type InputHTMLAttributes } from 'react';

type Props<T> = Omit<InputHTMLAttributes<HTMLInputElement>, 'value' | 'onChange'> & {
  /** What is stored now. */
  value: T;
  /** The field's text for a stored value. */
  show: (value: T) => string;
  /** What the typed text stores. */
  toStored: (text: string) => T;
  onStore: (value: T) => void;
};

/**
 * A text field whose stored value is a cleaned form of what is typed (a stray blank would reach the
 * engines otherwise). While it has the focus it shows the text as typed, so the cleaning never fights
 * the caret; once left it shows what was stored.
 */
export function StoredTextInput<T>({ value, show, toStored, onStore, onBlur, ...rest }: Props<T>) {
  const [typed, setTyped] = useState<string | null>(null);
  return (
    <input
      {...rest}
      value={typed ?? show(value)}
      onChange={(e) => {
        setTyped(e.target.value);
        const next = toStored(e.target.value);
        if (next !== value) onStore(next);
      }}
      onBlur={(e) => {
        setTyped(null);
        onBlur?.(e);
      }}
    />
  );
}
