import { describe, expect, it } from 'vitest';
import type { VideoMetadata } from '../commands';
import { meta } from './fixtures';
import type { RowSettings } from './page';
import { outputName, planParts, planText } from './planLine';
import { formatAbout } from './sizeEstimate';

const at = (speed: number, audio: RowSettings['audio'] = 'keep-pitch', smoothMotion = false): RowSettings => ({ speed, audio, smoothMotion });

describe('the plan line of a clip', () => {
  const cfr30 = meta('/v/talk.mp4', { durationSecs: 600, frameRate: 30 });
  const fast240 = meta('/v/jump.mov', { durationSecs: 8, frameRate: 240, width: 1280, height: 720 });
  const hlg = meta('/v/hlg.mov', { durationSecs: 20, frameRate: 50, colorPrimaries: 'bt2020', colorTransfer: 'arib-std-b67', videoCodec: 'hevc' });
  const subtitled = meta('/films/Film.mkv', { durationSecs: 5400, frameRate: 24, subtitleTracks: 3, subtitlesKept: 3, chapters: 12 });
  const silent = meta('/v/screen.webm', { durationSecs: 90, frameRate: 25, hasAudio: false, audioCodec: null, videoCodec: 'vp9' });
  const pictureSubs = meta('/v/disc.mp4', { durationSecs: 60, frameRate: 25, subtitleTracks: 2, subtitlesKept: 1, chapters: 4 });

  it.each<[string, VideoMetadata, RowSettings, string | null, string[]]>([
    ['CFR 30 at 1.5x', cfr30, at(1.5), null, ['talk-1.5x.mp4 in /v', '10:00 \u2192 6:40', '30 fps \u2192 30 fps: 1 of 3 frames dropped', 'Audio at the same pitch']],
    ['CFR 30 at 2x into an export folder', cfr30, at(2, 'follow-speed'), '/out', ['talk-2x.mp4 in /out', '10:00 \u2192 5:00', '30 fps \u2192 30 fps: 1 of 2 frames dropped', 'Audio pitch follows the speed']],
    ['240 fps at 0.125x', fast240, at(0.125), null, ['jump-0.125x.mov in /v', '0:08 \u2192 1:04', '240 fps \u2192 30 fps: every frame kept', 'Audio at the same pitch']],
    ['240 fps at 0.125x, smooth', fast240, at(0.125, 'remove', true), null, ['jump-0.125x.mov in /v', '0:08 \u2192 1:04', '240 fps \u2192 30 fps: every frame kept', 'Audio removed']],
    ['HDR HLG at 0.5x', hlg, at(0.5), null, ['hlg-0.5x.mov in /v', '0:20 \u2192 0:40', '50 fps \u2192 25 fps: every frame kept', 'Audio at the same pitch', 'HDR kept: 10-bit HEVC']],
    ['MKV with subtitles and chapters', subtitled, at(1.25), null, ['Film-1.25x.mkv in /films', '90:00 \u2192 72:00', '24 fps \u2192 24 fps: 1 of 5 frames dropped', 'Audio at the same pitch', '3 subtitle tracks kept, 12 chapters kept']],
    ['a subtitle track MP4 cannot hold', pictureSubs, at(2), null, ['disc-2x.mp4 in /v', '1:00 \u2192 0:30', '25 fps \u2192 25 fps: 1 of 2 frames dropped', 'Audio at the same pitch', '1 subtitle track kept, 4 chapters kept', '1 of 2 subtitle tracks dropped: MP4 holds text subtitles only']],
    ['no audio', silent, at(4), null, ['screen-4x.webm in /v', '1:30 \u2192 0:23', '25 fps \u2192 25 fps: 3 of 4 frames dropped', 'No audio in the source']],
  ])('%s', (_, source, settings, exportDir, expected) => {
    const parts = planParts({ path: source.path, fileName: source.fileName, meta: source, settings, exportDir, webmVideo: 'vp9' });
    // Everything Velora decides, then the size, always last and always rough.
    expect(parts.slice(0, -1)).toEqual(expected);
    expect(parts[parts.length - 1]).toMatch(/^about \d+(\.\d)? (B|KB|MB|GB)$/);
  });

  // "Lossless when possible": where the copy applies, its frame plan and the source's video bytes
  // (the measured size is a re-encode's and does not count); elsewhere the re-encode's line.
  it.each<[string, VideoMetadata, RowSettings, string, number | null]>([
    ['a 30 fps talk at 1.5x is copied', cfr30, at(1.5), '30 fps \u2192 45 fps: every frame kept', 100_000_000 - 24_000 * 600 + 24_000 * 400],
    ['its audio removed, only the video is left', cfr30, at(1.5, 'remove'), '30 fps \u2192 45 fps: every frame kept', 100_000_000 - 24_000 * 600],
    ['240 fps at 0.125x is copied at 30 fps', fast240, at(0.125), '240 fps \u2192 30 fps: every frame kept', null],
    ['30 fps at 0.5x would be 15 fps: re-encoded', cfr30, at(0.5), '30 fps \u2192 30 fps: frames repeated', null],
    ['smooth motion is a re-encode', cfr30, at(1.5, 'keep-pitch', true), '30 fps \u2192 30 fps: 2 frames blended into each', null],
  ])('with lossless on: %s', (_, source, settings, frames, bytes) => {
    const sized = { ...source, fileSizeBytes: 100_000_000 };
    const parts = planParts({ path: source.path, fileName: source.fileName, meta: sized, settings, exportDir: null, webmVideo: 'vp9', measuredBytes: 1234, lossless: true });
    expect(parts[2]).toBe(frames);
    if (bytes === null) return;
    expect(parts[parts.length - 1]).toBe(formatAbout(bytes));
  });

  it('of a row whose inspection failed says only where the output goes', () => {
    expect(planText({ path: '/v/x.avi', fileName: 'x.avi', meta: null, settings: at(2), exportDir: null, webmVideo: 'vp9' })).toBe('x-2x.avi in /v');
  });

  it('joins its parts with middle dots and has no chapters in AVI', () => {
    const avi = meta('/v/old.avi', { durationSecs: 10, frameRate: 25, chapters: 3 });
    const text = planText({ path: avi.path, fileName: avi.fileName, meta: avi, settings: at(1), exportDir: null, webmVideo: 'vp9' });
    expect(text.startsWith('old-1x.avi in /v \u00b7 0:10 \u2192 0:10 \u00b7 25 fps \u2192 25 fps: every frame kept \u00b7 Audio at the same pitch \u00b7 about ')).toBe(true);
    expect(text).not.toContain('chapter');
  });

  it.each([
    ['clip.mp4', '/v/clip.mp4', 1.5, 'clip-1.5x.mp4'],
    ['CLIP.MOV', '/v/CLIP.MOV', 2, 'CLIP-2x.mov'],
    ['a.b.mkv', '/v/a.b.mkv', 1.23456, 'a.b-1.2346x.mkv'],
    ['.webm', '/v/.webm', 0.5, '.webm-0.5x.webm'],
  ])('names the output of %s at %sx', (fileName, path, speed, expected) => {
    expect(outputName(fileName, path, speed as number)).toBe(expected);
  });
});
