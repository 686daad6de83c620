import { describe, expect, it } from 'vitest';
import { baseName, formatBytes, formatDuration, formatFps, formatResolution, formatSpeed, formatTimeOfDay, speedToText } from './format';
import { newItemId } from './ids';

describe('formatters', () => {
  it.each([
    [0, '0 B'],
    [1023, '1023 B'],
    [1024, '1.0 KB'],
    [1536, '1.5 KB'],
    [1024 ** 2, '1.0 MB'],
    [5_368_709, '5.1 MB'],
    [1073741824, '1.00 GB'],
    [3.5 * 1024 ** 3, '3.50 GB'],
  ])('formatBytes(%d) is %s', (n, text) => expect(formatBytes(n)).toBe(text));

  it.each([
    [3725, '62:05'],
    [59.6, '1:00'],
    [0, '0:00'],
    [-4, '0:00'],
    [61.4, '1:01'],
    [NaN, '—'],
    [null, '—'],
    [undefined, '—'],
  ])('formatDuration(%s) is %s', (s, text) => expect(formatDuration(s)).toBe(text));

  it.each([
    [29.97, '29.97 fps'],
    [30, '30.00 fps'],
    [23.976023976, '23.98 fps'],
    [NaN, '—'],
    [null, '—'],
  ])('formatFps(%s) is %s', (f, text) => expect(formatFps(f)).toBe(text));

  it.each([
    [1920, 1080, '1920×1080'],
    [null, 1080, '—'],
    [1920, null, '—'],
  ])('formatResolution(%s, %s) is %s', (w, h, text) => expect(formatResolution(w, h)).toBe(text));

  it.each([
    [2, '2x'],
    [0.5, '0.5x'],
    [1.25, '1.25x'],
    [1.333333, '1.3333x'],
    [1.30, '1.3x'],
    [0.25, '0.25x'],
  ])('formatSpeed(%s) is %s', (x, text) => expect(formatSpeed(x)).toBe(text));

  it('writes the box text without the x', () => {
    expect([speedToText(2), speedToText(0.5), speedToText(1.3), speedToText(1.23456)]).toEqual(['2', '0.5', '1.3', '1.2346']);
  });

  it('formats a time of day with a two-digit minute, and nothing for an impossible time', () => {
    expect(formatTimeOfDay(new Date(2025, 0, 3, 9, 5).getTime())).toMatch(/9.05/);
    expect(formatTimeOfDay(NaN)).toBe('');
  });

  it.each([
    ['/home/ana/clip.mp4', 'clip.mp4'],
    ['C:\\Videos\\talk.mkv', 'talk.mkv'],
    ['/mixed\\sep/x.avi', 'x.avi'],
    ['/home/ana/', '/home/ana/'],
    ['plain.mov', 'plain.mov'],
  ])('baseName(%s) is %s', (path, name) => expect(baseName(path)).toBe(name));

  it('makes ids from the clock and a page-lifetime counter', () => {
    const a = newItemId(1700000000000);
    const b = newItemId(1700000000000);
    expect(a).toMatch(/^job-1700000000000-\d+$/);
    expect(Number(b.split('-')[2])).toBe(Number(a.split('-')[2]) + 1);
  });
});
