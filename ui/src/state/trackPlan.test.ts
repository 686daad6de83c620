import { describe, expect, it } from 'vitest';
import { trackPlanLine } from './trackPlan';
import { meta } from './fixtures';

describe('the subtitle line of a row', () => {
  it.each<[string, string, object, string | null]>([
    ['no subtitles', '/v/a.mp4', {}, null],
    ['every track kept', '/v/a.mkv', { subtitleTracks: 2, subtitlesKept: 2 }, null],
    ['one picture track in MP4', '/v/a.mp4', { subtitleTracks: 1, subtitlesKept: 0 }, 'The subtitle track dropped: MP4 holds text subtitles only'],
    ['some of several in MOV', '/v/a.MOV', { subtitleTracks: 3, subtitlesKept: 1 }, '2 of 3 subtitle tracks dropped: MOV holds text subtitles only'],
    ['pictures in WebM', '/v/a.webm', { subtitleTracks: 2, subtitlesKept: 0 }, 'All 2 subtitle tracks dropped: WebM holds text subtitles only'],
    ['AVI', '/v/a.avi', { subtitleTracks: 1, subtitlesKept: 0 }, 'The subtitle track dropped: AVI holds no subtitles'],
    ['an unreadable format in MKV', '/v/a.mkv', { subtitleTracks: 4, subtitlesKept: 3 }, '1 of 4 subtitle tracks dropped: MKV cannot hold their format'],
  ])('%s', (_, path, tracks, line) => {
    expect(trackPlanLine(meta(path, tracks), path)).toBe(line);
  });
  it('has nothing to say without an inspection', () => expect(trackPlanLine(null, '/v/a.mp4')).toBeNull());
});
