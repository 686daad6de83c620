// The page's typed contract: names, arguments and answers as the maps give them.
import { afterEach, describe, expect, it } from 'vitest';
import { invoke, listen, type ProcessProgress } from './commands';
import { meta } from './state/fixtures';
import { fakeCore, removeFakeCore } from './test/fakeCore';

afterEach(removeFakeCore);

const progress: ProcessProgress = { status: 'processing', percent: 40, message: null, etaSecs: 9, jobIndex: 1, jobTotal: 2, inputPath: '/v/a.mp4' };

describe('the typed contract', () => {
  it('sends a command with its arguments, none as an empty object, and answers its result', async () => {
    const core = fakeCore({ inspect_video: ({ path }) => meta(path), cancel_processing: () => false });
    const inspected = await invoke('inspect_video', { path: '/v/a.mp4' });
    expect(inspected.fileName).toBe('a.mp4');
    await expect(invoke('cancel_processing')).resolves.toBe(false);
    expect(core.calls).toEqual([
      ['inspect_video', { path: '/v/a.mp4' }],
      ['cancel_processing', {}],
    ]);
  });

  it('hands each payload of the named event to its listener until it stops', async () => {
    const core = fakeCore();
    const seen: ProcessProgress[] = [];
    const stop = await listen('process-progress', (p) => seen.push(p));
    core.emit('process-progress', progress);
    core.emit('update-download-finished', null);
    stop();
    core.emit('process-progress', { ...progress, percent: 80 });
    expect(seen).toEqual([progress]);
  });
});

// Never run: the compiler refuses each marked call (npx tsc --noEmit fails if one is accepted).
export function refusedByTheCompiler(): void {
  // @ts-expect-error inspect_video needs its path
  void invoke('inspect_video');
  // @ts-expect-error the path is a text
  void invoke('inspect_video', { path: 3 });
  // @ts-expect-error a name the core does not have
  void invoke('inspect_videos', {});
  // @ts-expect-error get_app_status takes no arguments
  void invoke('get_app_status', { verbose: true });
  // @ts-expect-error process-progress hands a ProcessProgress, not a text
  void listen('process-progress', (p: string) => p);
  // @ts-expect-error an event the page does not get
  void listen('process-progres', () => {});
}
