// The window shell's operations for the page: dialogs, the system opener, reveal, restart,
// local-file URLs for <video>, drag-and-drop notifications and the core's log stream.
import { listen, type UnlistenFn } from './core';
import { MISSING_BRIDGE, transport, type NoArgs } from './transport';

export interface DialogFilter {
  name: string;
  extensions: string[];
}

export interface OpenDialogOptions {
  multiple?: boolean;
  directory?: boolean;
  filters?: DialogFilter[];
  defaultPath?: string;
  // Where the dialog opens when `defaultPath` is not an existing folder: the user's Videos or
  // Downloads folder, else the home folder.
  fallbackFolder?: 'videos' | 'downloads';
  title?: string;
}

export interface SaveDialogOptions {
  defaultPath?: string;
  fallbackFolder?: 'videos' | 'downloads';
  filters?: DialogFilter[];
  title?: string;
}

export interface MessageDialogOptions {
  message: string;
  title?: string;
  kind?: 'info' | 'warning' | 'error';
}

// Every operation of the window shell the page asks for: its arguments and its answer.
export interface Operations {
  dialog_open: [OpenDialogOptions, string | string[] | null];
  dialog_save: [SaveDialogOptions, string | null];
  dialog_message: [MessageDialogOptions, null];
  open_url: [{ url: string }, null];
  open_path: [{ path: string }, null];
  reveal: [{ path: string }, null];
  // Whether a notification was posted.
  notify: [{ body: string }, boolean];
  restart: [NoArgs, null];
  exit: [{ code?: number }, null];
}

export type OperationName = keyof Operations;

function op<K extends OperationName>(name: K, args: Operations[K][0]): Promise<Operations[K][1]> {
  const bridge = transport();
  if (!bridge) return Promise.reject(MISSING_BRIDGE);
  return bridge.op(name, args as Record<string, unknown>) as Promise<Operations[K][1]>;
}

// None when the user cancels; one path, or a list of paths with `multiple`.
export function openDialog(options: OpenDialogOptions = {}): Promise<string | string[] | null> {
  return op('dialog_open', { ...options });
}

export function saveDialog(options: SaveDialogOptions = {}): Promise<string | null> {
  return op('dialog_save', { ...options });
}

export function messageDialog(message: string, options: Omit<MessageDialogOptions, 'message'> = {}): Promise<null> {
  return op('dialog_message', { message, ...options });
}

// Only http, https, mailto and tel addresses are opened; others are refused.
export function openUrl(url: string): Promise<null> {
  return op('open_url', { url });
}

export function openPath(path: string): Promise<null> {
  return op('open_path', { path });
}

export async function revealItemInDir(paths: string | string[]): Promise<void> {
  const list = Array.isArray(paths) ? paths : [paths];
  for (const path of list) await op('reveal', { path });
}

// Posts a desktop notification with Velora's name as its title, but only while the window is not
// the active window; clicking it raises the window. Yields whether one was posted.
export function notifyIfInactive(body: string): Promise<boolean> {
  return op('notify', { body });
}

export function relaunch(): Promise<null> {
  return op('restart', {});
}

export function exitApp(code = 0): Promise<null> {
  return op('exit', { code });
}

// A URL the web view may load for a local file (used by <video> previews).
export function convertFileSrc(path: string): string {
  const bridge = transport();
  if (!bridge) throw MISSING_BRIDGE;
  const parts = path.split('/').filter((part, i) => i > 0 || part !== '');
  return bridge.previewBase + parts.map(encodeURIComponent).join('/');
}

export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: { x: number; y: number } }
  | { type: 'over'; position: { x: number; y: number } }
  | { type: 'drop'; paths: string[]; position: { x: number; y: number } }
  | { type: 'leave' };


export interface LogRecord {
  message: string;
  level: number;
}

// eslint-disable-next-line no-control-regex
const ANSI = /\u001b\[[0-9;?]*[ -/]*[@-~]|\u001b[@-Z\\-_]/g;

export function stripAnsi(text: string): string {
  return text.replace(ANSI, '');
}

const CONSOLE_BY_LEVEL: Record<number, 'log' | 'debug' | 'info' | 'warn' | 'error'> = {
  1: 'log',
  2: 'debug',
  3: 'info',
  4: 'warn',
  5: 'error',
};

// Prints every record of the core's log stream ("log://log") to the console at its level.
export function attachLogForwarding(target: Console = console): Promise<UnlistenFn> {
  return listen<LogRecord>('log://log', ({ payload }) => {
    const method = CONSOLE_BY_LEVEL[payload.level] ?? 'log';
    target[method](stripAnsi(payload.message));
  });
}
