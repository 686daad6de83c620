import { describe, expect, it } from 'vitest';
import { normaliseError } from './errors';

describe('normaliseError', () => {
  it.each([
    ['a CommandError', { code: 'failed', message: 'Could not read the video.', technical: 'moov atom not found' }, { message: 'Could not read the video.', technical: 'moov atom not found', code: 'failed' }],
    ['a CommandError without detail', { code: 'cancelled', message: 'Processing was cancelled.', technical: null }, { message: 'Processing was cancelled.', technical: null, code: 'cancelled' }],
    ['empty technical and code', { message: 'm', technical: '', code: '' }, { message: 'm', technical: null, code: null }],
    ['a bridge rejection text', 'Command nope not found', { message: 'Command nope not found', technical: null, code: null }],
    ['an Error', new Error('boom'), { message: 'boom', technical: null, code: null }],
    ['a number', 42, { message: '42', technical: null, code: null }],
    ['null', null, { message: 'null', technical: null, code: null }],
    ['undefined', undefined, { message: 'undefined', technical: null, code: null }],
    ['an object without message', { code: 'failed' }, { message: '[object Object]', technical: null, code: null }],
    ['a non-text technical', { message: 'm', technical: 7, code: 5 }, { message: 'm', technical: '7', code: '5' }],
  ])('normalises %s', (_, input, expected) => {
    expect(normaliseError(input)).toEqual(expected);
  });

  it('uses the object itself as text when its message is null', () => {
    const x = { message: null, toString: () => 'custom text' };
    expect(normaliseError(x).message).toBe('custom text');
  });
});
