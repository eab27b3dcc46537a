import { SearchIcon } from '../controls/icons';

/** The search field of a list, with an optional count at its end. */
export function SearchField({
  value,
  onChange,
  placeholder,
  label,
  count,
  onFocus,
  onBlur,
}: {
  value: string;
  onChange: (v: string) => void;
  placeholder: string;
  label: string;
  count?: string | number | null;
  onFocus?: () => void;
  onBlur?: () => void;
}) {
  const counted = count !== undefined;
  return (
    <div className={counted ? 'mw-search mw-search--counted' : 'mw-search'}>
      <span className="mw-search-icon">
        <SearchIcon size={14} />
      </span>
      <input
        className="mw-input"
        placeholder={placeholder}
        aria-label={label}
        value={value}
        onChange={(e) => onChange(e.target.value)}
        onFocus={onFocus}
        onBlur={onBlur}
      />
      {counted && count != null && <span className="mw-search-count mw-mono">{count}</span>}
    </div>
  );
}
