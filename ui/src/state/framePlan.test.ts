import { describe, expect, it } from 'vitest';
import { framePlanLine } from './framePlan';

describe('the frame-rate line of a row', () => {
  it.each<[number | null, number, boolean, string | null]>([
    [240, 0.25, false, '240 fps \u2192 60 fps: every frame kept'],
    [240, 0.125, false, '240 fps \u2192 30 fps: every frame kept'],
    [120, 0.25, false, '120 fps \u2192 30 fps: every frame kept'],
    [60000 / 1001, 0.5, false, '59.94 fps \u2192 29.97 fps: every frame kept'],
    [60000 / 1001, 0.25, false, '59.94 fps \u2192 59.94 fps: frames repeated'],
    [48, 0.5, false, '48 fps \u2192 24 fps: every frame kept'],
    [30, 0.5, false, '30 fps \u2192 30 fps: frames repeated'],
    [240, 0.1, false, '240 fps \u2192 24 fps: every frame kept'],
    [200, 0.1, false, '200 fps \u2192 120 fps: frames repeated'],
    [30, 1, false, '30 fps \u2192 30 fps: every frame kept'],
    [30, 4, false, '30 fps \u2192 30 fps: 3 of 4 frames dropped'],
    [30, 1.5, false, '30 fps \u2192 30 fps: 1 of 3 frames dropped'],
    [30, 1.25, false, '30 fps \u2192 30 fps: 1 of 5 frames dropped'],
    [30, 10, false, '30 fps \u2192 30 fps: 9 of 10 frames dropped'],
    [30, 100, false, '30 fps \u2192 30 fps: 99 of 100 frames dropped'],
    [240, 10, false, '240 fps \u2192 120 fps: 19 of 20 frames dropped'],
    [29.97, 2, false, '29.97 fps \u2192 29.97 fps: 1 of 2 frames dropped'],
    [240, 1, false, '240 fps \u2192 120 fps: 1 of 2 frames dropped'],
    [240, 0.75, false, '240 fps \u2192 120 fps: 1 of 3 frames dropped'],
    [30, 0.5, true, '30 fps \u2192 30 fps: frames interpolated'],
    [30, 4, true, '30 fps \u2192 30 fps: 4 frames blended into each'],
    [30, 100, true, '30 fps \u2192 30 fps: 8 frames blended into each'],
    [240, 0.25, true, '240 fps \u2192 60 fps: every frame kept'],
    [null, 2, false, null],
    [0, 2, false, null],
  ])('%s fps at %sx, smooth motion %s: %s', (fps, speed, smooth, line) => {
    expect(framePlanLine(fps, speed, smooth)).toBe(line);
  });
});
