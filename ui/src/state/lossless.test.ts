import { describe, expect, it } from 'vitest';
import { losslessFramePlanLine, losslessLine, losslessPossible, rowFramePlan } from './lossless';
import { meta } from './fixtures';

describe('the lossless line of a row', () => {
  it.each<[string, string, object, number, boolean, boolean]>([
    ['a 30 fps lecture at 1.5x plays at 45 fps', '/v/a.mp4', { frameRate: 30 }, 1.5, false, true],
    ['a 240 fps phone clip at 0.125x plays at 30 fps', '/v/a.MOV', { frameRate: 240 }, 0.125, false, true],
    ['a 60 fps clip at 0.5x', '/v/a.mkv', { frameRate: 60 }, 0.5, false, true],
    ['24 fps at 1x is the slowest', '/v/a.mp4', { frameRate: 24 }, 1, false, true],
    ['29.97 fps at 0.8008x is on the bound', '/v/a.mp4', { frameRate: 30000 / 1001 }, 0.8008, false, true],
    ['30 fps at 4x would be 120 fps', '/v/a.m4v', { frameRate: 30 }, 4, false, true],
    ['30 fps at 0.5x would be 15 fps', '/v/a.mp4', { frameRate: 30 }, 0.5, false, false],
    ['60 fps at 2.5x would be 150 fps', '/v/a.mp4', { frameRate: 60 }, 2.5, false, false],
    ['an unknown rate', '/v/a.mp4', { frameRate: null }, 1.5, false, false],
    ['AVI never', '/v/a.avi', { frameRate: 30 }, 1.5, false, false],
    ['MPEG-4 Part 2 in MP4', '/v/a.mp4', { frameRate: 30, videoCodec: 'mpeg4' }, 1.5, false, false],
    ['VP9 in WebM', '/v/a.webm', { frameRate: 24, videoCodec: 'vp9' }, 1.5, false, true],
    ['VP8 in WebM', '/v/a.webm', { frameRate: 24, videoCodec: 'vp8' }, 1.5, false, true],
    ['AV1 in MKV', '/v/a.mkv', { frameRate: 24, videoCodec: 'av1' }, 1.5, false, true],
    ['H.264 in WebM', '/v/a.webm', { frameRate: 30 }, 1.5, false, false],
    ['VP9 in MP4', '/v/a.mp4', { frameRate: 30, videoCodec: 'vp9' }, 1.5, false, false],
    ['an odd width', '/v/a.mp4', { frameRate: 30, width: 161 }, 1.5, false, false],
    ['an unknown size', '/v/a.mp4', { frameRate: 30, height: null }, 1.5, false, false],
    ['10-bit HEVC', '/v/a.mov', { frameRate: 30, videoCodec: 'hevc', bitDepth: 10 }, 1.5, false, true],
    ['10-bit H.264', '/v/a.mp4', { frameRate: 30, bitDepth: 10 }, 1.5, false, false],
    ['smooth motion at 2x blends frames', '/v/a.mp4', { frameRate: 30 }, 2, true, false],
    ['smooth motion at 0.125x from 240 fps changes nothing', '/v/a.mp4', { frameRate: 240 }, 0.125, true, true],
  ])('%s', (_, path, extra, speed, smooth, possible) => {
    const source = meta(path, extra);
    expect(losslessPossible(source, path, speed, smooth)).toBe(possible);
    expect(losslessLine(source, path, speed, smooth)).toBe(possible ? 'Lossless possible' : null);
  });
  it('has nothing to say without an inspection', () => expect(losslessLine(null, '/v/a.mp4', 1.5, false)).toBeNull());
});

describe('the frame plan of a row with the rail\'s lossless choice', () => {
  const lecture = meta('/v/talk.mp4', { frameRate: 30 });
  const encoded = '30 fps \u2192 30 fps: 1 of 3 frames dropped';
  it.each<[string, number, boolean, string | null, string | null]>([
    ['copied: every frame kept at 45 fps', 1.5, true, '30 fps \u2192 45 fps: every frame kept', 'Lossless possible'],
    ['re-encoded by choice, the copy still offered', 1.5, false, encoded, 'Lossless possible'],
    ['re-encoded because 15 fps is too slow', 0.5, true, encoded, null],
  ])('%s', (_, speed, on, plan, lossless) => {
    expect(rowFramePlan(encoded, lecture, lecture.path, speed, false, on)).toEqual({ plan, lossless });
  });
  it('writes NTSC rates with two decimals', () =>
    expect(losslessFramePlanLine(30000 / 1001, 1.5)).toBe('29.97 fps \u2192 44.96 fps: every frame kept'));
});
