// The transport the window shell injects into the page as window.__VELORA__ (see the shell's
// bridge.js). Everything else in the page reaches the core through the functions of this folder.

export interface BridgeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface VeloraTransport {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  op(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(name: string, handler: (event: BridgeEvent) => void): () => void;
  ready(): Promise<unknown>;
  readonly previewBase: string;
}

declare global {
  interface Window {
    __VELORA__?: VeloraTransport;
  }
}

// The arguments of a command or operation that takes none.
export type NoArgs = Record<string, never>;

export const MISSING_BRIDGE = 'The Velora bridge is not available in this page.';

export function transport(): VeloraTransport | undefined {
  return typeof window === 'undefined' ? undefined : window.__VELORA__;
}
