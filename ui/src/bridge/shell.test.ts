import { afterEach, describe, expect, it, vi } from 'vitest';
import { listen } from '../commands';
import { fakeCore, removeFakeCore } from '../test/fakeCore';
import { attachLogForwarding, convertFileSrc, openDialog, openUrl, revealItemInDir, saveDialog, stripAnsi } from './shell';

const install = (handlers: Parameters<typeof fakeCore>[0] = {}) => fakeCore(handlers, 'http://127.0.0.1:4321/0123abcd/');

afterEach(removeFakeCore);

describe('convertFileSrc', () => {
  it.each([
    ['/home/ana/clip.mp4', 'home/ana/clip.mp4'],
    ['/home/ana/My Films/été #1.mov', 'home/ana/My%20Films/%C3%A9t%C3%A9%20%231.mov'],
    ['/tmp/100% ?a=b&c.webm', 'tmp/100%25%20%3Fa%3Db%26c.webm'],
  ])('turns %s into a preview URL', (path, rest) => {
    install();
    expect(convertFileSrc(path)).toBe('http://127.0.0.1:4321/0123abcd/' + rest);
  });
});

describe('window-shell operations', () => {
  it('passes each operation and its options to the shell', async () => {
    const core = install({
      dialog_open: () => ['/a.mp4', '/b.mkv'],
      dialog_save: () => '/out/support.zip',
      open_url: () => null,
      reveal: () => null,
    });
    const filters = [{ name: 'Videos', extensions: ['mp4', 'mkv'] }];
    await expect(openDialog({ multiple: true, directory: false, filters })).resolves.toEqual(['/a.mp4', '/b.mkv']);
    await expect(saveDialog({ defaultPath: 'support.zip', filters })).resolves.toBe('/out/support.zip');
    await openUrl('mailto:support@velora.app');
    await revealItemInDir('/out/clip-2x.mp4');
    expect(core.ops).toEqual([
      ['dialog_open', { multiple: true, directory: false, filters }],
      ['dialog_save', { defaultPath: 'support.zip', filters }],
      ['open_url', { url: 'mailto:support@velora.app' }],
      ['reveal', { path: '/out/clip-2x.mp4' }],
    ]);
  });

  it('passes a refusal of the shell on as the rejection', async () => {
    install({
      open_url: () => {
        throw 'Velora opens only http, https, mailto and tel addresses.';
      },
    });
    await expect(openUrl('file:///etc/passwd')).rejects.toBe('Velora opens only http, https, mailto and tel addresses.');
  });
});

describe('drag and drop', () => {
  it('hands the shell notifications to the handler', async () => {
    const { emit } = install();
    const seen: unknown[] = [];
    const off = await listen('velora://drag-drop', (e) => seen.push(e));
    emit('velora://drag-drop', { type: 'enter', paths: ['/v/a.mp4'], position: { x: 1, y: 2 } });
    emit('velora://drag-drop', { type: 'leave' });
    off();
    emit('velora://drag-drop', { type: 'drop', paths: [], position: { x: 0, y: 0 } });
    expect(seen).toEqual([{ type: 'enter', paths: ['/v/a.mp4'], position: { x: 1, y: 2 } }, { type: 'leave' }]);
  });
});

describe('log forwarding', () => {
  it('prints each record at its level without terminal escapes', async () => {
    const { emit } = install();
    const target = { log: vi.fn(), debug: vi.fn(), info: vi.fn(), warn: vi.fn(), error: vi.fn() };
    await attachLogForwarding(target as unknown as Console);
    const levels: Array<[number, keyof typeof target]> = [[1, 'log'], [2, 'debug'], [3, 'info'], [4, 'warn'], [5, 'error']];
    for (const [level] of levels) emit('log://log', { message: `\u001b[31m[2025-03-14][09:05:07] level ${level}\u001b[0m`, level });
    for (const [level, method] of levels) {
      expect(target[method]).toHaveBeenCalledWith(`[2025-03-14][09:05:07] level ${level}`);
    }
  });

  it.each([
    ['\u001b[1;32mgreen\u001b[0m', 'green'],
    ['no escapes', 'no escapes'],
    ['\u001b[2Kcleared', 'cleared'],
  ])('strips %j', (input, output) => {
    expect(stripAnsi(input)).toBe(output);
  });
});
