import { useCallback, useEffect, useRef, useState } from 'react';
import { holdSubscription, ipc, onModelDownloadDone, onModelDownloadProgress } from '../ipc';
import type { ModelDownloadDone } from '../types';
import { downloadReducer, trackDownload, type DownloadAction, type DownloadState, type ModelInfo } from './models';

/**
 * Follows the one model download a page shows, from the two download events. `onLanded` runs after a
 * followed download finished well (the page reloads its lists there).
 */
export function useDownloadFollower(onLanded: (id: string) => void) {
  const [download, setDownload] = useState<DownloadState | null>(null);
  // Event handlers read the newest record, not the one of the render they were made in.
  const ref = useRef<DownloadState | null>(null);
  const landed = useRef(onLanded);
  landed.current = onLanded;

  const apply = useCallback((action: DownloadAction) => {
    ref.current = downloadReducer(ref.current, action);
    setDownload(ref.current);
  }, []);

  useEffect(() => {
    const dropProgress = holdSubscription(onModelDownloadProgress((payload) => apply({ type: 'progress', payload })));
    const dropDone = holdSubscription(
      onModelDownloadDone((payload: ModelDownloadDone) => {
        const followed = ref.current != null && ref.current.id === payload.id;
        apply({ type: 'done', payload });
        if (followed && payload.ok) landed.current(payload.id);
      }),
    );
    return () => {
      dropProgress();
      dropDone();
    };
  }, [apply]);

  const send = useCallback(
    (id: string) => {
      ipc.invoke('download_model', { id, activateOnComplete: true }).catch((err: unknown) => {
        apply({ type: 'failed', id, error: String(err) });
      });
    },
    [apply],
  );

  /** Follow a download of `id` (from what the list says is on disk already) and start it. */
  const start = useCallback(
    (id: string, models: ModelInfo[] | null | undefined) => {
      apply({ type: 'track', download: trackDownload(id, models) });
      send(id);
    },
    [apply, send],
  );

  const resume = useCallback(
    (id: string) => {
      apply({ type: 'resume', id });
      send(id);
    },
    [apply, send],
  );

  /** The page changes nothing until the done event says how the download ended. */
  const cancel = useCallback(() => {
    ipc.invoke('cancel_download').catch(() => {});
  }, []);

  /** Follow a download the back end already runs (found in a model list), unless one is followed. */
  const adopt = useCallback(
    (model: ModelInfo | null | undefined, onlyIfNone: boolean) => {
      if (!model || model.state !== 'downloading') return;
      if (onlyIfNone && ref.current != null) return;
      apply({ type: 'track', download: trackDownload(model.id, [model]) });
    },
    [apply],
  );

  return { download, downloadRef: ref, start, resume, cancel, adopt };
}
