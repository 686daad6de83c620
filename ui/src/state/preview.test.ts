import { describe, expect, it } from 'vitest';
import {
  MAX_PLAYBACK_RATE,
  MIN_PLAYBACK_RATE,
  closePreview,
  closedPreview,
  mediaTime,
  playback,
  played,
  proxyFailed,
  proxyMade,
  sampleFailed,
  sampleMade,
  sampleStarted,
  seekBy,
  seekTo,
  selectRow,
  setPlaying,
  settingsChanged,
  showSource,
  sourceFailed,
  sourceTime,
  toggleCompare,
  togglePlaying,
  type PreviewState,
} from './preview';

const h264 = { videoCodec: 'h264' };
const open = (extra: Partial<PreviewState> = {}): PreviewState => ({ ...selectRow(closedPreview, 'a', h264), ...extra });

describe('the preview panel', () => {
  it('opens on the selected row playing the source, or making a proxy for a codec the player cannot decode', () => {
    expect(selectRow(closedPreview, 'a', h264)).toEqual({ ...closedPreview, rowId: 'a', media: { kind: 'source' } });
    expect(selectRow(closedPreview, 'a', { videoCodec: 'hevc' }).media).toEqual({ kind: 'proxy-making', atSecs: 0 });
    // The same row again keeps where it was; another row starts afresh.
    const playing = open({ playing: true, positionSecs: 12 });
    expect(selectRow(playing, 'a', h264)).toBe(playing);
    expect(selectRow(playing, 'b', h264)).toEqual({ ...closedPreview, rowId: 'b' });
    expect(closePreview(playing)).toEqual(closedPreview);
    expect(closePreview(closedPreview)).toBe(closedPreview);
  });

  it('plays at the row speed, keeping or freeing the pitch or muted, and follows a speed changed while playing', () => {
    const s = setPlaying(open(), true);
    expect(playback(s, 1.5, 'keep-pitch')).toEqual({ rate: 1.5, preservesPitch: true, muted: false, note: null });
    // The speed changes to 2x while it plays: the next playback says 2 and it still plays.
    expect(playback(s, 2, 'keep-pitch').rate).toBe(2);
    expect(s.playing).toBe(true);
    expect(playback(s, 0.5, 'follow-speed')).toEqual({ rate: 0.5, preservesPitch: false, muted: false, note: null });
    expect(playback(s, 3, 'remove')).toEqual({ rate: 3, preservesPitch: true, muted: true, note: null });
  });

  it.each([
    [100, MAX_PLAYBACK_RATE],
    [MAX_PLAYBACK_RATE, MAX_PLAYBACK_RATE],
    [0.1, MIN_PLAYBACK_RATE],
  ])('plays a speed of %sx at %sx, with a note when the player cannot follow', (speed, rate) => {
    const p = playback(open(), speed, 'keep-pitch');
    expect(p.rate).toBe(rate);
    if (rate === speed) expect(p.note).toBeNull();
    else expect(p.note).toBe(`The preview plays at ${rate}x, the fastest or slowest the player allows; the video is made at ${speed}x.`);
  });

  it('compares at 1x with the sound as recorded, then goes back to the row speed', () => {
    const s = toggleCompare(setPlaying(open(), true));
    expect(s.compare).toBe(true);
    expect(s.playing).toBe(true);
    expect(playback(s, 2, 'remove')).toEqual({ rate: 1, preservesPitch: true, muted: false, note: null });
    expect(playback(toggleCompare(s), 2, 'remove').rate).toBe(2);
    expect(toggleCompare(closedPreview)).toBe(closedPreview);
  });

  it('plays and pauses, seeks within the video and follows the player', () => {
    const s = togglePlaying(open());
    expect(s.playing).toBe(true);
    expect(togglePlaying(s).playing).toBe(false);
    expect(togglePlaying(closedPreview)).toBe(closedPreview);
    expect(seekBy(open({ positionSecs: 3 }), -5, 60).positionSecs).toBe(0);
    expect(seekBy(open({ positionSecs: 58 }), 5, 60).positionSecs).toBe(60);
    expect(seekBy(open({ positionSecs: 10 }), 5, null).positionSecs).toBe(15);
    expect(played(open(), 7.5).positionSecs).toBe(7.5);
    const same = open({ positionSecs: 2 });
    expect(played(same, 2)).toBe(same);
  });

  it('falls back to a proxy when the source does not play, and a new one when a seek leaves it', () => {
    let s = sourceFailed(open({ positionSecs: 31 }));
    expect(s.media).toEqual({ kind: 'proxy-making', atSecs: 31 });
    // An answer for a row no longer shown changes nothing.
    expect(proxyMade(s, 'b', { path: '/c/p.mp4', startSecs: 20, durationSecs: 20 })).toBe(s);
    s = proxyMade(s, 'a', { path: '/c/p.mp4', startSecs: 20, durationSecs: 20 });
    expect(s.media).toEqual({ kind: 'proxy', path: '/c/p.mp4', startSecs: 20, durationSecs: 20 });
    expect(mediaTime(s)).toBe(11);
    expect(sourceTime(s, 4)).toBe(24);
    expect(seekBy(s, 5, 100).media.kind).toBe('proxy');
    expect(seekBy(s, 10, 100).media).toEqual({ kind: 'proxy-making', atSecs: 41 });
    expect(seekBy(s, -15, 100).media).toEqual({ kind: 'proxy-making', atSecs: 16 });
    expect(proxyFailed(sourceFailed(open()), 'a', 'Could not make a preview of this video.')).toMatchObject({
      media: { kind: 'unplayable', message: 'Could not make a preview of this video.' },
      playing: false,
    });
  });

  it('encodes a sample, plays it as made, and drops it when the settings change', () => {
    let s = sampleStarted(setPlaying(open({ positionSecs: 8, compare: true }), true));
    expect(s.sample).toEqual({ status: 'making', atSecs: 8 });
    expect(s.playing).toBe(false);
    expect(sampleStarted(s)).toBe(s);
    s = sampleMade(s, 'a', { path: '/c/sample.mp4', startSecs: 8, durationSecs: 2.5 });
    expect(s).toMatchObject({ showingSample: true, playing: true, compare: false });
    expect(playback(s, 2, 'follow-speed')).toEqual({ rate: 1, preservesPitch: true, muted: false, note: null });
    // Seeking and comparing belong to the source.
    expect(seekBy(s, 5, 60)).toBe(s);
    expect(toggleCompare(s)).toBe(s);
    expect(showSource(s)).toMatchObject({ showingSample: false, playing: false, sample: { status: 'ready' } });
    expect(settingsChanged(s)).toMatchObject({ showingSample: false, sample: { status: 'none' } });
    const failed = sampleFailed(sampleStarted(open()), 'a', 'Could not encode a sample of this video.');
    expect(failed.sample).toEqual({ status: 'failed', message: 'Could not encode a sample of this video.' });
    expect(sampleMade(failed, 'a', { path: '/x', startSecs: 0, durationSecs: 1 })).toBe(failed);
  });

  it('seeks to a time, clamped to the video', () => {
    expect(seekTo(open(), -3, 10).positionSecs).toBe(0);
    expect(seekTo(open(), 12, 10).positionSecs).toBe(10);
    expect(seekTo(closedPreview, 5, 10)).toBe(closedPreview);
  });
});
