import { useEffect, useRef, useState } from 'react';
import { CheckIcon, ChevronIcon, TrashIcon } from '../controls/icons';
import { singleClick } from '../controls/singleClick';
import { Segmented } from '../pages/Segmented';
import type { FormatterStyle, Settings } from '../types';
import {
  downloadedModel,
  downloadPercent,
  dropdownGroups,
  formatSize,
  formatterView,
  interruptedView,
  modelDisplayName,
  type DownloadState,
  type ModelInfo,
} from './models';
import { platformText } from '../platform';

interface DropdownProps {
  models: ModelInfo[] | null;
  activeId: string | null;
  download: DownloadState | null;
  onPick: (id: string) => void;
  onCancel: () => void;
  onResume: (id: string) => void;
  onDelete: (id: string) => void;
}

export function ModelDropdown({ models, activeId, download, onPick, onCancel, onResume, onDelete }: DropdownProps) {
  const [open, setOpen] = useState(false);
  const root = useRef<HTMLDivElement>(null);

  useEffect(() => {
    if (!open) return;
    const onPointer = (e: MouseEvent) => {
      if (root.current && !root.current.contains(e.target as Node)) setOpen(false);
    };
    const onKey = (e: KeyboardEvent) => {
      if (e.key === 'Escape') setOpen(false);
    };
    document.addEventListener('mousedown', onPointer);
    document.addEventListener('keydown', onKey);
    return () => {
      document.removeEventListener('mousedown', onPointer);
      document.removeEventListener('keydown', onKey);
    };
  }, [open]);

  const chosen = downloadedModel(models, activeId);
  let face: React.ReactNode;
  if (!models) face = '…';
  else if (!chosen) face = 'Choose a model…';
  else
    face = (
      <>
        <span className="mw-dot mw-dot--ok" />
        {modelDisplayName(chosen)}
      </>
    );

  return (
    <div className="mw-model-dd" ref={root}>
      <button
        type="button"
        className="mw-model-dd-control"
        disabled={!models}
        aria-haspopup="listbox"
        aria-expanded={open}
        onClick={() => setOpen((o) => !o)}
      >
        <span className="mw-model-dd-face">{face}</span>
        <span className={open ? 'mw-model-dd-chevron mw-model-dd-chevron--open' : 'mw-model-dd-chevron'}>
          <ChevronIcon size={13} />
        </span>
      </button>
      {open && models && (
        <div className="mw-model-dd-menu" role="listbox" aria-label="Local models">
          {dropdownGroups(models, activeId, download).map((g) => (
            <div key={g.engine} className="mw-model-dd-group">
              <div className="mw-model-dd-head">
                <span className="mw-model-dd-engine">{g.label}</span>
                <span className="mw-hint">{g.facts}</span>
              </div>
              {g.models.map((row) => {
                const pickable = !row.inFlight && !row.blocked;
                const cls = ['mw-model-dd-row'];
                if (row.blocked) cls.push('mw-model-dd-row--blocked');
                if (row.active) cls.push('mw-model-dd-row--active');
                return (
                  <div
                    key={row.id}
                    className={cls.join(' ')}
                    role="option"
                    aria-selected={row.active}
                    aria-disabled={!pickable}
                    tabIndex={pickable ? 0 : -1}
                    onClick={() => {
                      if (!pickable) return;
                      onPick(row.id);
                      setOpen(false);
                    }}
                    onKeyDown={(e) => {
                      // Keys on the row's own buttons are theirs: Enter on "Delete" deletes.
                      if (e.target !== e.currentTarget) return;
                      if (pickable && (e.key === 'Enter' || e.key === ' ')) {
                        e.preventDefault();
                        onPick(row.id);
                        setOpen(false);
                      }
                    }}
                  >
                    <span className="mw-model-dd-check">{row.downloaded && <CheckIcon size={13} />}</span>
                    <span className="mw-model-dd-text">
                      <span className="mw-model-dd-name">{row.name}</span>
                      <span className="mw-mono mw-model-dd-meta">{row.meta}</span>
                    </span>
                    <span className="mw-model-dd-side" onClick={(e) => e.stopPropagation()}>
                      {row.downloaded && (
                        <button
                          type="button"
                          className="mw-btn mw-btn--ghost mw-btn--danger mw-model-dd-delete"
                          title="remove from disk"
                          onClick={() => onDelete(row.id)}
                        >
                          Delete
                        </button>
                      )}
                      {!row.downloaded && !row.inFlight && <span className="mw-hint">{row.sideLabel}</span>}
                      {row.inFlight && row.inFlightError && (
                        <button type="button" className="mw-btn" onClick={singleClick(() => onResume(row.id))}>
                          Resume
                        </button>
                      )}
                      {row.inFlight && !row.inFlightError && (
                        <button type="button" className="mw-btn" onClick={singleClick(onCancel)}>
                          Cancel
                        </button>
                      )}
                    </span>
                  </div>
                );
              })}
            </div>
          ))}
          <div className="mw-model-dd-foot mw-hint">Picking an undownloaded model downloads it, then switches to it.</div>
        </div>
      )}
    </div>
  );
}

/** The progress or the interrupted state of a download, with its one action. */
export function DownloadProgress({
  download,
  onCancel,
  onResume,
}: {
  download: DownloadState;
  onCancel: () => void;
  onResume: () => void;
}) {
  const percent = downloadPercent(download.received, download.total);
  if (download.error != null) {
    const { text, reason } = interruptedView(download);
    return (
      <span className="mw-dl-progress mw-dl-progress--stopped" title={reason ?? undefined}>
        <span className="mw-dl-stopped">
          <span className="mw-hint mw-hint--danger">{text}</span>
          {reason != null && <span className="mw-hint mw-dl-reason">{reason}</span>}
        </span>
        <button type="button" className="mw-btn" onClick={singleClick(onResume)}>
          Resume
        </button>
      </span>
    );
  }
  return (
    <span className="mw-dl-progress">
      <span className="mw-hint mw-mono">
        {percent}% of {formatSize(download.total)}
      </span>
      <span
        className="mw-dl-track"
        role="progressbar"
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={percent}
      >
        <span className="mw-dl-fill" style={{ width: `${percent}%` }} />
      </span>
      <button type="button" className="mw-btn" onClick={singleClick(onCancel)}>
        Cancel
      </button>
    </span>
  );
}

export function DownloadProgressRow({
  name,
  download,
  onCancel,
  onResume,
}: {
  name: string;
  download: DownloadState;
  onCancel: () => void;
  onResume: () => void;
}) {
  return (
    <div className="mw-dl-row mw-dl-row--wrap">
      <div className="mw-dl-main">
        <span className="mw-dl-label">{name}</span>
      </div>
      <div className="mw-dl-side">
        <DownloadProgress download={download} onCancel={onCancel} onResume={onResume} />
      </div>
    </div>
  );
}

export const formatterRegisters: { value: FormatterStyle; label: string }[] = [
  { value: 'casual', label: 'Casual' },
  { value: 'semi-casual', label: 'Semi-casual' },
  { value: 'semi-formal', label: 'Semi-formal' },
  { value: 'formal', label: 'Formal' },
];

interface FormatterProps {
  settings: Settings;
  formatterModel: ModelInfo | null;
  download: DownloadState | null;
  onPatch: (patch: Partial<Settings>) => void;
  onDownload: () => void;
  onCancel: () => void;
  onResume: () => void;
  onDelete: () => void;
}

export function FormatterSection({
  settings,
  formatterModel,
  download,
  onPatch,
  onDownload,
  onCancel,
  onResume,
  onDelete,
}: FormatterProps) {
  const view = formatterView(formatterModel, download);
  const ready = view.kind === 'ready';
  let side: React.ReactNode = null;
  if (view.kind === 'absent') {
    side = (
      <button type="button" className="mw-btn" disabled={view.blocked} onClick={singleClick(onDownload)}>
        Download {view.sizeLabel}
      </button>
    );
  } else if (view.kind === 'downloading' && download) {
    side = <DownloadProgress download={download} onCancel={onCancel} onResume={onResume} />;
  } else if (ready && formatterModel) {
    side = (
      <>
        <span className={settings.formatter_enabled ? 'mw-switch mw-switch--on' : 'mw-switch'}>
          <input
            type="checkbox"
            className="mw-switch-input"
            aria-label="Auto formatter"
            checked={settings.formatter_enabled}
            onChange={(e) => onPatch({ formatter_enabled: e.target.checked })}
          />
          <span className="mw-switch-knob" aria-hidden="true" />
        </span>
        <button
          type="button"
          className="mw-btn mw-btn--icon mw-btn--danger"
          aria-label="Delete the auto formatter model"
          title={`Delete the model (${formatSize(formatterModel.size_bytes)} on disk)`}
          onClick={singleClick(onDelete)}
        >
          <TrashIcon size={13} />
        </button>
      </>
    );
  }
  return (
    <>
      <div className="mw-dl-row mw-dl-row--wrap">
        <div className="mw-dl-main">
          <span className="mw-dl-label">Auto formatter</span>
          <span className="mw-hint">S1-mini cleans up your transcript after you dictate.</span>
        </div>
        <div className="mw-dl-side">{side}</div>
      </div>
      <div className="mw-dl-row">
        <div className="mw-dl-main">
          <span className="mw-dl-label">Register</span>
        </div>
        <div className="mw-dl-side">
          <Segmented
            label="Register"
            segments={formatterRegisters}
            value={settings.formatter_style}
            disabled={!(ready && settings.formatter_enabled)}
            onPick={(formatter_style) => onPatch({ formatter_style })}
          />
        </div>
      </div>
      <p className="mw-note">
        It can occasionally miss a word or get something wrong. It works best in English, and leaves other languages
        untouched. {platformText('formatterSpeed')}
      </p>
    </>
  );
}
