// jsdom has no media queries: a controllable stand-in for window.matchMedia.
type Listener = (e: MediaQueryListEvent) => void;

export function installMatchMedia(initial: Record<string, boolean> = {}) {
  const matches = { ...initial };
  const listeners = new Map<string, Set<Listener>>();
  window.matchMedia = (query: string) =>
    ({
      get matches() {
        return matches[query] ?? false;
      },
      media: query,
      addEventListener: (_: string, l: Listener) => {
        if (!listeners.has(query)) listeners.set(query, new Set());
        listeners.get(query)!.add(l);
      },
      removeEventListener: (_: string, l: Listener) => listeners.get(query)?.delete(l),
    }) as unknown as MediaQueryList;
  return {
    set(query: string, value: boolean) {
      matches[query] = value;
      for (const l of listeners.get(query) ?? []) l({ matches: value, media: query } as MediaQueryListEvent);
    },
    listenerCount: (query: string) => listeners.get(query)?.size ?? 0,
    uninstall() {
      delete (window as { matchMedia?: unknown }).matchMedia;
    },
  };
}
