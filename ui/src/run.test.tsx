// The run as the page draws it: the output bar, rows following progress events, the summary and
// History; and how much of the page a progress event draws again.
import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import App from './App';
import type { BatchProcessResult, ProcessProgress } from './commands';
import { BUILT_IN, row, state } from './state/fixtures';
import { createStore } from './state/store';
import { fakeCore, READY_TOOLS, removeFakeCore, startUpHandlers } from './test/fakeCore';

// Every component of the page counts how often it is drawn.
const { renders, counted } = vi.hoisted(() => {
  const renders = new Map<string, number>();
  async function counted(name: string, load: () => Promise<{ default: unknown }>) {
    const { memo } = await import('react');
    const mod = await load();
    const original = mod.default as { $$typeof?: symbol; type?: (p: unknown) => unknown; compare?: null } | ((p: unknown) => unknown);
    const isMemo = typeof original === 'object' && original.$$typeof === Symbol.for('react.memo');
    const inner = (isMemo ? (original as { type: (p: unknown) => unknown }).type : original) as (p: unknown) => unknown;
    const drawn = (props: unknown) => {
      renders.set(name, (renders.get(name) ?? 0) + 1);
      return inner(props);
    };
    return { ...mod, default: isMemo ? memo(drawn as never) : drawn };
  }
  return { renders, counted };
});
vi.mock('./components/Sidebar', (load) => counted('Sidebar', load as never));
vi.mock('./components/Flashes', (load) => counted('Flashes', load as never));
vi.mock('./components/Footer', (load) => counted('Footer', load as never));
vi.mock('./components/ConvertView', (load) => counted('ConvertView', load as never));
vi.mock('./components/DropZone', (load) => counted('DropZone', load as never));
vi.mock('./components/QueueCard', (load) => counted('QueueCard', load as never));
vi.mock('./components/QueueRow', (load) => counted('QueueRow', load as never));
vi.mock('./components/OutputBar', (load) => counted('OutputBar', load as never));
vi.mock('./components/SpeedRail', (load) => counted('SpeedRail', load as never));
vi.mock('./components/SpeedCard', (load) => counted('SpeedCard', load as never));
vi.mock('./components/PresetsCard', (load) => counted('PresetsCard', load as never));

const REASON = 'Solid-state disk with 2 logical cores: one export at a time.';

// A shell whose process_batch answers when the test says so.
function fakeShell() {
  let answerBatch: (result: BatchProcessResult) => void = () => {};
  const core = fakeCore({
    ...startUpHandlers(BUILT_IN),
    process_batch: () => new Promise((r) => (answerBatch = r)),
    cancel_processing: () => true,
    notify: () => false,
    open_path: () => null,
  });
  const progress = (inputPath: string, status: ProcessProgress['status'], extra: Partial<ProcessProgress> = {}) =>
    act(() => core.emit('process-progress', { status, percent: null, message: null, etaSecs: null, jobIndex: 1, jobTotal: 3, inputPath, ...extra }));
  return {
    calls: core.calls,
    ops: () => core.ops.map(([name]) => name),
    progress,
    listening: core.listening,
    finish: (result: BatchProcessResult) => act(async () => answerBatch(result)),
  };
}

// The one button named `name` by its label or its text.
function button(name: string): HTMLButtonElement {
  const found = [...document.querySelectorAll('button')].filter((b) => (b.getAttribute('aria-label') ?? b.textContent?.trim()) === name);
  expect(found, name).toHaveLength(1);
  return found[0];
}
const noButton = (name: string) => [...document.querySelectorAll('button')].every((b) => b.textContent?.trim() !== name);
const badges = () => screen.getAllByTestId('row-status').map((b) => b.textContent);

afterEach(() => {
  cleanup();
  removeFakeCore();
  renders.clear();
});

describe('a run on the page', () => {
  it('Process runs the queue: Cancel, the bar, the time left, the summary, Show, Retry and History', async () => {
    const shell = fakeShell();
    const store = createStore(
      state({
        queue: [row('a'), row('b'), row('c', 'completed', { outputPath: '/v/c-1.25x.mp4' }), row('u', 'unreadable', { meta: null, error: 'Could not read this video file.' })],
      }),
    );
    render(<App store={store} />);
    await vi.waitFor(() => expect(shell.listening('velora://drag-drop')).toBe(true));
    expect(document.querySelector('[role="progressbar"]')).toBeNull();
    expect(noButton('Cancel')).toBe(true);

    await act(async () => button('Process').click());
    expect(shell.calls.find(([cmd]) => cmd === 'process_batch')?.[1]).toEqual({
      request: {
        jobs: [
          { inputPath: '/v/a.mp4', speed: 1.25, preservePitch: true, audio: 'keep-pitch', smoothMotion: false, lossless: true, outputDir: null, jobIndex: 1, jobTotal: 2 },
          { inputPath: '/v/b.mp4', speed: 1.25, preservePitch: true, audio: 'keep-pitch', smoothMotion: false, lossless: true, outputDir: null, jobIndex: 2, jobTotal: 2 },
        ],
      },
    });
    expect(button('Processing').disabled).toBe(true);
    expect(button('Cancel').disabled).toBe(false);
    expect(badges()).toEqual(['Ready', 'Ready', 'completed', 'Unreadable']);
    // The unreadable row shows its reason, but no speed.
    expect(screen.getAllByTestId('queue-row')[3].textContent).not.toContain('1.25x');
    expect(screen.getAllByTestId('queue-row')[3].textContent).toContain('Could not read this video file.');

    // Both jobs are as long: 40 % of the first is 20 % of the run; the second one waits its turn.
    shell.progress('/v/a.mp4', 'processing', { percent: 40, etaSecs: 42 });
    expect(badges()).toEqual(['40%', 'Ready', 'completed', 'Unreadable']);
    expect(screen.getByTestId('row-time-left').textContent).toBe('0:42 left');
    expect(document.querySelector('[aria-label="Overall progress"]')!.getAttribute('aria-valuenow')).toBe('20');
    expect((document.querySelector('[aria-label="Overall progress"]')!.firstChild as HTMLElement).style.width).toBe('20%');
    expect(screen.getByTestId('batch-time-left').textContent).toBe('20% · About 2 min left');
    expect(screen.getByTestId('queue-foot').textContent).toBe('Total 4 files · 1 done · 0 failed · 0 cancelled · 1 unreadable · 20%');
    expect(screen.getAllByTestId('queue-row')[0].getAttribute('aria-current')).toBe('true');

    // History during the run shows nothing yet; Convert shows the run still going.
    act(() => button('History').click());
    expect(await screen.findByText('No exports yet. Process a video on Convert.')).toBeTruthy();
    act(() => button('Convert').click());
    expect(badges()).toEqual(['40%', 'Ready', 'completed', 'Unreadable']);

    shell.progress('/v/a.mp4', 'completed', { percent: 100, etaSecs: 0 });
    expect(screen.queryByTestId('row-time-left')).toBeNull();
    await shell.finish({
      items: [
        { inputPath: '/v/a.mp4', ok: true, result: { outputPath: '/v/a-1.25x.mp4', speed: 1.25, preservePitch: true, durationSecs: 1 }, error: null },
        { inputPath: '/v/b.mp4', ok: false, result: null, error: { code: 'failed', message: 'Could not process this video. The file may be damaged or use an unsupported codec.', technical: 'x' } },
      ],
      concurrency: 1,
      hardware: { cpuLogicalCores: 2, diskKind: 'solidState', recommendedConcurrency: 1, reason: REASON },
    });
    // The run's own counts; the reason only under "Show details".
    expect(screen.getByTestId('run-summary').textContent).toBe('Finished with problems: 1 saved, 1 failedShow last outputOpen output folderShow details');
    act(() => button('Show details').click());
    expect(screen.getByTestId('run-summary').textContent).toContain('Encoded one at a time');
    expect(badges()).toEqual(['completed', 'failed', 'completed', 'Unreadable']);
    expect([...document.querySelectorAll('button')].filter((b) => b.textContent === 'Show')).toHaveLength(2);
    // Nothing is ready, so Process is greyed out until the failed row is retried.
    expect(button('Process').disabled).toBe(true);
    act(() => button('Retry b.mp4').click());
    expect(badges()).toEqual(['completed', 'Ready', 'completed', 'Unreadable']);
    expect(button('Process').disabled).toBe(false);
    expect(shell.ops()).toEqual(['notify']);
    await act(async () => button('Open output folder').click());
    expect(shell.ops()).toEqual(['notify', 'open_path']);

    act(() => button('History').click());
    const rows = screen.getAllByTestId('history-row').map((r) => [...r.querySelectorAll('td')].map((td) => td.textContent));
    expect(rows).toEqual([
      [expect.any(String), 'b.mp4', '1.25x', 'Failed', ''],
      [expect.any(String), 'a.mp4', '1.25x', 'Done', 'Show'],
    ]);
    expect(within(screen.getByTestId('history-view')).getByText('b.mp4').getAttribute('title')).toBe('b.mp4');
    act(() => button('Clear').click());
    expect(screen.getByText('No exports yet. Process a video on Convert.')).toBeTruthy();
    expect(button('Clear').disabled).toBe(true);
  });

  it('a progress event draws its row, the foot and the bar again, and nothing else', async () => {
    const shell = fakeShell();
    const store = createStore(state({ queue: [row('a'), row('b'), row('c')], toolsStatus: READY_TOOLS }));
    render(<App store={store} />);
    await vi.waitFor(() => expect(shell.listening('velora://drag-drop')).toBe(true));
    await act(async () => button('Process').click());
    shell.progress('/v/a.mp4', 'starting', { percent: 0 });

    renders.clear();
    shell.progress('/v/a.mp4', 'processing', { percent: 12, etaSecs: 30 });
    expect(Object.fromEntries(renders)).toEqual({ QueueRow: 1, OutputBar: 1 });
    expect(badges()).toEqual(['12%', 'Ready', 'Ready']);
    expect(screen.getByTestId('queue-foot').textContent).toBe('Total 3 files · 4%');

    // The same figures again draw nothing.
    renders.clear();
    shell.progress('/v/a.mp4', 'processing', { percent: 12, etaSecs: 30 });
    expect(Object.fromEntries(renders)).toEqual({});

    // The highlight moving to the next job draws the two rows concerned.
    shell.progress('/v/a.mp4', 'completed', { percent: 100, etaSecs: 0 });
    renders.clear();
    shell.progress('/v/b.mp4', 'starting', { percent: 0 });
    expect(Object.fromEntries(renders)).toEqual({ QueueRow: 2 });
  });

  it('Cancel reads "Cancelling…" until the batch answers; the summary says what was not processed', async () => {
    const shell = fakeShell();
    const store = createStore(state({ queue: [row('a'), row('b')], toolsStatus: READY_TOOLS }));
    render(<App store={store} />);
    await vi.waitFor(() => expect(shell.listening('velora://drag-drop')).toBe(true));
    await act(async () => button('Process').click());
    shell.progress('/v/a.mp4', 'processing', { percent: 5 });
    await act(async () => button('Cancel').click());
    expect(button('Cancelling…').disabled).toBe(true);
    shell.progress('/v/a.mp4', 'cancelled', { message: 'Export cancelled. Partial file removed.' });
    await shell.finish({
      items: [
        { inputPath: '/v/a.mp4', ok: false, result: null, error: { code: 'cancelled', message: 'Export cancelled.', technical: null } },
        { inputPath: '/v/b.mp4', ok: false, result: null, error: { code: 'cancelled', message: 'Export cancelled.', technical: null } },
      ],
      concurrency: 1,
      hardware: { cpuLogicalCores: 2, diskKind: 'solidState', recommendedConcurrency: 1, reason: REASON },
    });
    expect(screen.getByTestId('run-summary-heading').textContent).toBe('Cancelled: 0 saved, 2 not processed');
    expect(screen.queryByTestId('error-flash')).toBeNull();
    expect(badges()).toEqual(['cancelled', 'cancelled']);
    expect(button('Retry all failed and cancelled').disabled).toBe(false);
    expect(noButton('Cancel')).toBe(true);
    expect(document.querySelector('[role="progressbar"]')).toBeNull();
    expect(shell.calls.map(([cmd]) => cmd).filter((c) => c === 'cancel_processing')).toHaveLength(1);
  });
});
