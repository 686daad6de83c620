import { describe, expect, it } from 'vitest';
import { coverCrop } from './thumbnails';

describe('coverCrop', () => {
  it.each([
    // picture, box: the part of the picture shown
    ['wider picture: sides cut', [1920, 1080], [64, 48], { x: 240, y: 0, width: 1440, height: 1080 }],
    ['taller picture: top and bottom cut', [1080, 1920], [64, 48], { x: 0, y: 555, width: 1080, height: 810 }],
    ['same shape: all of it', [640, 480], [64, 48], { x: 0, y: 0, width: 640, height: 480 }],
    ['smaller than the box: all of it, scaled up', [32, 24], [128, 96], { x: 0, y: 0, width: 32, height: 24 }],
  ] as const)('%s', (_, [w, h], [bw, bh], crop) => expect(coverCrop(w, h, bw, bh)).toEqual(crop));

  it.each([
    ['no picture', 0, 0, 64, 48],
    ['a box not laid out', 640, 480, 0, 0],
    ['an unknown size', Number.NaN, 480, 64, 48],
  ])('%s: nothing to draw', (_, w, h, bw, bh) => expect(coverCrop(w, h, bw, bh)).toBeNull());
});
