import { describe, expect, it } from 'vitest';
import { INVALID_SPEED_MESSAGE, parseSpeed, SPEED_RANGE_TEXT } from './speedInput';

describe('parseSpeed', () => {
  it.each([
    ['1.5', 1.5],
    ['1,5', 1.5],
    ['1.5x', 1.5],
    ['1.5X', 1.5],
    ['1,5 x', 1.5],
    ['1.5×', 1.5],
    ['150%', 1.5],
    ['150 %', 1.5],
    ['12,5%', 0.125],
    [' 2 ', 2],
    ['.5', 0.5],
    ['2.', 2],
    ['0.1', 0.1],
    ['10%', 0.1],
    ['100', 100],
    ['10000%', 100],
    ['0.25', 0.25],
    ['4', 4],
    ['4.01', 4.01],
  ])('takes %j as %s', (typed, speed) => {
    expect(parseSpeed(typed)).toEqual({ ok: true, speed });
  });

  it.each([
    ['0', '0x is out of range.'],
    ['0.09', '0.09x is out of range.'],
    ['9%', '0.09x is out of range.'],
    ['100.01', '100.01x is out of range.'],
    ['-1', '-1x is out of range.'],
    ['abc', '\u201cabc\u201d is not a speed.'],
    ['1.5.2', '\u201c1.5.2\u201d is not a speed.'],
    ['1,5,2', '\u201c1,5,2\u201d is not a speed.'],
    ['x', '\u201cx\u201d is not a speed.'],
    ['1e2', '\u201c1e2\u201d is not a speed.'],
    ['150%x', '\u201c150%x\u201d is not a speed.'],
  ])('refuses %j: %s and the range', (typed, reason) => {
    expect(parseSpeed(typed)).toEqual({ ok: false, message: `${reason} ${INVALID_SPEED_MESSAGE}` });
  });

  it('refuses an empty box with the range alone', () => {
    expect(parseSpeed('   ')).toEqual({ ok: false, message: 'Speed must be between 0.1x and 100x.' });
  });

  it('writes the range beside the box from the same bounds', () => {
    expect(SPEED_RANGE_TEXT).toBe('0.1x – 100x');
  });
});
