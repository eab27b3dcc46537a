// The page's one gateway to the shell: program commands, and the shell's event operations.
//
// Transport: the shell registers a script message handler with reply named "ostrel". Every
// message is a JSON text; every reply is a JSON text, {"ok": value} or {"error": "text"}. A reply
// of a megabyte or more comes in pieces: the shell answers {"pieces": n, "reply": name}, and the
// page asks for each piece by that name and its index; each answers "+" and its part of the text.
// The two prefixes read here as they stand ({"ok": and {"pieces":) are the shell's, named once in
// docs/bridge.md ("Reply prefixes").
// Events arrive as calls of window.__ostrel_event(name, payload) for each event this page
// listens to; the page fans each one out to its local handlers.

import type {
  Appearance,
  ModelDownloadDone,
  ModelDownloadProgress,
  PageId,
  StateChangedPayload,
  UpdatePayload,
} from './types';
import type { PermissionStatus } from './settings/settingsLogic';

/** What a handler given to ipc.listen receives. */
export interface BridgeEvent<T> {
  event: string;
  id: number;
  payload: T;
}

export type UnlistenFn = () => void;
export type EventHandler<T> = (event: BridgeEvent<T>) => void;

interface ScriptMessageHandler {
  postMessage(text: string): Promise<unknown>;
}

declare global {
  interface Window {
    webkit?: { messageHandlers?: { ostrel?: ScriptMessageHandler } };
    __ostrel_event?: (event: string, payload: unknown) => void;
    __ostrel_prepaint?: () => void;
  }
}

export type BridgeMessage =
  | { kind: 'command'; name: string; args: Record<string, unknown> }
  | { kind: 'shell'; op: string; args: Record<string, unknown> }
  | { kind: 'piece'; args: { reply: string; index: number } }
  | { kind: 'keep'; args: { state: string } }
  | { kind: 'kept'; args: Record<string, never> }
  | { kind: 'shape'; args: PillRect };

/** Where the HUD's pill lies in its window, in CSS pixels, before any transform. */
export interface PillRect {
  x: number;
  y: number;
  width: number;
  height: number;
}

const MALFORMED = 'malformed reply from the shell';

function errorText(err: unknown): string {
  if (typeof err === 'string') return err;
  if (err instanceof Error) return err.message;
  return String(err);
}

/** Sends one message and settles with the shell's answer as it came, unread. */
function postOnce(message: BridgeMessage): Promise<unknown> {
  const handler = window.webkit?.messageHandlers?.ostrel;
  if (!handler) return Promise.reject('the shell is not reachable');
  let pending: Promise<unknown>;
  try {
    // Posted synchronously, so a message sent while the page unloads still leaves it.
    pending = handler.postMessage(JSON.stringify(message));
  } catch (err) {
    return Promise.reject(errorText(err));
  }
  return Promise.resolve(pending).catch((err: unknown) => Promise.reject(errorText(err)));
}

// The prefix of a reply held in pieces ("Reply prefixes" in docs/bridge.md).
const PIECES = '{"pieces":';

/** The text of a reply that the shell hands over in pieces, all of them asked for at once. */
function gather(raw: string): Promise<string> {
  let held: { pieces?: unknown; reply?: unknown };
  try {
    held = JSON.parse(raw) as typeof held;
  } catch {
    return Promise.reject(MALFORMED);
  }
  const { pieces, reply } = held;
  if (typeof reply !== 'string' || typeof pieces !== 'number' || !Number.isInteger(pieces) || pieces < 1) {
    return Promise.reject(MALFORMED);
  }
  const asked: Promise<string>[] = [];
  for (let index = 0; index < pieces; index++) {
    asked.push(
      postOnce({ kind: 'piece', args: { reply, index } }).then((piece) => {
        if (typeof piece === 'string' && piece.startsWith('+')) return piece.slice(1);
        return replyValue(piece).then(() => Promise.reject(MALFORMED));
      }),
    );
  }
  return Promise.all(asked).then((parts) => parts.join(''));
}

/** Sends one message and settles with the reply as the shell handed it over, unread. */
function post(message: BridgeMessage): Promise<unknown> {
  return postOnce(message).then((raw) => (typeof raw === 'string' && raw.startsWith(PIECES) ? gather(raw) : raw));
}

/** A reply's `ok`, or a rejection with its `error` text. */
function replyValue(raw: unknown): Promise<unknown> {
  let reply: unknown;
  try {
    reply = typeof raw === 'string' ? JSON.parse(raw) : raw;
  } catch {
    return Promise.reject(MALFORMED);
  }
  if (reply !== null && typeof reply === 'object') {
    const r = reply as Record<string, unknown>;
    if ('error' in r) return Promise.reject(typeof r.error === 'string' ? r.error : JSON.stringify(r.error));
    if ('ok' in r) return Promise.resolve(r.ok);
  }
  return Promise.reject(MALFORMED);
}

/** Sends one message and settles with the reply's `ok`, or rejects with its `error` text. */
function send(message: BridgeMessage): Promise<unknown> {
  return post(message).then(replyValue);
}

const listeners = new Map<string, Map<number, EventHandler<unknown>>>();

function deliver(event: string, payload: unknown): void {
  const forEvent = listeners.get(event);
  if (!forEvent) return;
  for (const [id, handler] of [...forEvent]) {
    try {
      handler({ event, id, payload });
    } catch (err) {
      // One failing handler must not keep the event from the others.
      console.error(`event handler for ${event} failed:`, err);
    }
  }
}

if (typeof window !== 'undefined') window.__ostrel_event = deliver;

// The shell calls window.__ostrel_prepaint() once the page has loaded in a window that it keeps
// drawn, off every screen, while the window is hidden: what the page draws then nobody sees, and
// the page may draw there once what it will show, so that its first show is drawn at once.
let prepaintAsked = false;
const prepaintHandlers = new Set<() => void>();

/** Calls `handler` when the shell offers a hidden moment to draw in (at once if it already has). */
export function onPrepaint(handler: () => void): UnlistenFn {
  prepaintHandlers.add(handler);
  if (prepaintAsked) handler();
  return () => {
    prepaintHandlers.delete(handler);
  };
}

if (typeof window !== 'undefined') {
  window.__ostrel_prepaint = () => {
    if (prepaintAsked) return;
    prepaintAsked = true;
    for (const handler of [...prepaintHandlers]) handler();
  };
}

function invoke<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return send({ kind: 'command', name: command, args }) as Promise<T>;
}

/**
 * Like invoke, but settles with the JSON text of the reply's `ok` value, unparsed, for an answer of many
 * megabytes that its caller reads in steps. The shell writes a success as `{"ok":` + value + `}` ("Reply
 * prefixes" in docs/bridge.md); any other reply is read whole, as invoke reads it.
 */
function invokeText(command: string, args: Record<string, unknown> = {}): Promise<string> {
  return post({ kind: 'command', name: command, args }).then((raw) => {
    if (typeof raw === 'string' && raw.startsWith('{"ok":') && raw.endsWith('}')) return raw.slice(6, -1);
    return replyValue(raw).then((value) => JSON.stringify(value ?? null));
  });
}

let nextProvisionalId = -1;

async function listen<T>(event: string, handler: EventHandler<T>): Promise<UnlistenFn> {
  // The shell hands a page that is still starting the event it held for it as soon as it hears of the
  // listener, and that may come before its answer does: the handler is in place from the start, under
  // an id of its own until the shell's arrives.
  const provisional = nextProvisionalId--;
  const forEvent = listeners.get(event) ?? new Map<number, EventHandler<unknown>>();
  listeners.set(event, forEvent);
  forEvent.set(provisional, handler as EventHandler<unknown>);
  let id: unknown;
  try {
    const reply = await send({ kind: 'shell', op: 'event:listen', args: { event } });
    id = (reply as { id?: unknown } | null)?.id;
  } finally {
    forEvent.delete(provisional);
    if (forEvent.size === 0) listeners.delete(event);
  }
  if (typeof id !== 'number' || !Number.isInteger(id)) throw MALFORMED;
  const current = listeners.get(event) ?? new Map<number, EventHandler<unknown>>();
  listeners.set(event, current);
  current.set(id, handler as EventHandler<unknown>);
  let removed = false;
  return () => {
    if (removed) return;
    removed = true;
    const current = listeners.get(event);
    current?.delete(id);
    if (current?.size === 0) listeners.delete(event);
    send({ kind: 'shell', op: 'event:unlisten', args: { event, id } }).catch(() => {});
  };
}

/** Runs one of the shell's own operations ("window:start_dragging", ...). */
function shell(op: string, args: Record<string, unknown> = {}): Promise<unknown> {
  return send({ kind: 'shell', op, args });
}

/** Hands the shell the page's kept picture (src/kept.ts) to hold in the program's memory for this window. */
function keep(state: string): Promise<void> {
  return send({ kind: 'keep', args: { state } }).then(() => undefined);
}

/** The picture the shell holds for this window (what keep last handed it), or null. */
function kept(): Promise<string | null> {
  return send({ kind: 'kept', args: {} }).then((value) => (typeof value === 'string' ? value : null));
}

/**
 * Tells the shell where the HUD's pill is: a desktop that cannot show a transparent window
 * shows only that part of it. Failures are the shell's to mind, not the pill's.
 */
function shape(rect: PillRect): void {
  send({ kind: 'shape', args: rect }).catch(() => {});
}

export const ipc = { invoke, invokeText, listen, shell, keep, kept, shape };

// Subscribe functions: each hands its handler only the payload (or one field of it).

export const onStateChanged = (h: (p: StateChangedPayload) => void) =>
  listen<StateChangedPayload>('state-changed', (e) => h(e.payload));
export const onAudioLevel = (h: (rms: number) => void) =>
  listen<{ rms: number }>('audio-level', (e) => h(e.payload.rms));
export const onModelDownloadProgress = (h: (p: ModelDownloadProgress) => void) =>
  listen<ModelDownloadProgress>('model-download-progress', (e) => h(e.payload));
export const onModelDownloadDone = (h: (p: ModelDownloadDone) => void) =>
  listen<ModelDownloadDone>('model-download-done', (e) => h(e.payload));
export const onSettingsChanged = (h: () => void) => listen<null>('settings-changed', () => h());
export const onAppearanceChanged = (h: (p: Appearance) => void) =>
  listen<Appearance>('appearance-changed', (e) => h(e.payload));
export const onShowPage = (h: (p: PageId | string) => void) => listen<string>('show-page', (e) => h(e.payload));
export const onPermissionsChanged = (h: (p: PermissionStatus) => void) =>
  listen<PermissionStatus>('permissions-changed', (e) => h(e.payload));
export const onUpdateStatus = (h: (p: UpdatePayload) => void) =>
  listen<UpdatePayload>('update-status', (e) => h(e.payload));

/**
 * Keeps a subscription for as long as its owner lives: returns the clean-up to call on unmount.
 * A subscription that resolves after the clean-up ran is removed at once; one that fails
 * leaves the owner without updates.
 */
export function holdSubscription(subscribe: Promise<UnlistenFn>): () => void {
  let cancelled = false;
  let unlisten: UnlistenFn | undefined;
  subscribe.then(
    (u) => {
      if (cancelled) u();
      else unlisten = u;
    },
    () => {},
  );
  return () => {
    cancelled = true;
    unlisten?.();
  };
}
