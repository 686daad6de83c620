// Opening videos with Velora: the files of the command line (what a file manager passes) reach the
// page as a drop, and a later start hands its files to the running window instead of opening a
// second one. The window carries Velora's application id and icon.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync, mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchVelora, type Velora } from './support/velora';

type Drop = { type: string; paths?: string[]; position?: { x: number; y: number } };

const clip = (path: string) =>
  execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=1', '-pix_fmt', 'yuv420p', '-c:v', 'libx264', path]);

describe('opening files with Velora', () => {
  let app: Velora;
  let media: string;
  let files: string[];
  let third: string;
  let shots: string;
  let pageImports: boolean;

  beforeAll(async () => {
    media = mkdtempSync(join(tmpdir(), 'velora-open-'));
    files = [join(media, 'first clip.mp4'), join(media, 'second.mov')];
    third = join(media, 'third.mp4');
    for (const file of [...files, third]) clip(file);
    app = await launchVelora({ args: files });
    shots = join(dirname(app.binary), 'e2e-shots');
    mkdirSync(shots, { recursive: true });
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
    // A page with the drop zone imports drops itself and shows them in its queue. A page without
    // it has no drop listener: the transport keeps the drop for the first listener, this recorder.
    pageImports = (await app.browser.execute(() => document.body.innerText)).includes('Drop videos here');
    if (!pageImports) {
      await app.browser.execute(() => {
        const seen: unknown[] = [];
        (window as unknown as { __drops: unknown[] }).__drops = seen;
        window.__VELORA__!.listen('velora://drag-drop', (e) => seen.push(e.payload));
      });
    }
  });
  afterAll(async () => {
    await app?.close();
    if (media) rmSync(media, { recursive: true, force: true });
  });

  const drops = () => app.browser.execute(() => (window as unknown as { __drops: Drop[] }).__drops);
  const pageText = () => app.browser.execute(() => document.body.innerText);
  const fileName = (path: string) => path.slice(path.lastIndexOf('/') + 1);

  // The files arrived in the page: as queue rows, or as the drop that the page's import receives.
  async function expectArrival(expected: string[][], rows: string[]) {
    if (pageImports) {
      await app.browser.waitUntil(async () => (await pageText()).includes(`Queue (${rows.length})`), {
        timeout: 20_000,
        timeoutMsg: 'the opened files did not reach the queue',
      });
      const text = await pageText();
      for (const path of rows) expect(text).toContain(fileName(path));
    } else {
      await app.browser.waitUntil(async () => (await drops()).length >= expected.length, {
        timeout: 20_000,
        timeoutMsg: 'the opened files did not reach the page',
      });
      expect(await drops()).toEqual(expected.map((paths) => ({ type: 'drop', paths, position: { x: 0, y: 0 } })));
    }
  }

  function veloraWindows(): string[] {
    const out = execFileSync('xdotool', ['search', '--onlyvisible', '--classname', '^com\\.velora\\.desktop$'], { encoding: 'utf8' });
    return out.split('\n').filter(Boolean);
  }

  it('imports the two files of the command line', async () => {
    await expectArrival([files], files);
    expect(await app.waitForLog('open_files count=2')).toMatch(/\[INFO\]\[velora_lib::shell::run\] open_files count=2$/);
    execFileSync('import', ['-window', 'root', join(shots, 'open-two-files.png')]);
  });

  it('hands the file of a second start to the same window, which stays the only one', async () => {
    const second = spawn(app.binary, [third], { env: app.env, stdio: ['ignore', 'pipe', 'pipe'] });
    const code = await new Promise<number | null>((r) => second.once('exit', r));
    expect(code).toBe(0);
    await expectArrival([files, [third]], [...files, third]);
    await app.waitForLog('open_files count=1');
    execFileSync('import', ['-window', 'root', join(shots, 'open-second-start.png')]);

    const log = app.readLog();
    expect(log.split('\n').filter((l) => l.endsWith('Velora backend starting'))).toHaveLength(1);
    expect(await app.browser.getWindowHandles()).toHaveLength(1);
    const windows = veloraWindows();
    expect(windows).toHaveLength(1);
    // The desktop finds the entry and the icon: the class is the application id, and the window
    // carries the icon's images.
    expect(execFileSync('xprop', ['-id', windows[0], 'WM_CLASS'], { encoding: 'utf8' }).trim()).toBe(
      'WM_CLASS(STRING) = "com.velora.desktop", "com.velora.desktop"',
    );
    const icon = execFileSync('xprop', ['-id', windows[0], '_NET_WM_ICON'], { encoding: 'utf8', maxBuffer: 64 << 20 });
    // GTK passes on the sizes that fit the X server's request limit.
    expect([...icon.matchAll(/Icon \((\d+) x (\d+)\)/g)].map((m) => `${m[1]}x${m[2]}`)).toEqual(
      expect.arrayContaining(['16x16', '32x32', '48x48', '64x64', '128x128']),
    );
  });
});
