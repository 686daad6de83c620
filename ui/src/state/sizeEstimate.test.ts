import { describe, expect, it } from 'vitest';
import { meta } from './fixtures';
import { formatAbout, roughOutputBytes, sizeKey } from './sizeEstimate';

describe('the rough size of an output', () => {
  const source = meta('/v/a.mp4', { fileSizeBytes: 10_000_000, durationSecs: 60 });

  it('grows with the source size to the power 0.78 and shrinks with the speed to the power 0.63', () => {
    const at1 = roughOutputBytes(source, source.path, { speed: 1, audio: 'keep-pitch' })!;
    expect(at1).toBe(Math.round(11.7 * Math.pow(10_000_000, 0.78)));
    expect(roughOutputBytes(source, source.path, { speed: 2, audio: 'keep-pitch' })).toBe(Math.round(at1 * Math.pow(2, -0.63)));
    expect(roughOutputBytes({ ...source, fileSizeBytes: 20_000_000 }, source.path, { speed: 1, audio: 'keep-pitch' })).toBe(
      Math.round(at1 * Math.pow(2, 0.78)),
    );
    // VP9 in WebM comes out larger than the H.264 of the other families at the same source size.
    expect(roughOutputBytes(source, '/v/a.webm', { speed: 1, audio: 'keep-pitch' })).toBe(Math.round(at1 * 1.93));
  });

  it.each([
    ['mp4', 192_000],
    ['webm', 128_000],
    ['avi', 192_000],
  ])('takes the %s audio bitrate (%i bit/s) off when the audio is removed', (ext, bits) => {
    const path = `/v/a.${ext}`;
    const kept = roughOutputBytes(source, path, { speed: 2, audio: 'follow-speed' })!;
    const removed = roughOutputBytes(source, path, { speed: 2, audio: 'remove' })!;
    expect(kept - removed).toBeCloseTo((bits / 8) * 30, -1);
    // A source without sound loses nothing.
    const silent = { ...source, hasAudio: false };
    expect(roughOutputBytes(silent, path, { speed: 2, audio: 'remove' })).toBe(roughOutputBytes(silent, path, { speed: 2, audio: 'keep-pitch' }));
  });

  it('never takes more than 70 % off for the audio', () => {
    const small = meta('/v/s.mp4', { fileSizeBytes: 50_000, durationSecs: 600 });
    const kept = roughOutputBytes(small, small.path, { speed: 1, audio: 'keep-pitch' })!;
    expect(roughOutputBytes(small, small.path, { speed: 1, audio: 'remove' })).toBe(Math.round(kept * 0.3));
  });

  it.each([
    [null, 1],
    [meta('/v/a.mp4', { durationSecs: null }), 1],
    [meta('/v/a.mp4', { durationSecs: 0 }), 1],
    [meta('/v/a.mp4', { fileSizeBytes: 0 }), 1],
    [meta('/v/a.mp4'), Number.NaN],
    [meta('/v/a.mp4'), 0],
  ])('is unknown for %o at %s', (m, speed) => {
    expect(roughOutputBytes(m, '/v/a.mp4', { speed, audio: 'keep-pitch' })).toBeNull();
  });

  it.each([
    [850, 'about 850 B'],
    [1536, 'about 1.5 KB'],
    [10 * 1024, 'about 10 KB'],
    [123_456, 'about 120 KB'],
    [4.2 * 1024 * 1024, 'about 4.2 MB'],
    [12_345_678, 'about 12 MB'],
    [3 * 1024 ** 3, 'about 3 GB'],
  ])('writes %i bytes as "%s"', (bytes, text) => {
    expect(formatAbout(bytes)).toBe(text);
  });

  it('keys a measured size by the source and every setting that shapes the output', () => {
    const base = { speed: 1.5, audio: 'keep-pitch' as const, smoothMotion: false };
    const keys = new Set([
      sizeKey('/v/a.mp4', base),
      sizeKey('/v/b.mp4', base),
      sizeKey('/v/a.mp4', { ...base, speed: 2 }),
      sizeKey('/v/a.mp4', { ...base, audio: 'remove' }),
      sizeKey('/v/a.mp4', { ...base, smoothMotion: true }),
    ]);
    expect(keys.size).toBe(5);
    expect(sizeKey('/v/a.mp4', base)).toBe(sizeKey('/v/a.mp4', { ...base }));
  });
});
