import { describe, expect, it } from 'vitest';
import { installGlobalRules, isSwallowedKey } from './globalRules';

const key = (k: string, mods: Partial<Record<'ctrlKey' | 'shiftKey' | 'metaKey' | 'altKey', boolean>> = {}) => ({
  key: k,
  ctrlKey: false,
  shiftKey: false,
  metaKey: false,
  altKey: false,
  ...mods,
});

describe('global rules', () => {
  it.each([
    [key('F12'), true],
    [key('I', { ctrlKey: true, shiftKey: true }), true],
    [key('j', { ctrlKey: true, shiftKey: true }), true],
    [key('C', { ctrlKey: true, shiftKey: true }), true],
    [key('i', { metaKey: true, altKey: true }), true],
    [key('J', { metaKey: true, altKey: true }), true],
    [key('c', { ctrlKey: true }), false],
    [key('i', { ctrlKey: true, altKey: true }), false],
    [key('c', { metaKey: true, altKey: true }), false],
    [key('a'), false],
  ])('swallows %j: %s', (event, swallowed) => {
    expect(isSwallowedKey(event)).toBe(swallowed);
  });

  it('prevents the context menu and swallowed keys', () => {
    installGlobalRules(window);
    const menu = new MouseEvent('contextmenu', { cancelable: true, bubbles: true });
    document.body.dispatchEvent(menu);
    expect(menu.defaultPrevented).toBe(true);
    const f12 = new KeyboardEvent('keydown', { key: 'F12', cancelable: true, bubbles: true });
    document.body.dispatchEvent(f12);
    expect(f12.defaultPrevented).toBe(true);
    const plain = new KeyboardEvent('keydown', { key: 'x', cancelable: true, bubbles: true });
    document.body.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(false);
  });
});
