import { afterEach, describe, expect, it } from 'vitest';
import type { BatchItemResult, BatchProcessResult, MediaToolsStatus, ProcessProgress } from '../commands';
import { fakeCore, removeFakeCore } from '../test/fakeCore';
import { cancelRun, startRun } from '../operations';
import { meta, row, state } from './fixtures';
import { chooseChip } from './speed';
import type { PageState, QueueItem } from './page';
import {
  applyBatchRejection,
  applyBatchResult,
  applyProgress,
  batchRequest,
  beginCancel,
  beginRun,
  canProcess,
  cancelFailed,
  clearHistory,
  historySpeedText,
  overallPercent,
  pendingCount,
  planRun,
  recordHistory,
  summaryHeading,
  batchSecondsLeft,
  batchTimeLeftText,
  concurrencyText,
  type Run,
} from './run';
import { createStore } from './store';

const READY: MediaToolsStatus = {
  targetTriple: 'x86_64-unknown-linux-gnu',
  ffmpeg: { name: 'ffmpeg', expectedPath: '/a/ffmpeg', present: true, runnable: true },
  ffprobe: { name: 'ffprobe', expectedPath: '/a/ffprobe', present: true, runnable: true },
  ready: true,
};
const NOW = 1_700_000_000_000;
const REASON = 'Solid-state disk with 8 logical cores: up to 3 parallel exports.';

const ok = (id: string, out = `/out/${id}-1.25x.mp4`): BatchItemResult => ({
  inputPath: `/v/${id}.mp4`,
  ok: true,
  result: { outputPath: out, speed: 1.25, preservePitch: true, durationSecs: 2 },
  error: null,
});
const err = (id: string, code: 'failed' | 'cancelled', message: string): BatchItemResult => ({
  inputPath: `/v/${id}.mp4`,
  ok: false,
  result: null,
  error: { code, message, technical: null },
});
const batch = (items: BatchItemResult[], concurrency = 1): BatchProcessResult => ({
  items,
  concurrency,
  hardware: { cpuLogicalCores: 8, diskKind: 'solidState', recommendedConcurrency: 3, reason: REASON },
});
const progress = (path: string, status: ProcessProgress['status'], extra: Partial<ProcessProgress> = {}): ProcessProgress => ({
  status,
  percent: null,
  message: null,
  etaSecs: null,
  jobIndex: 1,
  jobTotal: 1,
  inputPath: path,
  ...extra,
});
const rowsOf = (s: PageState) => s.queue.map((r) => [r.id, r.status, r.error, r.outputPath, r.progressPercent]);

// A state in the middle of a run of `ids` at 1.25x.
function running(queue: QueueItem[], ids: string[], extra: Partial<PageState> = {}): [PageState, Run] {
  const run = jobs(ids);
  return [state({ queue, processing: true, toolsStatus: READY, run, ...extra }), run];
}
function jobs(ids: string[], speed = 1.25): Run {
  return { jobs: ids.map((rowId) => ({ rowId, speed, audio: 'keep-pitch' as const, smoothMotion: false })) };
}

describe('progress by work', () => {
  // A 4 s clip and a 45 s clip.
  const short = (status: QueueItem['status'], extra: Partial<QueueItem> = {}) => row('short', status, { meta: meta('/v/short.mp4', { durationSecs: 4 }), ...extra });
  const long = (status: QueueItem['status'], extra: Partial<QueueItem> = {}) => row('long', status, { meta: meta('/v/long.mp4', { durationSecs: 45 }), ...extra });
  it.each([
    ['nothing started', [short('queued'), long('queued')], jobs(['short', 'long']), 0],
    ['the short clip done', [short('completed'), long('queued')], jobs(['short', 'long']), 8],
    ['the short clip done, the long one half way', [short('completed'), long('processing', { progressPercent: 50 })], jobs(['short', 'long']), 54],
    ['the long clip done first', [short('queued'), long('completed')], jobs(['short', 'long']), 92],
    ['finished rows of every kind', [short('failed'), long('cancelled')], jobs(['short', 'long']), 100],
    ['a row of an earlier run left out', [short('completed'), long('processing', { progressPercent: 10 })], jobs(['long']), 10],
    ['each job by the length it makes: 4 s at 0.5x against 45 s at 4.5x', [short('completed'), long('queued')], { jobs: [{ rowId: 'short', speed: 0.5, audio: 'keep-pitch' as const, smoothMotion: false }, { rowId: 'long', speed: 4.5, audio: 'keep-pitch' as const, smoothMotion: false }] }, 44],
    ['an unknown duration counted as the average', [short('completed'), row('x', 'queued', { meta: null })], jobs(['short', 'x']), 50],
    ['a cap at 100', [long('processing', { progressPercent: 250 })], jobs(['long']), 100],
    ['no run', [short('completed')], null, 0],
  ])('overallPercent with %s', (_, queue, run, percent) => expect(overallPercent({ queue, run })).toBe(percent));

  it.each([
    ['no estimate yet', [short('processing', { progressPercent: 0 }), long('queued')], null],
    // The short clip makes 2 s of its 4 s in the 2 s it has left: the long one takes 45 s more.
    ['the short clip half way with 2 s left', [short('processing', { progressPercent: 50, etaSecs: 2 }), long('queued')], 47],
    ['the long clip with 30 s left, the short one done', [short('completed'), long('processing', { progressPercent: 50, etaSecs: 30 })], 30],
    // Two jobs side by side share the work left.
    ['both running side by side', [short('processing', { progressPercent: 50, etaSecs: 2 }), long('processing', { progressPercent: 50, etaSecs: 20 })], 11],
  ])('batchSecondsLeft with %s', (_, queue, secs) => expect(batchSecondsLeft({ queue, run: jobs(['short', 'long']) })).toBe(secs));

  it.each([
    [12, 'Less than a minute left'],
    [47, 'Less than a minute left'],
    [60, 'About 1 min left'],
    [125, 'About 2 min left'],
    [89 * 60, 'About 89 min left'],
    [125 * 60, 'About 2 h 5 min left'],
  ])('%d s left reads %s', (secs, text) => expect(batchTimeLeftText(secs)).toBe(text));
});

describe('derived values of a run', () => {
  const ready = { queue: [row('a'), row('b', 'completed')], toolsStatus: READY };
  it.each([
    ['a queued row and ready tools', ready, true],
    ['only failed, cancelled and unreadable rows', { ...ready, queue: [row('a', 'failed'), row('b', 'cancelled'), row('c', 'unreadable')] }, false],
    ['an empty queue', { ...ready, queue: [] }, false],
    ['only finished rows', { ...ready, queue: [row('a', 'completed'), row('b', 'cancelled')] }, false],
    ['tools not known', { ...ready, toolsStatus: null }, false],
    ['tools not ready', { ...ready, toolsStatus: { ...READY, ready: false } }, false],
    ['an import under way', { ...ready, importing: true }, false],
    ['a run under way', { ...ready, processing: true }, false],
    ['an invalid speed', { ...ready, speed: 101 }, false],
    ['a speed of NaN', { ...ready, speed: Number.NaN }, false],
  ])('canProcess with %s', (_, extra, can) => expect(canProcess(state(extra))).toBe(can));

  it('pendingCount counts the ready rows: new ones and those retried', () => {
    expect(pendingCount([row('a'), row('b', 'failed'), row('c', 'completed'), row('d', 'processing'), row('e', 'unreadable'), row('f', 'cancelled'), row('g')])).toBe(2);
  });
});

describe('starting a run', () => {
  it('takes the ready rows in queue order, each with the settings it is made with, and asks for one job each', () => {
    const s = state({
      queue: [row('a', 'completed', { outputPath: '/o/a.mp4' }), row('b'), row('x', 'unreadable', { error: 'Could not read this video file.', meta: null }), row('c'), row('d', 'cancelled', { error: 'Export cancelled.' })],
      toolsStatus: READY,
      speed: 1.5,
      audio: 'follow-speed',
      exportDir: '/exports',
      errorMessage: 'old',
      errorDetail: 'detail',
      detailsShown: true,
      successMessage: 'old',
      lastOutputPath: '/o/a.mp4',
      cancelRequested: true,
    });
    const run = planRun(s)!;
    expect(run).toEqual({ jobs: [{ rowId: 'b', speed: 1.5, audio: 'follow-speed', smoothMotion: false }, { rowId: 'c', speed: 1.5, audio: 'follow-speed', smoothMotion: false }] });
    const next = beginRun(s, run);
    expect(rowsOf(next)).toEqual([
      ['a', 'completed', null, '/o/a.mp4', null],
      ['b', 'queued', null, null, 0],
      ['x', 'unreadable', 'Could not read this video file.', null, null],
      ['c', 'queued', null, null, 0],
      ['d', 'cancelled', 'Export cancelled.', null, null],
    ]);
    expect(next.queue[1].madeWith).toEqual({ speed: 1.5, audio: 'follow-speed', smoothMotion: false });
    expect(next).toMatchObject({ run, processing: true, cancelling: false, cancelRequested: false, errorMessage: null, errorDetail: null, detailsShown: false, successMessage: null, lastOutputPath: null });
    expect(batchRequest(next, run)).toEqual({
      jobs: [
        { inputPath: '/v/b.mp4', speed: 1.5, preservePitch: false, audio: 'follow-speed', smoothMotion: false, lossless: true, outputDir: '/exports', jobIndex: 1, jobTotal: 2 },
        { inputPath: '/v/c.mp4', speed: 1.5, preservePitch: false, audio: 'follow-speed', smoothMotion: false, lossless: true, outputDir: '/exports', jobIndex: 2, jobTotal: 2 },
      ],
    });
    expect(batchRequest({ ...next, exportDir: null }, run).jobs[0].outputDir).toBeNull();
    // "Lossless when possible" (on unless turned off) goes with every job; the core decides per source.
    expect(batchRequest({ ...next, losslessWhenPossible: false }, run).jobs.map((j) => j.lossless)).toEqual([false, false]);
  });

  it('plans nothing when Process is not possible', () => {
    expect(planRun(state({ queue: [row('a')], toolsStatus: READY, processing: true }))).toBeNull();
  });
});

describe('the batch result', () => {
  it.each([
    ['ok', [row('a', 'processing')], [ok('a')], false, [['a', 'completed', null, '/out/a-1.25x.mp4', 100]]],
    ['failed', [row('a', 'processing')], [err('a', 'failed', 'Could not process this video.')], false, [['a', 'failed', 'Could not process this video.', null, null]]],
    ['failed without a message', [row('a', 'processing')], [err('a', 'failed', '')], false, [['a', 'failed', 'Export failed.', null, null]]],
    ['cancelled by its code', [row('a', 'processing')], [err('a', 'cancelled', 'Export cancelled.')], false, [['a', 'cancelled', 'Export cancelled.', null, null]]],
    ['cancelled by code, without a message', [row('a', 'processing')], [err('a', 'cancelled', '')], false, [['a', 'cancelled', 'Export cancelled.', null, null]]],
    ['a failure after the user asked to cancel', [row('a', 'processing')], [err('a', 'failed', 'Video processing was interrupted.')], true, [['a', 'cancelled', 'Video processing was interrupted.', null, null]]],
    [
      'rows the core did not report',
      [row('a', 'processing'), row('b'), row('c')],
      [ok('a')],
      true,
      [
        ['a', 'completed', null, '/out/a-1.25x.mp4', 100],
        ['b', 'cancelled', 'Cancelled with remaining queue.', null, null],
        ['c', 'cancelled', 'Cancelled with remaining queue.', null, null],
      ],
    ],
    ['an item whose path is not in the queue', [row('a', 'processing')], [ok('a'), ok('elsewhere'), { ...err('x', 'failed', 'Export did not complete.'), inputPath: 'job-1' }], false, [['a', 'completed', null, '/out/a-1.25x.mp4', 100]]],
  ] as const)('maps %s', (_, queue, items, cancelRequested, rows) => {
    const [s, run] = running([...queue], queue.map((r) => r.id), { cancelRequested });
    const next = applyBatchResult(s, run, batch([...items]), NOW);
    expect(rowsOf(next)).toEqual(rows);
    expect(next).toMatchObject({ processing: false, cancelling: false });
  });

  it('the result decides over an earlier event; the first row with the path takes it; the last success is the last output', () => {
    const twin = row('a2', 'queued', { path: '/v/a.mp4' });
    const [s, run] = running([row('a', 'processing', { error: 'Export cancelled. Partial file removed.' }), twin, row('b', 'processing')], ['a', 'a2', 'b']);
    const next = applyBatchResult(s, run, batch([ok('a', '/out/a.mp4'), ok('b', '/out/b.mp4')]), NOW);
    expect(rowsOf(next)).toEqual([
      ['a', 'completed', null, '/out/a.mp4', 100],
      ['a2', 'cancelled', 'Cancelled with remaining queue.', null, null],
      ['b', 'completed', null, '/out/b.mp4', 100],
    ]);
    expect(next.lastOutputPath).toBe('/out/b.mp4');
  });

  it.each([
    ['every job saved', [row('a', 'processing'), row('b', 'processing')], [ok('a'), ok('b')], false, 'Done: 2 videos saved', 'ok'],
    ['one job saved', [row('a', 'processing')], [ok('a')], false, 'Done: 1 video saved', 'ok'],
    ['a failure', [row('a', 'processing'), row('b', 'processing'), row('c')], [ok('a'), ok('b'), err('c', 'failed', 'Could not process this video.')], false, 'Finished with problems: 2 saved, 1 failed', 'warn'],
    ['only failures', [row('a', 'processing')], [err('a', 'failed', 'Could not process this video.')], false, 'Finished with problems: 0 saved, 1 failed', 'warn'],
    ['a cancel after the first job', [row('a', 'processing'), row('b', 'processing'), row('c')], [ok('a'), err('b', 'cancelled', 'Export cancelled.')], true, 'Cancelled: 1 saved, 2 not processed', 'warn'],
    ['a cancel before any job ended', [row('a', 'processing'), row('b')], [err('a', 'cancelled', 'Export cancelled.'), err('b', 'cancelled', 'Export cancelled.')], true, 'Cancelled: 0 saved, 2 not processed', 'warn'],
  ] as const)('the heading after %s counts this run only', (_, queue, items, cancelRequested, heading, tone) => {
    // Rows of an earlier run (done, failed, cancelled) are not counted.
    const earlier = [row('old1', 'completed'), row('old2', 'failed'), row('old3', 'cancelled'), row('bad', 'unreadable')];
    const [s, run] = running([...earlier, ...queue], queue.map((r) => r.id), { cancelRequested });
    const next = applyBatchResult(s, run, batch([...items]), NOW);
    expect(next.runSummary).toEqual({ heading, tone, detail: 'Encoded one at a time' });
    expect(next).toMatchObject({ errorMessage: null, successMessage: null, processing: false });
  });

  it.each([
    [1, 'solidState', 'Encoded one at a time'],
    [1, 'rotational', 'Encoded one at a time: the disk looks like a spinning hard disk'],
    [2, 'rotational', 'Encoded 2 at a time'],
    [3, 'solidState', 'Encoded 3 at a time'],
  ] as const)('the details of a run with concurrency %d on a %s disk: %s', (concurrency, diskKind, text) => {
    expect(concurrencyText(concurrency, { diskKind })).toBe(text);
    const [s, run] = running([row('a', 'processing')], ['a']);
    const next = applyBatchResult(s, run, { ...batch([ok('a')], concurrency), hardware: { ...batch([]).hardware, diskKind } }, NOW);
    expect(next.runSummary?.detail).toBe(text);
    expect(next.lastOutputPath).toBe('/out/a-1.25x.mp4');
  });

  it('summaryHeading reads only the rows of the run it is given', () => {
    const queue = [row('a', 'completed'), row('b', 'completed'), row('c', 'failed')];
    expect(summaryHeading(jobs(['a', 'b']), queue, false)).toEqual({ heading: 'Done: 2 videos saved', tone: 'ok' });
  });

  it.each([
    ['a rejection', { message: 'No videos are ready to process.', technical: 'detail', code: 'failed' }, false, 'failed', 'No videos are ready to process.', 'detail'],
    ['a rejection with code cancelled', { message: 'Export cancelled.', technical: null, code: 'cancelled' }, false, 'cancelled', 'Export cancelled.', null],
    ['a rejection after the user asked to cancel', { message: 'Batch processing failed unexpectedly.', technical: 'x', code: 'failed' }, true, 'cancelled', 'Export cancelled.', null],
  ])('%s marks waiting and running rows and records them', (_, error, cancelRequested, status, message, detail) => {
    const [s, run] = running([row('done', 'completed'), row('a', 'processing', { progressPercent: 40 }), row('b')], ['a', 'b'], { cancelRequested, cancelling: cancelRequested });
    const next = applyBatchRejection(s, run, error, NOW);
    expect(next).toMatchObject({ processing: false, cancelling: false });
    // A cancelled batch is summed up as any cancelled run; any other refusal is the core's error.
    if (status === 'cancelled') expect(next).toMatchObject({ errorMessage: null, runSummary: { heading: 'Cancelled: 0 saved, 2 not processed', tone: 'warn' } });
    else expect(next).toMatchObject({ errorMessage: message, errorDetail: detail, runSummary: null });
    expect(rowsOf(next)).toEqual([
      ['done', 'completed', null, null, null],
      ['a', status, message, null, null],
      ['b', status, message, null, null],
    ]);
    expect(next.history.map((h) => [h.fileName, h.status])).toEqual([
      ['b.mp4', status],
      ['a.mp4', status],
    ]);
  });
});

describe('progress events', () => {
  const base = state({ queue: [row('a'), row('b', 'queued', { progressPercent: 0 })], selectedItemId: 'a', processing: true });
  it.each([
    ['starting', progress('/v/b.mp4', 'starting', { percent: 0 }), { status: 'processing', progressPercent: 0, etaSecs: null, error: null }, 'b'],
    ['processing with a time left', progress('/v/b.mp4', 'processing', { percent: 42.4, etaSecs: 42 }), { status: 'processing', progressPercent: 42.4, etaSecs: 42, error: null }, 'b'],
    ['processing without a percent', progress('/v/b.mp4', 'processing'), { status: 'processing', progressPercent: 0, etaSecs: null, error: null }, 'b'],
    ['completed', progress('/v/b.mp4', 'completed', { percent: 100, etaSecs: 0 }), { status: 'completed', progressPercent: 100, etaSecs: null, error: null }, 'a'],
    ['failed', progress('/v/b.mp4', 'failed', { message: 'Export failed.' }), { status: 'failed', progressPercent: null, error: 'Export failed.' }, 'a'],
    ['failed without a message', progress('/v/b.mp4', 'failed', { message: '' }), { status: 'failed', progressPercent: null, error: 'Export failed.' }, 'a'],
    ['cancelled', progress('/v/b.mp4', 'cancelled', { message: 'Export cancelled. Partial file removed.' }), { status: 'cancelled', progressPercent: null, error: 'Export cancelled. Partial file removed.' }, 'a'],
    ['cancelled without a message', progress('/v/b.mp4', 'cancelled'), { status: 'cancelled', progressPercent: null, error: 'Export cancelled.' }, 'a'],
  ])('%s changes that row only and moves the highlight to a running row', (_, p, fields, selected) => {
    const next = applyProgress(base, p);
    expect(next.queue[1]).toMatchObject(fields);
    expect(next.queue[0]).toBe(base.queue[0]);
    expect(next.selectedItemId).toBe(selected);
  });

  it.each([
    ['a path not in the queue', progress('/v/elsewhere.mp4', 'processing', { percent: 10 })],
    ['an empty path', progress('', 'processing', { percent: 10 })],
    ['an unknown status', { ...progress('/v/b.mp4', 'processing', { percent: 10 }), status: 'paused' as ProcessProgress['status'] }],
  ])('ignores %s', (_, p) => expect(applyProgress(base, p)).toBe(base));

  it('is applied whether a run is under way or not; a repeated event changes nothing', () => {
    const idle = { ...base, processing: false };
    const once = applyProgress(idle, progress('/v/b.mp4', 'processing', { percent: 12, etaSecs: 30 }));
    expect(once.queue[1]).toMatchObject({ status: 'processing', progressPercent: 12 });
    expect(applyProgress(once, progress('/v/b.mp4', 'processing', { percent: 12, etaSecs: 30 }))).toBe(once);
  });
});

describe('History', () => {
  it('records the run rows C, B, A with the speed of the run, even after the rail changed', () => {
    const s0 = state({ queue: [row('A'), row('B'), row('C'), row('other', 'completed')], toolsStatus: READY, speed: 1.25 });
    const run = planRun(s0)!;
    let s = beginRun(s0, run);
    s = chooseChip({ ...s, processing: false }, 2);
    s = { ...s, processing: true };
    s = applyBatchResult(s, run, batch([ok('A'), err('B', 'failed', 'Could not process this video.'), err('C', 'cancelled', 'Export cancelled.')]), NOW);
    expect(s.speed).toBe(2);
    expect(s.history.map(({ fileName, speed, status, outputPath, error, at }) => ({ fileName, speed, status, outputPath, error, at }))).toEqual([
      { fileName: 'C.mp4', speed: 1.25, status: 'cancelled', outputPath: null, error: 'Export cancelled.', at: NOW },
      { fileName: 'B.mp4', speed: 1.25, status: 'failed', outputPath: null, error: 'Could not process this video.', at: NOW },
      { fileName: 'A.mp4', speed: 1.25, status: 'completed', outputPath: '/out/A-1.25x.mp4', error: null, at: NOW },
    ]);
    expect(new Set(s.history.map((h) => h.id)).size).toBe(3);
    // A later run goes on top of the earlier one.
    const later = recordHistory(state({ queue: [row('D', 'completed')], history: s.history }), jobs(['D'], 0.5), NOW + 1);
    expect(later.history.map((h) => [h.fileName, h.speed])).toEqual([['D.mp4', 0.5], ['C.mp4', 1.25], ['B.mp4', 1.25], ['A.mp4', 1.25]]);
  });

  it('leaves out rows that did not finish; Clear empties it', () => {
    const s = recordHistory(state({ queue: [row('a', 'queued'), row('b', 'processing')] }), jobs(['a', 'b'], 1), NOW);
    expect(s.history).toEqual([]);
    expect(clearHistory(state({ history: [{ id: 'h', at: NOW, fileName: 'a.mp4', speed: 1, status: 'completed', outputPath: null, error: null }] })).history).toEqual([]);
  });

  it.each([
    [1.25, '1.25x'],
    [2, '2x'],
    [1.333333, '1.333333x'],
  ])('shows the speed %d as %s', (speed, text) => expect(historySpeedText(speed)).toBe(text));
});

describe('cancelling', () => {
  it('asks once; a refused request is shown and Cancel becomes usable again, the request still counting', () => {
    const s = state({ processing: true });
    const asked = beginCancel(s);
    expect(asked).toMatchObject({ cancelling: true, cancelRequested: true });
    expect(beginCancel(asked)).toBe(asked);
    expect(beginCancel(state())).toEqual(state());
    const refused = cancelFailed(asked, { message: 'Could not lock the process manager.', technical: 'poisoned', code: 'failed' });
    expect(refused).toMatchObject({ cancelling: false, cancelRequested: true, errorMessage: 'Could not lock the process manager.', errorDetail: 'poisoned' });
  });
});

describe('startRun and cancelRun against a core', () => {
  afterEach(removeFakeCore);

  // A core whose process_batch answers as told; the shell posts no notification.
  function runCore(answer: () => Promise<BatchProcessResult>) {
    return fakeCore({ process_batch: answer, cancel_processing: () => true, notify: () => false });
  }

  it('sends one batch, concludes the run and asks the shell to notify with the counts', async () => {
    const core = runCore(async () => batch([ok('a'), ok('b')], 2));
    const store = createStore(state({ queue: [row('a'), row('b')], toolsStatus: READY }));
    const running = startRun(store);
    expect(store.get().processing).toBe(true);
    // A second press while the run is under way sends nothing.
    await startRun(store);
    await running;
    expect(core.calls.map(([cmd]) => cmd)).toEqual(['process_batch']);
    expect(store.get()).toMatchObject({ processing: false, runSummary: { heading: 'Done: 2 videos saved', tone: 'ok', detail: 'Encoded 2 at a time' } });
    expect(core.ops).toEqual([['notify', { body: 'Done: 2 videos saved' }]]);
  });

  it('a cancel during the run is sent once and the outcome comes from the batch', async () => {
    let finish: (value: BatchProcessResult) => void = () => {};
    const core = runCore(() => new Promise((r) => (finish = r)));
    const store = createStore(state({ queue: [row('a'), row('b')], toolsStatus: READY }));
    const running = startRun(store);
    await cancelRun(store);
    await cancelRun(store);
    expect(store.get()).toMatchObject({ processing: true, cancelling: true, cancelRequested: true });
    finish(batch([err('a', 'cancelled', 'Export cancelled.'), err('b', 'cancelled', 'Export cancelled.')]));
    await running;
    expect(core.calls.map(([cmd]) => cmd)).toEqual(['process_batch', 'cancel_processing']);
    expect(store.get()).toMatchObject({ processing: false, cancelling: false, runSummary: { heading: 'Cancelled: 0 saved, 2 not processed' } });
    expect(core.ops).toEqual([['notify', { body: 'Cancelled: 0 saved, 2 not processed' }]]);
  });
});
