export { pageReady, type UnlistenFn, type BridgeEvent } from './core';
export { normaliseError, type ErrorInfo } from './errors';
export * from './shell';
