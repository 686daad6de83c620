// Commands and events of the core.
import { MISSING_BRIDGE, transport, type BridgeEvent } from './transport';

export type UnlistenFn = () => void;
export type { BridgeEvent };

// Calls one command with one object of named arguments. Resolves with the command's JSON result;
// rejects with the error value exactly as the core produced it: a CommandError object
// ({code, message, technical}) or a text.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const bridge = transport();
  if (!bridge) return Promise.reject(MISSING_BRIDGE);
  return bridge.invoke(cmd, args) as Promise<T>;
}

// Subscribes to a named event; yields the operation that unsubscribes.
export async function listen<T = unknown>(
  event: string,
  handler: (event: BridgeEvent<T>) => void,
): Promise<UnlistenFn> {
  const bridge = transport();
  if (!bridge) throw MISSING_BRIDGE;
  let active = true;
  const remove = bridge.listen(event, (e) => {
    if (active) handler(e as BridgeEvent<T>);
  });
  return () => {
    if (!active) return;
    active = false;
    remove();
  };
}

// Tells the shell that the page has subscribed to its events: events held since the page
// started loading are delivered now, in order.
export async function pageReady(): Promise<void> {
  const bridge = transport();
  if (!bridge) throw MISSING_BRIDGE;
  await bridge.ready();
}
