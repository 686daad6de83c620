import { describe, expect, it } from 'vitest';
import { meta, row, state } from './fixtures';
import { fitSpeed, fitText, parseLength, parseRowSpeed, rowSettings, rowSpeedText, setRowOverride } from './rowSpeed';
import { batchRequest, planRun } from './run';

const READY = {
  targetTriple: 't',
  ffmpeg: { name: 'ffmpeg', expectedPath: '/f', present: true, runnable: true },
  ffprobe: { name: 'ffprobe', expectedPath: '/p', present: true, runnable: true },
  ready: true,
};
// A 20:00 source.
const talk = row('talk', 'queued', { meta: meta('/v/talk.mp4', { durationSecs: 1200 }) });

describe('fit to a length', () => {
  it.each([
    ['10:00', 600],
    ['0:45', 45],
    ['1:05:00', 3900],
    [' 12:30 ', 750],
    ['10', null],
    ['10:7', null],
    ['10:60', null],
    ['0:00', null],
    ['a:bc', null],
  ])('%j is %s seconds', (text, secs) => expect(parseLength(text)).toBe(secs));

  it.each([
    [1200, 600, 2],
    [1200, 800, 1.5],
    [1200, 3600, 0.3333],
    // Within the range: at most 100x, at least 0.1x.
    [1200, 6, 100],
    [60, 3600, 0.1],
  ])('a %d s source fitted to %d s plays at %sx', (duration, target, speed) => expect(fitSpeed(duration, target)).toBe(speed));
});

describe("a row's own speed", () => {
  it.each([
    ['1.5', { speed: 1.5, fitSecs: null, audio: null }],
    ['1,5x', { speed: 1.5, fitSecs: null, audio: null }],
    ['50%', { speed: 0.5, fitSecs: null, audio: null }],
    ['10:00', { speed: null, fitSecs: 600, audio: null }],
    ['Fit to 10:00', { speed: null, fitSecs: 600, audio: null }],
    ['', null],
  ])('%j sets %j', (text, override) => expect(parseRowSpeed(text, talk)).toEqual({ ok: true, override }));

  it.each([
    ['0', talk, '0x is out of range. Speed must be between 0.1x and 100x.'],
    ['fast', talk, '\u201cfast\u201d is not a speed. Speed must be between 0.1x and 100x.'],
    ['10:7', talk, '\u201c10:7\u201d is not a length. Type it as 10:00 or 1:05:00.'],
    ['10:00', row('x', 'queued', { meta: null }), 'This video has no known length to fit.'],
  ])('%j is refused', (text, item, message) => expect(parseRowSpeed(text, item)).toEqual({ ok: false, message }));

  it('an audio choice of the row stays when its speed is emptied', () => {
    const withAudio = { ...talk, override: { speed: 2, fitSecs: null, audio: 'remove' as const } };
    expect(parseRowSpeed('', withAudio)).toEqual({ ok: true, override: { speed: null, fitSecs: null, audio: 'remove' } });
  });

  it('the field shows the length to fit or the speed; beside it the resulting speed', () => {
    const fitted = { ...talk, override: { speed: null, fitSecs: 600, audio: null } };
    expect(rowSpeedText(fitted.override)).toBe('10:00');
    expect(rowSpeedText({ speed: 0.5, fitSecs: null, audio: null })).toBe('0.5');
    expect(fitText(state(), fitted)).toBe('Fit to 10:00 \u2192 2x');
    expect(fitText(state(), talk)).toBeNull();
  });

  it('each job of a run carries its row\u2019s own speed; rows without one take the rail\u2019s', () => {
    let s = state({ toolsStatus: READY, speed: 1.25, queue: [talk, row('a'), row('b'), row('done', 'completed')] });
    s = setRowOverride(s, 'a', { speed: 0.5, fitSecs: null, audio: null });
    s = setRowOverride(s, 'talk', { speed: null, fitSecs: 800, audio: null });
    // A finished row takes no setting of its own.
    expect(setRowOverride(s, 'done', { speed: 3, fitSecs: null, audio: null })).toBe(s);
    const run = planRun(s)!;
    expect(batchRequest(s, run).jobs.map((j) => [j.inputPath, j.speed])).toEqual([
      ['/v/talk.mp4', 1.5],
      ['/v/a.mp4', 0.5],
      ['/v/b.mp4', 1.25],
    ]);
    expect(rowSettings({ speed: 2, audio: 'follow-speed', fastAudio: 'remove', smoothMotion: false }, s.queue[2])).toEqual({ speed: 2, audio: 'follow-speed', smoothMotion: false });
    // Nothing changes during a run.
    expect(setRowOverride({ ...s, processing: true }, 'b', { speed: 3, fitSecs: null, audio: null })).toEqual({ ...s, processing: true });
  });
});
