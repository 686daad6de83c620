import { afterEach, describe, expect, it, vi } from 'vitest';
import type { VeloraTransport } from '../bridge/transport';
import { importPaths } from '../operations';
import { meta, row, state } from './fixtures';
import { clearAll, isSupportedPath, queueFootText, removeRow, statusBadgeText, supportedPaths, tileText, toolsLine } from './queue';
import { createStore } from './store';

describe('the import filter', () => {
  it.each([
    ['/v/clip.mp4', true],
    ['/v/CLIP.MP4', true],
    ['/v/a.M4v', true],
    ['/v/a.mov', true],
    ['/v/a.mkv', true],
    ['/v/a.WebM', true],
    ['/v/a.avi', true],
    ['/v/notes.txt', false],
    ['/v/mp4', false],
    ['/v/clip.mp4.part', false],
    ['/v.mp4/readme', false],
    ['/v/clip.', false],
  ])('%s supported: %s', (path, supported) => expect(isSupportedPath(path)).toBe(supported));

  it('keeps the supported paths in their given order', () => {
    expect(supportedPaths(['/b.mkv', '/x.txt', '/a.MP4', '/y'])).toEqual(['/b.mkv', '/a.MP4']);
  });
});

describe('importPaths', () => {
  afterEach(() => {
    delete window.__VELORA__;
  });

  // A core whose inspect_video answers after the test lets it; records the calls in flight.
  function fakeCore(fail: Record<string, unknown> = {}) {
    const calls: string[] = [];
    let inFlight = 0;
    let most = 0;
    window.__VELORA__ = {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        expect(cmd).toBe('inspect_video');
        const path = String(args!.path);
        calls.push(path);
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight -= 1;
        if (path in fail) throw fail[path];
        return meta(path);
      }),
      op: vi.fn(),
      listen: vi.fn(),
      ready: vi.fn(),
      previewBase: 'http://127.0.0.1:1/t/',
    } as unknown as VeloraTransport;
    return { calls, most: () => most };
  }

  it('inspects kept paths one at a time, skips queued paths and turns a failed inspection into a failed row', async () => {
    const core = fakeCore({ '/v/broken.mp4': { code: 'failed', message: 'Could not read this video file.', technical: 'moov atom not found' } });
    const store = createStore(state({ queue: [row('old')], selectedItemId: 'old', successMessage: 'Done.', lastOutputPath: '/o.mp4', detailsShown: true }));
    await importPaths(store, ['/v/notes.txt', '/v/CLIP.MP4', '/v/old.mp4', '/v/broken.mp4', '/v/CLIP.MP4']);
    const s = store.get();
    expect(core.calls).toEqual(['/v/CLIP.MP4', '/v/broken.mp4']);
    expect(core.most()).toBe(1);
    expect(s.queue.map((r) => [r.path, r.fileName, r.status, r.error])).toEqual([
      ['/v/old.mp4', 'old.mp4', 'queued', null],
      ['/v/CLIP.MP4', 'CLIP.MP4', 'queued', null],
      ['/v/broken.mp4', 'broken.mp4', 'failed', 'Could not read this video file.'],
    ]);
    expect(s.queue[2].meta).toBeNull();
    // The selection follows the last inspected row, not the failed one.
    expect(s.selectedItemId).toBe(s.queue[1].id);
    expect(s).toMatchObject({ importing: false, errorMessage: null, successMessage: null, lastOutputPath: null, detailsShown: false });
  });

  it('a drop of only unsupported files shows the error and changes nothing else', async () => {
    const core = fakeCore();
    const before = state({ queue: [row('a')], successMessage: 'Saved preset “x”.' });
    const store = createStore(before);
    await importPaths(store, ['/v/a.txt', '/v/b.jpg']);
    expect(core.calls).toEqual([]);
    expect(store.get()).toEqual({ ...before, errorMessage: 'Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version.', errorDetail: null });
  });

  it('a file already queued adds nothing and says nothing', async () => {
    fakeCore();
    const before = state({ queue: [row('a')] });
    const store = createStore(before);
    await importPaths(store, ['/v/a.mp4']);
    expect(store.get().queue).toEqual(before.queue);
    expect(store.get().errorMessage).toBeNull();
  });
});

describe('queue rows', () => {
  it.each([
    ['an MKV row, its container', { path: '/v/talk.mkv', meta: meta('/v/talk.mkv') }, 'MKV'],
    ['a failed row, its extension', { path: '/v/broken.mp4', meta: null }, 'MP4'],
    ['a path without extension', { path: '/v/clip', meta: null }, 'VID'],
  ])('the tile of %s', (_, item, text) => expect(tileText(item)).toBe(text));

  it.each([
    [{ status: 'queued', progressPercent: null }, 'Ready'],
    [{ status: 'processing', progressPercent: 41.6 }, '42%'],
    [{ status: 'processing', progressPercent: null }, 'processing'],
    [{ status: 'completed', progressPercent: 100 }, 'completed'],
    [{ status: 'failed', progressPercent: null }, 'failed'],
    [{ status: 'cancelled', progressPercent: null }, 'cancelled'],
  ] as const)('the badge of %j reads %s', (item, text) => expect(statusBadgeText(item)).toBe(text));

  const tool = (present: boolean, runnable: boolean) => ({ name: 'x', expectedPath: '/x', present, runnable });
  it.each([
    ['unknown status', null, null],
    ['ready tools', { targetTriple: 't', ffmpeg: tool(true, true), ffprobe: tool(true, true), ready: true }, null],
    ['tools present that do not start', { targetTriple: 't', ffmpeg: tool(true, false), ffprobe: tool(true, true), ready: false }, 'Media tools failed to start. Reinstall Velora.'],
    ['a missing tool', { targetTriple: 't', ffmpeg: tool(true, true), ffprobe: tool(false, false), ready: false }, 'Install FFmpeg and FFprobe sidecars before import works.'],
  ])('the tools line with %s', (_, tools, line) => expect(toolsLine(tools)).toBe(line));

  it('removing the selected row selects the first remaining row; another removal keeps the selection', () => {
    const s = state({ queue: [row('a'), row('b'), row('c')], selectedItemId: 'b' });
    expect(removeRow(s, 'b')).toMatchObject({ selectedItemId: 'a' });
    expect(removeRow(s, 'c')).toMatchObject({ selectedItemId: 'b' });
    expect(removeRow(state({ queue: [row('a')], selectedItemId: 'a' }), 'a')).toMatchObject({ queue: [], selectedItemId: null });
  });

  it('Clear all empties the queue, the selection, the flashes and the run state', () => {
    const s = state({ queue: [row('a')], selectedItemId: 'a', errorMessage: 'e', errorDetail: 'd', successMessage: 'ok', lastOutputPath: '/o', detailsShown: true, cancelRequested: true });
    expect(clearAll(s)).toEqual(state());
  });

  it('while a run is under way, Remove and Clear all change nothing', () => {
    const s = state({ queue: [row('a'), row('b', 'processing')], selectedItemId: 'a', processing: true });
    expect(removeRow(s, 'a')).toBe(s);
    expect(clearAll(s)).toBe(s);
  });

  it.each([
    [[row('a')], false, 0, 'Total 1 file'],
    [[row('a'), row('b', 'failed')], false, 0, 'Total 2 files · 0 done · 1 failed · 0 cancelled'],
    [[row('a', 'completed'), row('b', 'cancelled'), row('c')], false, 0, 'Total 3 files · 1 done · 0 failed · 1 cancelled'],
    [[row('a', 'completed'), row('b', 'processing')], true, 70, 'Total 2 files · 1 done · 0 failed · 0 cancelled · 70%'],
  ])('the foot of %#', (queue, processing, percent, text) => expect(queueFootText(queue, processing, percent)).toBe(text));
});
