// A stand-in for the desktop shell's side of the page bridge, for tests and for viewing the
// pages in an ordinary browser. It answers messages exactly as the shell does (JSON text in,
// {"ok": ...} or {"error": "..."} out), records every message, and delivers events through
// window.__ostrel_event to the event names the page listens to.

import type { BridgeMessage } from '../ipc';
import { defaultAppearance } from '../theme/appearance';
import type { Settings } from '../types';

/** A command's answer: a value, or a function of the arguments. Throwing a string fails the call. */
export type CommandAnswer = unknown | ((args: Record<string, unknown>) => unknown);

export interface StandInOptions {
  /** Overrides of the default settings that get_settings answers. */
  settings?: Partial<Settings>;
  /** Answers by command name, over the defaults. */
  commands?: Record<string, CommandAnswer>;
}

export const defaultSettings = (): Settings => ({
  active_provider: 'local',
  openai_model: 'gpt-transcribe',
  openrouter_model: 'google/gemini-2.5-flash',
  groq_model: 'whisper-large-v3-turbo',
  local_model: 'large-v3-turbo-q5_0',
  hotkey_keycode: 61,
  copy_last_shortcut: 'alt+shift+cmd+KeyC',
  mic_device: null,
  language_hint: null,
  launch_at_login: false,
  onboarding_completed: false,
  appearance: { ...defaultAppearance },
  auto_update: true,
  formatter_enabled: false,
  formatter_style: 'semi-formal',
});

/** Shell operations the stand-in runs; any other is refused as the shell refuses it. */
const shellOps = new Set(['event:listen', 'event:unlisten', 'window:start_dragging', 'window:toggle_maximize']);

/** An answer that never settles, as restart_for_update never answers. */
export const never = (): Promise<never> => new Promise<never>(() => {});

/** Fails a command with the given error text. */
export const failWith =
  (text: string) =>
  (): never => {
    throw text;
  };

export class StandInBridge {
  /** Every message the page sent, parsed, oldest first. */
  readonly messages: BridgeMessage[] = [];
  settings: Settings;
  private readonly answers: Record<string, CommandAnswer>;
  private readonly listening = new Map<number, string>();
  /** What the page handed over to keep for its window, as the shell holds it across reloads. */
  keptState: string | null = null;
  private nextId = 1;

  constructor(
    private readonly target: Window,
    options: StandInOptions = {},
  ) {
    this.settings = { ...defaultSettings(), ...options.settings };
    this.answers = {
      get_settings: () => this.settings,
      set_settings: (args: Record<string, unknown>) => {
        this.settings = args.settings as Settings;
        return null;
      },
      get_state: 'idle',
      copy_text: null,
      open_support: null,
      ...options.commands,
    };
  }

  /** Sets or replaces the answer of one command. */
  answer(name: string, value: CommandAnswer): void {
    this.answers[name] = value;
  }

  /** The arguments of every call of one command, oldest first. */
  calls(name: string): Record<string, unknown>[] {
    return this.messages.flatMap((m) => (m.kind === 'command' && m.name === name ? [m.args] : []));
  }

  /** The shell operations the page asked for, by name, oldest first. */
  shellOps(): string[] {
    return this.messages.flatMap((m) => (m.kind === 'shell' ? [m.op] : []));
  }

  /** How many listeners the page holds for an event name. */
  listenerCount(event: string): number {
    return [...this.listening.values()].filter((e) => e === event).length;
  }

  /** Sends an event as the shell does: once, and only if the page listens to it. */
  emit(event: string, payload: unknown): boolean {
    if (this.listenerCount(event) === 0) return false;
    this.target.__ostrel_event?.(event, JSON.parse(JSON.stringify(payload ?? null)));
    return true;
  }

  /** The shell's side of postMessage. */
  async receive(text: string): Promise<string> {
    const message = JSON.parse(text) as BridgeMessage;
    this.messages.push(message);
    try {
      return JSON.stringify({ ok: (await this.run(message)) ?? null });
    } catch (err) {
      return JSON.stringify({ error: typeof err === 'string' ? err : String(err) });
    }
  }

  private async run(message: BridgeMessage): Promise<unknown> {
    if (message.kind === 'command') {
      if (!(message.name in this.answers)) throw `unknown command: ${message.name}`;
      const answer = this.answers[message.name];
      return typeof answer === 'function' ? await answer(message.args) : answer;
    }
    // Every answer here is short: the shell holds no reply in pieces.
    if (message.kind === 'piece') throw 'no such reply';
    if (message.kind === 'keep') {
      this.keptState = message.args.state;
      return null;
    }
    if (message.kind === 'kept') return this.keptState;
    if (message.kind === 'shape') return null;
    if (!shellOps.has(message.op)) throw `operation not allowed: ${message.op}`;
    if (message.op === 'event:listen') {
      const id = this.nextId++;
      this.listening.set(id, String(message.args.event));
      return { id };
    }
    if (message.op === 'event:unlisten') {
      this.listening.delete(Number(message.args.id));
    }
    return null;
  }

  /** Forgets every listener, as the shell does when the page reloads. */
  reload(): void {
    this.listening.clear();
  }
}

export function installStandInBridge(target: Window = window, options: StandInOptions = {}): StandInBridge {
  const bridge = new StandInBridge(target, options);
  target.webkit = { messageHandlers: { ostrel: { postMessage: (text: string) => bridge.receive(text) } } };
  return bridge;
}
