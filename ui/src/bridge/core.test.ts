import { afterEach, describe, expect, it } from 'vitest';
import type { ProcessProgress } from '../commands';
import { meta } from '../state/fixtures';
import { fakeCore, removeFakeCore } from '../test/fakeCore';
import { invoke, listen, pageReady } from './core';

const STATUS = { name: 'Velora', version: '1.0.0', backendOk: true };
const progress = (percent: number): ProcessProgress => ({ status: 'processing', percent, message: null, etaSecs: null, jobIndex: 1, jobTotal: 1, inputPath: '/v/a.mp4' });

afterEach(removeFakeCore);

describe('invoke', () => {
  it('sends the command with its arguments, an empty object when there are none', async () => {
    const core = fakeCore({ get_app_status: () => STATUS, inspect_video: ({ path }) => meta(path) });
    await expect(invoke('get_app_status')).resolves.toEqual(STATUS);
    await invoke('inspect_video', { path: '/v/a.mp4' });
    expect(core.calls).toEqual([
      ['get_app_status', {}],
      ['inspect_video', { path: '/v/a.mp4' }],
    ]);
  });

  it('rejects with the error value exactly as the core produced it', async () => {
    const commandError = { code: 'failed', message: 'Could not start FFmpeg on this device.', technical: 'ENOENT' };
    fakeCore({ process_batch: () => Promise.reject(commandError) });
    await expect(invoke('process_batch')).rejects.toBe(commandError);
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
    const { emit } = fakeCore();
    const seen: unknown[] = [];
    const unlisten = await listen<ProcessProgress>('process-progress', (e) => seen.push(e.payload));
    emit('process-progress', progress(10));
    emit('update-download-progress', { downloaded: 9, contentLength: null });
    unlisten();
    unlisten();
    emit('process-progress', progress(20));
    expect(seen).toEqual([progress(10)]);
  });
});

describe('pageReady', () => {
  it('tells the shell to deliver its held events', async () => {
    const core = fakeCore();
    await pageReady();
    expect(core.readyCount()).toBe(1);
  });
});
