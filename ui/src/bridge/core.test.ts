import { afterEach, describe, expect, it, vi } from 'vitest';
import { invoke, listen, pageReady } from './core';
import type { BridgeEvent, VeloraTransport } from './transport';

function install(overrides: Partial<VeloraTransport> = {}) {
  const listeners = new Map<string, Set<(e: BridgeEvent) => void>>();
  const fake = {
    invoke: vi.fn(async () => null),
    op: vi.fn(async () => null),
    ready: vi.fn(async () => null),
    listen: vi.fn((name: string, fn: (e: BridgeEvent) => void) => {
      const set = listeners.get(name) ?? new Set();
      listeners.set(name, set);
      set.add(fn);
      return () => set.delete(fn);
    }),
    previewBase: 'http://127.0.0.1:1/tok/',
    ...overrides,
  };
  window.__VELORA__ = fake as unknown as VeloraTransport;
  const emit = (name: string, payload: unknown) => listeners.get(name)?.forEach((fn) => fn({ event: name, payload }));
  return { fake, emit };
}

afterEach(() => {
  delete window.__VELORA__;
});

describe('invoke', () => {
  it('sends the command with its arguments, an empty object when there are none', async () => {
    const { fake } = install({ invoke: vi.fn(async () => ({ version: '1.0.0' })) });
    await expect(invoke('get_app_status')).resolves.toEqual({ version: '1.0.0' });
    await invoke('inspect_video', { path: '/v/a.mp4' });
    expect(fake.invoke).toHaveBeenNthCalledWith(1, 'get_app_status', {});
    expect(fake.invoke).toHaveBeenNthCalledWith(2, 'inspect_video', { path: '/v/a.mp4' });
  });

  it('rejects with the error value exactly as the core produced it', async () => {
    const commandError = { code: 'failed', message: 'Could not start FFmpeg on this device.', technical: 'ENOENT' };
    install({ invoke: vi.fn(() => Promise.reject(commandError)) });
    await expect(invoke('process_batch')).rejects.toBe(commandError);
    install({ invoke: vi.fn(() => Promise.reject('Command nope not found')) });
    await expect(invoke('nope')).rejects.toBe('Command nope not found');
  });

  it('rejects when the page runs without the shell', async () => {
    await expect(invoke('get_app_status')).rejects.toBe('The Velora bridge is not available in this page.');
    await expect(listen('x', () => {})).rejects.toBe('The Velora bridge is not available in this page.');
    await expect(pageReady()).rejects.toBe('The Velora bridge is not available in this page.');
  });
});

describe('listen', () => {
  it('hands events to the handler until the unsubscribe runs', async () => {
    const { emit } = install();
    const seen: unknown[] = [];
    const unlisten = await listen<number>('process-progress', (e) => seen.push(e.payload));
    emit('process-progress', 1);
    emit('other', 9);
    unlisten();
    unlisten();
    emit('process-progress', 2);
    expect(seen).toEqual([1]);
  });
});

describe('pageReady', () => {
  it('tells the shell to deliver its held events', async () => {
    const { fake } = install();
    await pageReady();
    expect(fake.ready).toHaveBeenCalledTimes(1);
  });
});
