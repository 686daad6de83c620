import { afterEach, describe, expect, it } from 'vitest';
import { fakeCore, removeFakeCore } from '../test/fakeCore';
import { importPaths } from '../operations';
import { meta, row, state } from './fixtures';
import {
  clearAll,
  clearAllWithUndo,
  importNotice,
  isSupportedPath,
  knownPath,
  queueActions,
  queueFootText,
  readingText,
  removeFinished,
  removeRow,
  removeUnreadable,
  restoreRows,
  retryAllFailedAndCancelled,
  retryRow,
  statusBadgeText,
  supportedPaths,
  tileText,
  toolsLine,
} from './queue';
import type { QueueItem } from './page';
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
  afterEach(removeFakeCore);

  // A core whose inspect_video answers a moment later; counts the inspections in flight.
  function inspectingCore(fail: Record<string, unknown> = {}) {
    let inFlight = 0;
    let most = 0;
    const core = fakeCore({
      inspect_video: async ({ path }) => {
        inFlight += 1;
        most = Math.max(most, inFlight);
        await new Promise((r) => setTimeout(r, 5));
        inFlight -= 1;
        if (path in fail) throw fail[path];
        return meta(path);
      },
    });
    // The paths inspected, in order; any other command would be listed under its own name.
    const inspected = () => core.calls.map(([cmd, args]) => (cmd === 'inspect_video' ? args.path : cmd));
    return { inspected, most: () => most };
  }

  it('inspects kept paths one at a time, skips queued paths and turns a refused inspection into an unreadable row', async () => {
    const core = inspectingCore({ '/v/broken.mp4': { code: 'failed', message: 'Could not read this video file.', technical: 'moov atom not found' } });
    const store = createStore(state({ queue: [row('old')], selectedItemId: 'old', successMessage: 'Done.', lastOutputPath: '/o.mp4', detailsShown: true }));
    await importPaths(store, ['/v/notes.txt', '/v/CLIP.MP4', '/v/old.mp4', '/v/broken.mp4', '/v/CLIP.MP4']);
    const s = store.get();
    expect(core.inspected()).toEqual(['/v/CLIP.MP4', '/v/broken.mp4']);
    expect(core.most()).toBe(1);
    expect(s.queue.map((r) => [r.path, r.fileName, r.status, r.error])).toEqual([
      ['/v/old.mp4', 'old.mp4', 'queued', null],
      ['/v/CLIP.MP4', 'CLIP.MP4', 'queued', null],
      ['/v/broken.mp4', 'broken.mp4', 'unreadable', 'Could not read this video file.'],
    ]);
    expect(s.queue[2].meta).toBeNull();
    // The selection follows the last inspected row, not the failed one.
    expect(s.selectedItemId).toBe(s.queue[1].id);
    expect(s).toMatchObject({ importing: false, importProgress: null, errorMessage: null, successMessage: null, lastOutputPath: null, detailsShown: false });
    // One notice for everything skipped.
    expect(s.notice).toEqual({ text: '3 files skipped: notes.txt is not a video; old.mp4 is already in the queue; CLIP.MP4 is already in the queue', undo: null });
  });

  it('says which file it reads, and queues again a failed or cancelled path, reads an unreadable one again', async () => {
    const core = inspectingCore();
    const store = createStore(state({ queue: [row('f', 'failed', { error: 'Export failed.' }), row('c', 'cancelled'), row('u', 'unreadable', { meta: null, error: 'Could not read this video file.' }), row('d', 'completed')] }));
    const seen: string[] = [];
    store.subscribe(() => seen.push(readingText(store.get().importProgress)));
    await importPaths(store, ['/v/f.mp4', '/v/c.mp4', '/v/u.mp4', '/v/d.mp4']);
    expect(core.inspected()).toEqual(['/v/u.mp4']);
    expect([...new Set(seen)]).toEqual(['Reading 1 of 4…', 'Reading 2 of 4…', 'Reading 3 of 4…', 'Reading 4 of 4…', 'Reading…']);
    expect(store.get().queue.map((r) => [r.id, r.status, r.error])).toEqual([
      ['f', 'queued', null],
      ['c', 'queued', null],
      ['u', 'queued', null],
      ['d', 'completed', null],
    ]);
    expect(store.get().notice?.text).toBe('1 file skipped: d.mp4 is already in the queue. Queued again: f.mp4, c.mp4');
  });

  it('a drop of only unsupported files shows the error in place of the earlier flash and changes nothing else', async () => {
    const core = inspectingCore();
    const before = state({ queue: [row('a')], successMessage: 'Saved preset “x”.' });
    const store = createStore(before);
    await importPaths(store, ['/v/a.txt', '/v/b.jpg']);
    expect(core.inspected()).toEqual([]);
    expect(store.get()).toEqual({ ...before, successMessage: null, errorMessage: 'Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version.', errorDetail: null });
  });

  it('a file already queued adds nothing and says so', async () => {
    inspectingCore();
    const before = state({ queue: [row('a')] });
    const store = createStore(before);
    await importPaths(store, ['/v/a.mp4']);
    expect(store.get().queue).toEqual(before.queue);
    expect(store.get()).toMatchObject({ errorMessage: null, notice: { text: '1 file skipped: a.mp4 is already in the queue', undo: null } });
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
    [{ status: 'unreadable', progressPercent: null }, 'Unreadable'],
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

  it('while a run is under way, Remove, Retry and Clear all change nothing', () => {
    const s = state({ queue: [row('a', 'failed'), row('b', 'processing'), row('c', 'completed'), row('d', 'unreadable')], selectedItemId: 'a', processing: true });
    for (const change of [(x: typeof s) => removeRow(x, 'a'), clearAll, clearAllWithUndo, (x: typeof s) => retryRow(x, 'a'), retryAllFailedAndCancelled, removeFinished, removeUnreadable]) {
      expect(change(s)).toBe(s);
    }
  });

  const statuses: QueueItem['status'][] = ['queued', 'unreadable', 'processing', 'completed', 'failed', 'cancelled'];
  const each = () => statuses.map((status) => row(status, status, { error: status === 'queued' ? null : 'why', outputPath: status === 'completed' ? `/o/${status}.mp4` : null }));
  it.each([
    ['Retry of each row', (q: QueueItem[]) => q.reduce((s, r) => retryRow(s, r.id), state({ queue: q })), ['queued', 'unreadable', 'processing', 'completed', 'queued', 'queued']],
    ['Retry all failed and cancelled', (q: QueueItem[]) => retryAllFailedAndCancelled(state({ queue: q })), ['queued', 'unreadable', 'processing', 'completed', 'queued', 'queued']],
    ['Remove finished', (q: QueueItem[]) => removeFinished(state({ queue: q })), ['queued', 'unreadable', 'processing', 'failed', 'cancelled']],
    ['Remove unreadable', (q: QueueItem[]) => removeUnreadable(state({ queue: q })), ['queued', 'processing', 'completed', 'failed', 'cancelled']],
  ])('%s', (_, change, after) => {
    const next = change(each());
    expect(next.queue.map((r) => r.status)).toEqual(after);
    // A row made ready again has no error left.
    expect(next.queue.filter((r) => r.status === 'queued').map((r) => r.error)).toEqual(after.filter((x) => x === 'queued').map(() => null));
  });

  it.each([
    ['queued', 'already queued'],
    ['unreadable', 'read again'],
    ['processing', 'already queued'],
    ['completed', 'already queued'],
    ['failed', 'retry'],
    ['cancelled', 'retry'],
  ] as const)('dropping the path of a %s row again: %s', (status, known) => {
    expect(knownPath(state({ queue: each() }), `/v/${status}.mp4`)).toBe(known);
    expect(knownPath(state({ queue: each() }), '/v/new.mp4')).toBe('new');
  });

  it('offers the bulk actions only when they have rows to act on', () => {
    expect(queueActions([row('a')])).toEqual({ retry: false, removeFinished: false, removeUnreadable: false });
    expect(queueActions(each())).toEqual({ retry: true, removeFinished: true, removeUnreadable: true });
  });

  it('Clear all offers Undo, which puts the rows back in order with their selection', () => {
    const s = state({ queue: [row('a'), row('b', 'completed'), row('c', 'failed')], selectedItemId: 'b', successMessage: 'x' });
    const cleared = clearAllWithUndo(s);
    expect(cleared).toMatchObject({ queue: [], selectedItemId: null, successMessage: null, notice: { text: 'Cleared 3 videos from the queue.', undo: { kind: 'rows' } } });
    const back = restoreRows(cleared, cleared.notice!.undo as { queue: QueueItem[]; selectedItemId: string | null });
    expect(back).toMatchObject({ queue: s.queue, selectedItemId: 'b', notice: null });
    // A path added again meanwhile keeps its new row; the others come back before it.
    const meanwhile = { ...cleared, queue: [row('b')] };
    expect(restoreRows(meanwhile, cleared.notice!.undo as { queue: QueueItem[]; selectedItemId: string | null }).queue.map((r) => [r.id, r.status])).toEqual([
      ['a', 'queued'],
      ['c', 'failed'],
      ['b', 'queued'],
    ]);
  });

  it.each([
    [[], [], null],
    [['notes.txt is not a video'], [], '1 file skipped: notes.txt is not a video'],
    [['notes.txt is not a video', 'clip.mp4 is already in the queue'], [], '2 files skipped: notes.txt is not a video; clip.mp4 is already in the queue'],
    [[], ['a.mp4'], 'Queued again: a.mp4'],
  ])('the import notice for %j skipped and %j queued again', (skipped, again, text) => expect(importNotice(skipped, again)).toBe(text));

  it.each([
    [[row('a')], false, 0, 'Total 1 file'],
    [[row('a'), row('b', 'failed')], false, 0, 'Total 2 files · 0 done · 1 failed · 0 cancelled'],
    [[row('a', 'completed'), row('b', 'cancelled'), row('c')], false, 0, 'Total 3 files · 1 done · 0 failed · 1 cancelled'],
    [[row('a', 'completed'), row('b', 'processing')], true, 70, 'Total 2 files · 1 done · 0 failed · 0 cancelled · 70%'],
    [[row('a'), row('b', 'unreadable')], false, 0, 'Total 2 files · 1 unreadable'],
  ])('the foot of %#', (queue, processing, percent, text) => expect(queueFootText(queue, processing, percent)).toBe(text));
});
