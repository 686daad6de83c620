import { describe, expect, it } from 'vitest';
import type { AudioChoice } from '../commands';
import { railAudio } from './audio';
import { BUILT_IN, preset, row, state } from './fixtures';
import type { PageState } from './page';
import { batchRequest, beginRun, planRun, recordHistory } from './run';
import { setRowOverride } from './rowSpeed';
import { applyPreset, chooseAudio, chooseChip, commitSpeedText, editSpeedText, presetPitch, presetsLoaded, setSmoothMotion } from './speed';

const READY = { targetTriple: 'x', ffmpeg: { name: 'ffmpeg', expectedPath: '', present: true, runnable: true }, ffprobe: { name: 'ffprobe', expectedPath: '', present: true, runnable: true }, ready: true };

const typed = (s: PageState, text: string) => commitSpeedText(editSpeedText(s, text));

describe('the audio choice and its request', () => {
  it.each<[AudioChoice, boolean]>([
    ['keep-pitch', true],
    ['follow-speed', false],
    ['remove', false],
  ])('%s is sent as audio, with preservePitch %s for older readers', (audio, preservePitch) => {
    const s = chooseAudio(state({ toolsStatus: READY, queue: [row('a')], speed: 2 }), audio);
    const run = planRun(s)!;
    expect(batchRequest(beginRun(s, run), run).jobs).toEqual([
      { inputPath: '/v/a.mp4', speed: 2, preservePitch, audio, smoothMotion: false, lossless: true, outputDir: null, jobIndex: 1, jobTotal: 1 },
    ]);
  });

  it('smooth motion is sent with every job and kept by the rows it made', () => {
    const s = setSmoothMotion(state({ toolsStatus: READY, queue: [row('a'), row('b')] }), true);
    const run = planRun(s)!;
    const next = beginRun(s, run);
    expect(batchRequest(next, run).jobs.map((j) => j.smoothMotion)).toEqual([true, true]);
    expect(next.queue[0].madeWith).toEqual({ speed: 1.25, audio: 'keep-pitch', smoothMotion: true });
  });

  it('each job carries its row\u2019s own audio choice, or the rail\u2019s for the row\u2019s speed', () => {
    let s = state({ toolsStatus: READY, speed: 2, audio: 'follow-speed', queue: [row('own'), row('fast'), row('rail')] });
    s = setRowOverride(s, 'own', { speed: null, fitSecs: null, audio: 'remove' });
    s = setRowOverride(s, 'fast', { speed: 10, fitSecs: null, audio: null });
    const run = planRun(s)!;
    expect(batchRequest(s, run).jobs.map((j) => [j.inputPath, j.speed, j.audio])).toEqual([
      ['/v/own.mp4', 2, 'remove'],
      ['/v/fast.mp4', 10, 'remove'],
      ['/v/rail.mp4', 2, 'follow-speed'],
    ]);
  });

  it('History records the audio choice each job was made with', () => {
    let s = state({ toolsStatus: READY, speed: 2, audio: 'follow-speed', queue: [row('a'), row('b')] });
    s = setRowOverride(s, 'b', { speed: 20, fitSecs: null, audio: null });
    const run = planRun(s)!;
    const done = { ...beginRun(s, run), queue: s.queue.map((item) => ({ ...item, status: 'completed' as const })) };
    expect(recordHistory(done, run, 1).history.map((e) => [e.fileName, e.speed, e.audio])).toEqual([
      ['b.mp4', 20, 'remove'],
      ['a.mp4', 2, 'follow-speed'],
    ]);
  });
});

describe('above 4x the rail pre-selects "remove"', () => {
  // Each step: what the user does, then the choice the rail shows.
  type Step = [string, (s: PageState) => PageState, AudioChoice];
  const steps: Record<string, Step[]> = {
    'the choice up to 4x comes back at 4x': [
      ['follow the speed at 2x', (s) => chooseAudio(chooseChip(s, 2), 'follow-speed'), 'follow-speed'],
      ['type 10', (s) => typed(s, '10'), 'remove'],
      ['type 4', (s) => typed(s, '4'), 'follow-speed'],
    ],
    'a choice made above 4x lasts until 4x or below': [
      ['type 10', (s) => typed(s, '10'), 'remove'],
      ['keep the pitch', (s) => chooseAudio(s, 'keep-pitch'), 'keep-pitch'],
      ['type 30', (s) => typed(s, '30'), 'keep-pitch'],
      ['follow the speed at 1.5x', (s) => chooseAudio(chooseChip(s, 1.5), 'follow-speed'), 'follow-speed'],
      ['type 4.01', (s) => typed(s, '4.01'), 'remove'],
    ],
    'removing up to 4x stays removed above and below': [
      ['remove at 2x', (s) => chooseAudio(chooseChip(s, 2), 'remove'), 'remove'],
      ['type 50', (s) => typed(s, '50'), 'remove'],
      ['keep the pitch at 50x', (s) => chooseAudio(s, 'keep-pitch'), 'keep-pitch'],
      ['back to 1x', (s) => chooseChip(s, 1), 'remove'],
    ],
    'a refused speed changes nothing': [
      ['type 10', (s) => typed(s, '10'), 'remove'],
      ['type 500', (s) => typed(s, '500'), 'remove'],
    ],
  };

  it.each(Object.entries(steps))('%s', (_, path) => {
    let s = state();
    for (const [what, act, shown] of path) {
      s = act(s);
      expect([what, railAudio(s)]).toEqual([what, shown]);
    }
  });
});

describe('presets and the audio choice', () => {
  const fast = preset('fast', 10, true);
  const fastMuted = preset('fast-muted', 10, false);

  it.each<[string, Partial<PageState>, typeof fast, AudioChoice, string]>([
    ['a preset above 4x applies its own pitch and stays highlighted', {}, fast, 'keep-pitch', 'fast'],
    ['a followed pitch above 4x', {}, fastMuted, 'follow-speed', 'fast-muted'],
    ['a preset up to 4x over a removed audio applies its pitch', { audio: 'remove' }, preset('p2', 2, false), 'follow-speed', 'p2'],
  ])('%s', (_, extra, chosen, audio, id) => {
    const s = applyPreset(presetsLoaded(state(extra), [...BUILT_IN, fast, fastMuted, preset('p2', 2, false)]), chosen);
    expect([railAudio(s), s.selectedPresetId]).toEqual([audio, id]);
  });

  it('a preset above 4x leaves the choice up to 4x for the way back', () => {
    const s = applyPreset(state({ audio: 'follow-speed', presets: [fast] }), fast);
    expect(railAudio(chooseChip(s, 2))).toBe('follow-speed');
  });

  it('the 10x preset is highlighted again only once its pitch is chosen over the pre-selected removal', () => {
    const s = presetsLoaded(typed(state(), '10'), [fast]);
    expect(s.selectedPresetId).toBe('');
    expect(chooseAudio(s, 'keep-pitch').selectedPresetId).toBe('fast');
  });

  it.each<[string, Partial<PageState>, boolean]>([
    ['keeping the pitch', { audio: 'keep-pitch' }, true],
    ['following the speed', { audio: 'follow-speed' }, false],
    ['removing it above 4x over a followed pitch', { speed: 10, audio: 'follow-speed', fastAudio: 'remove' }, false],
    ['removing it up to 4x', { audio: 'remove' }, true],
  ])('a preset saved while %s keeps the pitch: %s', (_, extra, pitch) => {
    expect(presetPitch(state(extra))).toBe(pitch);
  });
});
