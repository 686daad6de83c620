// The shell's transport script (src-shell/src/shell/bridge.js), run in a fresh DOM window with a
// stand-in for WebKit's script message handler.
import { readFileSync } from 'node:fs';
import { resolve } from 'node:path';
import { JSDOM } from 'jsdom';
import { describe, expect, it, vi } from 'vitest';

const source = readFileSync(resolve(__dirname, '../../../src-shell/src/shell/bridge.js'), 'utf8');

type Reply = { ok: true; text: string } | { ok: false; error: unknown };

function load(answer: (message: unknown) => Reply, withHandler = true) {
  const dom = new JSDOM('<!doctype html><html><body></body></html>', { runScripts: 'outside-only' });
  const win = dom.window as unknown as Record<string, any>;
  const posted: unknown[] = [];
  if (withHandler) {
    win.webkit = {
      messageHandlers: {
        velora: {
          postMessage(text: string) {
            const message = JSON.parse(text);
            posted.push(message);
            const reply = answer(message);
            return reply.ok ? Promise.resolve(reply.text) : Promise.reject(reply.error);
          },
        },
      },
    };
  }
  dom.window.eval(`(${source})(${JSON.stringify({ handler: 'velora', previewBase: 'http://127.0.0.1:9/t/' })});`);
  return { api: win.__VELORA__, posted, win };
}

describe('transport script', () => {
  it('sends commands as JSON messages and decodes the JSON result', async () => {
    const { api, posted } = load(() => ({ ok: true, text: '{"name":"Velora","version":"1.0.0","backendOk":true}' }));
    await expect(api.invoke('get_app_status', {})).resolves.toEqual({ name: 'Velora', version: '1.0.0', backendOk: true });
    await api.invoke('list_presets');
    await api.op('open_url', { url: 'https://example.org' });
    expect(posted).toEqual([
      { kind: 'invoke', cmd: 'get_app_status', args: {} },
      { kind: 'invoke', cmd: 'list_presets', args: {} },
      { kind: 'op', op: 'open_url', args: { url: 'https://example.org' } },
    ]);
  });

  it('answers null for an empty result text', async () => {
    const { api } = load(() => ({ ok: true, text: 'null' }));
    await expect(api.invoke('delete_preset', { id: 'x' })).resolves.toBeNull();
  });

  it.each([
    ['a CommandError object', '{"code":"failed","message":"Could not read the video.","technical":"boom"}', { code: 'failed', message: 'Could not read the video.', technical: 'boom' }],
    ['a JSON text', '"Command nope not found"', 'Command nope not found'],
    ['a text that is not JSON', 'plain words', 'plain words'],
  ])('rejects with the error value decoded from %s', async (_, text, expected) => {
    for (const error of [text, new Error(text)]) {
      const { api } = load(() => ({ ok: false, error }));
      await expect(api.invoke('x')).rejects.toEqual(expected);
    }
  });

  it('delivers event batches in order to the listeners of each name until they unlisten', () => {
    const { api } = load(() => ({ ok: true, text: 'null' }));
    const seen: unknown[] = [];
    const offA = api.listen('a', (e: unknown) => seen.push(['a1', e]));
    api.listen('a', (e: unknown) => seen.push(['a2', e]));
    api.listen('b', (e: unknown) => seen.push(['b', e]));
    api.deliver([['a', 1], ['c', 0], ['b', { x: 2 }], ['a', 3]]);
    offA();
    offA();
    api.deliver([['a', 4]]);
    expect(seen).toEqual([
      ['a1', { event: 'a', payload: 1 }],
      ['a2', { event: 'a', payload: 1 }],
      ['b', { event: 'b', payload: { x: 2 } }],
      ['a1', { event: 'a', payload: 3 }],
      ['a2', { event: 'a', payload: 3 }],
      ['a2', { event: 'a', payload: 4 }],
    ]);
  });

  it('keeps delivering when one listener throws', () => {
    const { api, win } = load(() => ({ ok: true, text: 'null' }));
    win.console.error = vi.fn();
    const seen: number[] = [];
    api.listen('a', () => {
      throw new Error('listener fault');
    });
    api.listen('a', (e: { payload: number }) => seen.push(e.payload));
    api.deliver([['a', 1], ['a', 2]]);
    expect(seen).toEqual([1, 2]);
    expect(win.console.error).toHaveBeenCalledTimes(2);
  });

  it('keeps drops that arrive before anyone listens for the drop listeners that come later', async () => {
    const { api } = load(() => ({ ok: true, text: 'null' }));
    const drop = { type: 'drop', paths: ['/v/a.mp4', '/v/b b.mkv'], position: { x: 0, y: 0 } };
    // Only drops are kept; other drag notifications and other events without listeners are not.
    api.deliver([['velora://drag-drop', { type: 'enter', paths: ['/x'], position: { x: 1, y: 1 } }], ['velora://drag-drop', drop], ['other', 1]]);
    const tick = () => new Promise((r) => setTimeout(r, 5));
    // A listener that is removed at once (a component mounted twice) does not take them.
    api.listen('velora://drag-drop', () => {
      throw new Error('removed listener called');
    })();
    await tick();
    const seen: unknown[] = [];
    api.listen('velora://drag-drop', (e: { payload: unknown }) => seen.push(e.payload));
    api.listen('other', (e: { payload: unknown }) => seen.push(e.payload));
    expect(seen).toEqual([]);
    await tick();
    expect(seen).toEqual([drop]);
    // Handed over once: later listeners see only later drops.
    const later: unknown[] = [];
    api.listen('velora://drag-drop', (e: { payload: unknown }) => later.push(e.payload));
    await tick();
    expect(later).toEqual([]);
    expect(seen).toEqual([drop]);
  });

  it('tells the shell the page is ready', async () => {
    const { api, posted } = load(() => ({ ok: true, text: 'null' }));
    await api.ready();
    expect(posted).toEqual([{ kind: 'ready' }]);
  });

  it('defines a frozen object the page cannot replace', () => {
    const { api, win } = load(() => ({ ok: true, text: 'null' }));
    expect(Object.isFrozen(api)).toBe(true);
    expect(() => win.eval('"use strict"; window.__VELORA__ = {};')).toThrow();
    expect(() => win.eval('"use strict"; window.__VELORA__.invoke = null;')).toThrow();
    expect(win.__VELORA__).toBe(api);
    expect(api.previewBase).toBe('http://127.0.0.1:9/t/');
  });

  it('rejects every call when the shell has no handler', async () => {
    const { api } = load(() => ({ ok: true, text: 'null' }), false);
    await expect(api.invoke('get_app_status')).rejects.toBe('The Velora bridge is not available in this page.');
  });
});
