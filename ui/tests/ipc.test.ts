import { afterEach, describe, expect, it, vi } from 'vitest';
import { holdSubscription, ipc, onAudioLevel, onSettingsChanged, onStateChanged } from '../src/ipc';
import { failWith, installStandInBridge } from '../src/standin/bridge';

const flush = () => new Promise((r) => setTimeout(r, 0));

afterEach(() => {
  delete window.webkit;
});

describe('ipc.invoke', () => {
  it('sends the command as the JSON text of the bridge and resolves with ok', async () => {
    const sent: string[] = [];
    window.webkit = {
      messageHandlers: {
        ostrel: { postMessage: async (text: string) => (sent.push(text), '{"ok":{"a":[1,2]}}') },
      },
    };
    await expect(ipc.invoke('get_history', { limit: 100000 })).resolves.toEqual({ a: [1, 2] });
    await expect(ipc.invoke('get_state')).resolves.toEqual({ a: [1, 2] });
    expect(sent).toEqual([
      '{"kind":"command","name":"get_history","args":{"limit":100000}}',
      '{"kind":"command","name":"get_state","args":{}}',
    ]);
  });

  it('resolves null results and rejects with the error text exactly as the back end gives it', async () => {
    const bridge = installStandInBridge(window, {
      commands: { copy_text: failWith('the pasteboard rejected the write'), cancel_download: null },
    });
    await expect(ipc.invoke('cancel_download')).resolves.toBeNull();
    await expect(ipc.invoke('copy_text', { text: 'x' })).rejects.toBe('the pasteboard rejected the write');
    expect(bridge.calls('copy_text')).toEqual([{ text: 'x' }]);
  });

  it.each([
    ['a reply that is not JSON', async () => 'nope', 'malformed reply from the shell'],
    ['a reply with neither ok nor error', async () => '{"value":1}', 'malformed reply from the shell'],
    ['a reply that is a JSON string', async () => '"ok"', 'malformed reply from the shell'],
    ['a rejected post', async () => Promise.reject(new Error('handler gone')), 'handler gone'],
    [
      'a post that throws',
      () => {
        throw new Error('cannot post');
      },
      'cannot post',
    ],
  ])('rejects with a plain text on %s', async (_, postMessage, text) => {
    window.webkit = { messageHandlers: { ostrel: { postMessage: postMessage as () => Promise<unknown> } } };
    await expect(ipc.invoke('get_state')).rejects.toBe(text);
  });

  it.each([
    ['the text of ok as the shell wrote it', '{"ok":[{"a":1},"x"]}', '[{"a":1},"x"]'],
    ['ok read whole from a reply written otherwise', '{ "ok" : [1, 2] }', '[1,2]'],
    ['ok read whole from a reply that is not text', { ok: [1] }, '[1]'],
    ['null for an ok of null', '{"ok":null}', 'null'],
  ])('invokeText resolves with %s', async (_, reply, text) => {
    window.webkit = { messageHandlers: { ostrel: { postMessage: async () => reply } } };
    await expect(ipc.invokeText('get_history', { limit: 1 })).resolves.toBe(text);
  });

  it('invokeText rejects as invoke does', async () => {
    installStandInBridge(window, { commands: { get_history: failWith('history unreadable') } });
    await expect(ipc.invokeText('get_history')).rejects.toBe('history unreadable');
    window.webkit = { messageHandlers: { ostrel: { postMessage: async () => 'nope' } } };
    await expect(ipc.invokeText('get_history')).rejects.toBe('malformed reply from the shell');
  });

  // A reply of a megabyte or more, as the shell hands it over: its pieces asked for at once, in any
  // order of answers, and put together in their order.
  function piecesShell(pieces: Record<number, string>, count = Object.keys(pieces).length) {
    const asked: unknown[] = [];
    const postMessage = async (text: string) => {
      const message = JSON.parse(text) as { kind: string; args: { reply: string; index: number } };
      if (message.kind !== 'piece') return `{"pieces":${count},"reply":"r1"}`;
      asked.push(message.args);
      const { index } = message.args;
      await new Promise((r) => setTimeout(r, (count - index) * 2));
      return index in pieces ? pieces[index] : '{"error":"no such reply"}';
    };
    window.webkit = { messageHandlers: { ostrel: { postMessage } } };
    return asked;
  }

  it('takes a reply handed over in pieces', async () => {
    const asked = piecesShell({ 0: '+{"ok":[{"t', 1: '+":"é"},', 2: '+2]}' });
    await expect(ipc.invoke('get_history')).resolves.toEqual([{ t: 'é' }, 2]);
    expect(asked).toEqual([0, 1, 2].map((index) => ({ reply: 'r1', index })));
    piecesShell({ 0: '+{"ok":[1,', 1: '+2]}' });
    await expect(ipc.invokeText('get_history')).resolves.toBe('[1,2]');
    piecesShell({ 0: '+{"error":"history ', 1: '+unreadable"}' });
    await expect(ipc.invoke('get_history')).rejects.toBe('history unreadable');
  });

  it.each([
    ['a piece the shell no longer holds', { 0: '+{"ok":', 1: '+1}' }, 3, 'no such reply'],
    ['a piece that is not one', { 0: '+{"ok":', 1: '1}' }, 2, 'malformed reply from the shell'],
    ['no pieces at all', {}, 0, 'malformed reply from the shell'],
  ])('rejects %s', async (_, pieces, count, text) => {
    piecesShell(pieces, count);
    await expect(ipc.invoke('get_history')).rejects.toBe(text);
  });

  it('rejects when the page runs outside the shell', async () => {
    await expect(ipc.invoke('get_state')).rejects.toBe('the shell is not reachable');
  });

  it('passes the shell refusal of an operation on as the rejection', async () => {
    installStandInBridge(window);
    await expect(ipc.shell('updater:check')).rejects.toBe('operation not allowed: updater:check');
  });
});

describe('ipc.listen', () => {
  it('registers with the shell and hands each handler the event record', async () => {
    const bridge = installStandInBridge(window);
    const got: unknown[] = [];
    const unlisten = await ipc.listen('history-updated', (e) => got.push(e));
    expect(bridge.messages.at(-1)).toEqual({ kind: 'shell', op: 'event:listen', args: { event: 'history-updated' } });
    bridge.emit('history-updated', {});
    expect(got).toEqual([{ event: 'history-updated', id: 1, payload: {} }]);

    unlisten();
    expect(bridge.messages.at(-1)).toEqual({
      kind: 'shell',
      op: 'event:unlisten',
      args: { event: 'history-updated', id: 1 },
    });
    await flush();
    expect(bridge.emit('history-updated', {})).toBe(false);
    window.__ostrel_event?.('history-updated', {}); // a late delivery reaches nobody
    expect(got).toHaveLength(1);
    unlisten(); // a second call does nothing
    expect(bridge.shellOps().filter((op) => op === 'event:unlisten')).toHaveLength(1);
  });

  it('delivers to every listener of the name even when one of them throws', async () => {
    const bridge = installStandInBridge(window);
    const error = vi.spyOn(console, 'error').mockImplementation(() => {});
    const a = vi.fn(() => {
      throw new Error('boom');
    });
    const b = vi.fn();
    const other = vi.fn();
    await ipc.listen('show-page', a);
    await ipc.listen('show-page', b);
    await ipc.listen('settings-changed', other);
    bridge.emit('show-page', 'account');
    expect(a).toHaveBeenCalledOnce();
    expect(b).toHaveBeenCalledWith(expect.objectContaining({ payload: 'account' }));
    expect(other).not.toHaveBeenCalled();
    expect(error).toHaveBeenCalledOnce();
  });

  it('hands on an event that the shell delivers before its answer', async () => {
    // A page that is still starting gets the event held for it as soon as the shell hears of the listener.
    let answer: (raw: string) => void = () => {};
    window.webkit = { messageHandlers: { ostrel: { postMessage: () => new Promise<string>((r) => (answer = r)) } } };
    const got: unknown[] = [];
    const listening = ipc.listen('state-changed', (e) => got.push(e.payload));
    window.__ostrel_event?.('state-changed', { state: 'error', message: 'no default input device' });
    answer('{"ok":{"id":7}}');
    await listening;
    window.__ostrel_event?.('state-changed', { state: 'idle' });
    expect(got).toEqual([{ state: 'error', message: 'no default input device' }, { state: 'idle' }]);
  });

  it('rejects when the shell refuses the subscription or answers without an id', async () => {
    window.webkit = { messageHandlers: { ostrel: { postMessage: async () => '{"ok":null}' } } };
    await expect(ipc.listen('state-changed', () => {})).rejects.toBe('malformed reply from the shell');
  });
});

describe('subscribe functions', () => {
  it('hand on only the payload, the rms field, or nothing', async () => {
    const bridge = installStandInBridge(window);
    const states: unknown[] = [];
    const levels: unknown[] = [];
    const changed: unknown[][] = [];
    await onStateChanged((p) => states.push(p));
    await onAudioLevel((rms) => levels.push(rms));
    await onSettingsChanged((...args: unknown[]) => changed.push(args));
    bridge.emit('state-changed', { state: 'done', words: 3, costUsd: 0.01 });
    bridge.emit('audio-level', { rms: 0.25 });
    bridge.emit('settings-changed', null);
    expect(states).toEqual([{ state: 'done', words: 3, costUsd: 0.01 }]);
    expect(levels).toEqual([0.25]);
    expect(changed).toEqual([[]]);
  });

  it('holdSubscription removes a subscription that resolves after its owner has gone', async () => {
    const bridge = installStandInBridge(window);
    const handler = vi.fn();
    const release = holdSubscription(onStateChanged(handler));
    release();
    await flush();
    expect(bridge.listenerCount('state-changed')).toBe(0);
    window.__ostrel_event?.('state-changed', { state: 'recording' });
    expect(handler).not.toHaveBeenCalled();
  });

  it('holdSubscription keeps a live subscription until released, and survives a failed one', async () => {
    const bridge = installStandInBridge(window);
    const release = holdSubscription(onStateChanged(() => {}));
    await flush();
    expect(bridge.listenerCount('state-changed')).toBe(1);
    release();
    await flush();
    expect(bridge.listenerCount('state-changed')).toBe(0);
    expect(() => holdSubscription(Promise.reject('operation not allowed: event:listen'))()).not.toThrow();
  });
});
