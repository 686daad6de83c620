import { cleanup, render } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import App from './App';
import { DARK_QUERY } from './appearance';
import { NARROW_QUERY } from './components/layout';
import { firstFrameHead, firstFrameMarkup } from './firstFrame';
import { createStore } from './state/store';
import { fakeCore, removeFakeCore, startUpHandlers } from './test/fakeCore';
import { BUILT_IN } from './state/fixtures';

// A window whose media queries answer as a desktop would.
function windowWhere(matching: string[]) {
  vi.stubGlobal('matchMedia', (query: string) => ({
    matches: matching.includes(query),
    addEventListener() {},
    removeEventListener() {},
  }));
}

function parse(markup: string): HTMLElement {
  const holder = document.createElement('div');
  holder.innerHTML = markup;
  return holder;
}

// What a subtree draws: each element's name, attributes and the state of its form controls (which
// React sets as properties, the markup as attributes), and the text. Ids, test ids and the names
// of radio groups are left out; the first frame has none.
type Drawn = string | { tag: string; attributes: string[]; state: unknown[]; children: Drawn[] };
const LEFT_OUT = ['id', 'name', 'data-testid', 'value', 'checked', 'selected'];
function drawn(node: Node): Drawn[] {
  const out: Drawn[] = [];
  for (const child of node.childNodes) {
    if (child instanceof Element) {
      const control = child as HTMLInputElement & HTMLOptionElement;
      out.push({
        tag: child.tagName,
        attributes: [...child.attributes].filter((a) => !LEFT_OUT.includes(a.name)).map((a) => `${a.name}=${a.value}`).sort(),
        state: ['INPUT', 'SELECT', 'OPTION'].includes(child.tagName) ? [control.value, control.checked, control.selected] : [],
        children: drawn(child),
      });
    } else if (child.nodeType === Node.TEXT_NODE) {
      const last = out[out.length - 1];
      if (typeof last === 'string') out[out.length - 1] = last + child.textContent;
      else out.push(child.textContent ?? '');
    }
  }
  return out;
}

afterEach(() => {
  cleanup();
  removeFakeCore();
  vi.unstubAllGlobals();
  delete document.documentElement.dataset.appearance;
});

describe('the first frame of index.html', () => {
  it.each([
    ['wide', [] as string[], '.frame.with-rail'],
    ['narrow', [NARROW_QUERY], '.frame.narrow'],
  ])('is, for a %s window, what React commits first in its place', (width, matching, frameClass) => {
    windowWhere(matching);
    fakeCore(startUpHandlers(BUILT_IN));
    const frame = parse(firstFrameMarkup()).querySelector(`.first-frame-${width}`)!;
    expect(frame.querySelector(frameClass)).not.toBeNull();

    // Taken before any answer of the core has come in.
    const { container, unmount } = render(<App store={createStore()} />);
    const committed = drawn(container);
    unmount();
    expect(drawn(frame)).toEqual(committed);
  });

  it('cannot be used nor heard, and repeats none of the page’s ids and radio groups', () => {
    const page = parse(firstFrameMarkup());
    const frame = page.firstElementChild!;
    expect(frame.className).toBe('first-frame');
    expect(frame.hasAttribute('inert')).toBe(true);
    expect(frame.getAttribute('aria-hidden')).toBe('true');
    expect(page.querySelectorAll('[id], [name], [data-testid]')).toHaveLength(0);
    expect(page.querySelectorAll('.first-frame-wide input[type="radio"][checked]')).toHaveLength(1);
    // The Convert view with its empty queue: the drop zone, the rail, no queue yet.
    for (const width of ['wide', 'narrow']) {
      const one = frame.querySelector(`.first-frame-${width}`)!;
      expect(one.querySelectorAll('.nav-button')).toHaveLength(5);
      expect(one.querySelector('.drop-zone')).not.toBeNull();
      expect(one.querySelector('.rail')).not.toBeNull();
      expect(one.querySelector('.queue-list')).toBeNull();
    }
  });

  it.each([
    [true, 'dark'],
    [false, 'light'],
  ])('takes the desktop’s palette before anything is drawn (dark desktop: %s)', (dark, palette) => {
    windowWhere(dark ? [DARK_QUERY] : []);
    const head = parse(firstFrameHead());
    new Function(head.querySelector('script')!.textContent!)();
    expect(document.documentElement.dataset.appearance).toBe(palette);
  });
});
