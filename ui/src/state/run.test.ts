import { afterEach, describe, expect, it, vi } from 'vitest';
import type { BatchItemResult, BatchProcessResult, MediaToolsStatus, ProcessProgress } from '../commands';
import type { VeloraTransport } from '../bridge/transport';
import { cancelRun, startRun } from '../operations';
import { row, state } from './fixtures';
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
  runSummary,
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
  const run: Run = { rowIds: ids, speed: 1.25, preservePitch: true };
  return [state({ queue, processing: true, toolsStatus: READY, ...extra }), run];
}

describe('derived values of a run', () => {
  it.each([
    ['an empty queue', [], 0],
    ['queued rows', [row('a'), row('b')], 0],
    ['finished rows of every kind', [row('a', 'completed'), row('b', 'failed'), row('c', 'cancelled')], 100],
    ['a processing row with its progress', [row('a', 'completed'), row('b', 'processing', { progressPercent: 50 })], 75],
    ['a processing row without progress', [row('a', 'processing'), row('b', 'completed')], 50],
    ['rounding to a whole number', [row('a', 'processing', { progressPercent: 33.3 }), row('b'), row('c', 'completed')], 44],
    ['a cap at 100', [row('a', 'processing', { progressPercent: 250 })], 100],
  ])('overallPercent of %s', (_, queue, percent) => expect(overallPercent(queue)).toBe(percent));

  const ready = { queue: [row('a'), row('b', 'completed')], toolsStatus: READY };
  it.each([
    ['a queued row and ready tools', ready, true],
    ['only a failed row', { ...ready, queue: [row('a', 'failed')] }, true],
    ['an empty queue', { ...ready, queue: [] }, false],
    ['only finished rows', { ...ready, queue: [row('a', 'completed'), row('b', 'cancelled')] }, false],
    ['tools not known', { ...ready, toolsStatus: null }, false],
    ['tools not ready', { ...ready, toolsStatus: { ...READY, ready: false } }, false],
    ['an import under way', { ...ready, importing: true }, false],
    ['a run under way', { ...ready, processing: true }, false],
    ['an invalid speed', { ...ready, speed: 101 }, false],
    ['a speed of NaN', { ...ready, speed: Number.NaN }, false],
  ])('canProcess with %s', (_, extra, can) => expect(canProcess(state(extra))).toBe(can));

  it('pendingCount counts queued and failed rows', () => {
    expect(pendingCount([row('a'), row('b', 'failed'), row('c', 'completed'), row('d', 'processing')])).toBe(2);
  });
});

describe('starting a run', () => {
  it('takes the queued and failed rows in queue order, re-queues the failed ones and asks for one job each', () => {
    const s = state({
      queue: [row('a', 'completed', { outputPath: '/o/a.mp4' }), row('b', 'failed', { error: 'Could not read this video file.' }), row('c'), row('d', 'cancelled')],
      toolsStatus: READY,
      speed: 1.5,
      preservePitch: false,
      exportDir: '/exports',
      errorMessage: 'old',
      errorDetail: 'detail',
      detailsShown: true,
      successMessage: 'old',
      lastOutputPath: '/o/a.mp4',
      cancelRequested: true,
    });
    const run = planRun(s)!;
    expect(run).toEqual({ rowIds: ['b', 'c'], speed: 1.5, preservePitch: false });
    const next = beginRun(s, run);
    expect(rowsOf(next)).toEqual([
      ['a', 'completed', null, '/o/a.mp4', null],
      ['b', 'queued', null, null, 0],
      ['c', 'queued', null, null, 0],
      ['d', 'cancelled', null, null, null],
    ]);
    expect(next).toMatchObject({ processing: true, cancelling: false, cancelRequested: false, errorMessage: null, errorDetail: null, detailsShown: false, successMessage: null, lastOutputPath: null });
    expect(batchRequest(next, run)).toEqual({
      jobs: [
        { inputPath: '/v/b.mp4', speed: 1.5, preservePitch: false, outputDir: '/exports', jobIndex: 1, jobTotal: 2 },
        { inputPath: '/v/c.mp4', speed: 1.5, preservePitch: false, outputDir: '/exports', jobIndex: 2, jobTotal: 2 },
      ],
    });
    expect(batchRequest({ ...next, exportDir: null }, run).jobs[0].outputDir).toBeNull();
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
    ['concurrency 1', 1, 'Processing complete (sequential): 1 succeeded, 0 failed, 0 cancelled. ' + REASON],
    ['concurrency 3', 3, 'Processing complete (parallel\u00d73): 1 succeeded, 0 failed, 0 cancelled. ' + REASON],
  ])('the summary with %s', (_, concurrency, text) => {
    const [s, run] = running([row('a', 'processing')], ['a']);
    const next = applyBatchResult(s, run, batch([ok('a')], concurrency), NOW);
    expect(next).toMatchObject({ successMessage: text, errorMessage: null, lastOutputPath: '/out/a-1.25x.mp4' });
    expect(runSummary({ done: 2, failed: 1, cancelled: 0 }, concurrency, 'R.')).toBe(text.replace(/1 succeeded, 0 failed/, '2 succeeded, 1 failed').replace(REASON, 'R.'));
  });

  it('counts rows of earlier runs; a run of failures still reports through the success flash', () => {
    const [s, run] = running([row('old', 'completed'), row('a', 'processing')], ['a']);
    const next = applyBatchResult(s, run, batch([err('a', 'failed', 'Could not process this video.')]), NOW);
    expect(next.successMessage).toBe(`Processing complete (sequential): 1 succeeded, 1 failed, 0 cancelled. ${REASON}`);
  });

  it('a run of cancellations only ends with the error flash "Export cancelled."', () => {
    const [s, run] = running([row('a', 'processing'), row('b')], ['a', 'b'], { cancelRequested: true, cancelling: true });
    const next = applyBatchResult(s, run, batch([err('a', 'cancelled', 'Export cancelled.'), err('b', 'cancelled', 'Export cancelled.')]), NOW);
    expect(next).toMatchObject({ errorMessage: 'Export cancelled.', errorDetail: null, successMessage: null, processing: false, cancelling: false });
    expect(next.queue.map((r) => r.status)).toEqual(['cancelled', 'cancelled']);
  });

  it.each([
    ['a rejection', { message: 'No videos are ready to process.', technical: 'detail', code: 'failed' }, false, 'failed', 'No videos are ready to process.', 'detail'],
    ['a rejection with code cancelled', { message: 'Export cancelled.', technical: null, code: 'cancelled' }, false, 'cancelled', 'Export cancelled.', null],
    ['a rejection after the user asked to cancel', { message: 'Batch processing failed unexpectedly.', technical: 'x', code: 'failed' }, true, 'cancelled', 'Export cancelled.', null],
  ])('%s marks waiting and running rows and records them', (_, error, cancelRequested, status, message, detail) => {
    const [s, run] = running([row('done', 'completed'), row('a', 'processing', { progressPercent: 40 }), row('b')], ['a', 'b'], { cancelRequested, cancelling: cancelRequested });
    const next = applyBatchRejection(s, run, error, NOW);
    expect(next).toMatchObject({ errorMessage: message, errorDetail: detail, processing: false, cancelling: false });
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
    const later = recordHistory(state({ queue: [row('D', 'completed')], history: s.history }), { rowIds: ['D'], speed: 0.5, preservePitch: true }, NOW + 1);
    expect(later.history.map((h) => [h.fileName, h.speed])).toEqual([['D.mp4', 0.5], ['C.mp4', 1.25], ['B.mp4', 1.25], ['A.mp4', 1.25]]);
  });

  it('leaves out rows that did not finish; Clear empties it', () => {
    const s = recordHistory(state({ queue: [row('a', 'queued'), row('b', 'processing')] }), { rowIds: ['a', 'b'], speed: 1, preservePitch: true }, NOW);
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
  afterEach(() => {
    delete window.__VELORA__;
  });

  function fakeCore(answer: (request: unknown) => Promise<unknown>) {
    const calls: Array<[string, unknown]> = [];
    const ops: Array<[string, unknown]> = [];
    window.__VELORA__ = {
      invoke: vi.fn(async (cmd: string, args?: Record<string, unknown>) => {
        calls.push([cmd, args]);
        if (cmd === 'process_batch') return answer(args!.request);
        if (cmd === 'cancel_processing') return true;
        throw `Command ${cmd} not found`;
      }),
      op: vi.fn(async (name: string, args?: Record<string, unknown>) => {
        ops.push([name, args]);
        return false;
      }),
      listen: vi.fn(),
      ready: vi.fn(),
      previewBase: 'http://127.0.0.1:1/t/',
    } as unknown as VeloraTransport;
    return { calls, ops };
  }

  it('sends one batch, concludes the run and asks the shell to notify with the counts', async () => {
    const core = fakeCore(async () => batch([ok('a'), ok('b')], 2));
    const store = createStore(state({ queue: [row('a'), row('b')], toolsStatus: READY }));
    const running = startRun(store);
    expect(store.get().processing).toBe(true);
    // A second press while the run is under way sends nothing.
    await startRun(store);
    await running;
    expect(core.calls.map(([cmd]) => cmd)).toEqual(['process_batch']);
    expect(store.get()).toMatchObject({ processing: false, successMessage: `Processing complete (parallel\u00d72): 2 succeeded, 0 failed, 0 cancelled. ${REASON}` });
    expect(core.ops).toEqual([['notify', { body: '2 succeeded, 0 failed, 0 cancelled' }]]);
  });

  it('a cancel during the run is sent once and the outcome comes from the batch', async () => {
    let finish: (value: unknown) => void = () => {};
    const core = fakeCore(() => new Promise((r) => (finish = r)));
    const store = createStore(state({ queue: [row('a'), row('b')], toolsStatus: READY }));
    const running = startRun(store);
    await cancelRun(store);
    await cancelRun(store);
    expect(store.get()).toMatchObject({ processing: true, cancelling: true, cancelRequested: true });
    finish(batch([err('a', 'cancelled', 'Export cancelled.'), err('b', 'cancelled', 'Export cancelled.')]));
    await running;
    expect(core.calls.map(([cmd]) => cmd)).toEqual(['process_batch', 'cancel_processing']);
    expect(store.get()).toMatchObject({ processing: false, cancelling: false, errorMessage: 'Export cancelled.' });
    expect(core.ops).toEqual([['notify', { body: '0 succeeded, 0 failed, 2 cancelled' }]]);
  });
});
