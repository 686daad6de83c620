// A core and window shell for the page's tests, in place of window.__VELORA__: each command or
// operation a test gives a handler for answers through it, typed as the page's contract; any
// other is refused as the real ones refuse an unknown name. Records what the page asked for, and
// lets the test send events.
import type { Operations } from '../bridge/shell';
import type { BridgeEvent, VeloraTransport } from '../bridge/transport';
import type { AppSettings, Commands, Events, MediaToolsStatus, Preset } from '../commands';

type Handler<A, R> = (args: A) => R | Promise<R>;

export type CommandHandlers = { [K in keyof Commands]: Handler<Commands[K][0], Commands[K][1]> };
export type OperationHandlers = { [K in keyof Operations]: Handler<Operations[K][0], Operations[K][1]> };
// Command and operation names never coincide, so one map holds the handlers of both.
export type Handlers = CommandHandlers & OperationHandlers;

export interface FakeCore {
  // The commands sent, in order, with their arguments.
  readonly calls: Array<[string, Record<string, unknown>]>;
  // The operations asked of the window shell, in order, with their arguments.
  readonly ops: Array<[string, Record<string, unknown>]>;
  // The names of both, in the order they were asked for.
  readonly asked: string[];
  // How often the page said it listens (pageReady).
  readonly readyCount: () => number;
  // Delivers an event to every listener of its name.
  emit<K extends keyof Events>(name: K, payload: Events[K]): void;
  listening(name: keyof Events): boolean;
}

// Answers with the handler's value, or rejects with what it throws or rejects with.
async function answer(handler: ((args: never) => unknown) | undefined, args: Record<string, unknown>, missing: string): Promise<unknown> {
  if (!handler) throw missing;
  return handler(args as never);
}

// Installs the fake as window.__VELORA__; removeFakeCore takes it away.
export function fakeCore(handlers: Partial<Handlers> = {}, previewBase = 'http://127.0.0.1:1/t/'): FakeCore {
  const table = handlers as Record<string, ((args: never) => unknown) | undefined>;
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const calls: Array<[string, Record<string, unknown>]> = [];
  const ops: Array<[string, Record<string, unknown>]> = [];
  const asked: string[] = [];
  let ready = 0;
  const transport: VeloraTransport = {
    invoke(cmd, args = {}) {
      calls.push([cmd, args]);
      asked.push(cmd);
      return answer(table[cmd], args, `Command ${cmd} not found`);
    },
    op(name, args = {}) {
      ops.push([name, args]);
      asked.push(name);
      return answer(table[name], args, `Operation ${name} not found`);
    },
    listen(name, handler) {
      const set = listeners.get(name) ?? new Set();
      listeners.set(name, set);
      set.add(handler);
      return () => set.delete(handler);
    },
    async ready() {
      ready += 1;
      return null;
    },
    previewBase,
  };
  window.__VELORA__ = transport;
  return {
    calls,
    ops,
    asked,
    readyCount: () => ready,
    emit(name, payload) {
      for (const handler of [...(listeners.get(name) ?? [])]) handler({ event: name, payload });
    },
    listening: (name) => (listeners.get(name)?.size ?? 0) > 0,
  };
}

export function removeFakeCore(): void {
  delete window.__VELORA__;
}

export const READY_TOOLS: MediaToolsStatus = {
  targetTriple: 'x86_64-unknown-linux-gnu',
  ffmpeg: { name: 'ffmpeg', expectedPath: '/a/ffmpeg', present: true, runnable: true },
  ffprobe: { name: 'ffprobe', expectedPath: '/a/ffprobe', present: true, runnable: true },
  ready: true,
};

export const FIRST_SETTINGS: AppSettings = { exportDir: null, appearance: 'system', window: null, lastSpeed: null, lastAudio: null, lastPresetId: null };

// The answers of a first start with these presets: FFmpeg ready, nothing remembered, no History;
// what the page stores is taken as stored.
export function startUpHandlers(presets: Preset[]): Partial<Handlers> {
  return {
    get_app_status: () => ({ name: 'Velora', version: '1.0.0', backendOk: true }),
    get_media_tools_status: () => READY_TOOLS,
    list_presets: () => presets,
    get_settings: () => FIRST_SETTINGS,
    get_history: () => [],
    add_history: ({ entries }) => entries,
    save_preferences: ({ change }) => ({ ...FIRST_SETTINGS, ...change }),
  };
}
