// Files dragged from another application onto the window reach the page as drag-and-drop
// notifications with their absolute paths; the view never opens a dropped file.
import { execFileSync, spawn } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchVelora, type Velora } from './support/velora';

type Drop = { type: string; paths?: string[]; position?: { x: number; y: number } };

const pointer = (...steps: string[][]) => {
  for (const step of steps) execFileSync('xdotool', step);
};
const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Starts a drag source window at (x, y) that offers `paths`; resolves once it is on screen.
async function dragSource(x: number, y: number, paths: string[]) {
  const binary = join(dirname(process.env.VELORA_E2E_BINARY!), 'velora-drag-source');
  const child = spawn(binary, [String(x), String(y), ...paths], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise<void>((r) => child.once('exit', () => r()));
  await new Promise<void>((resolve, reject) => {
    child.stdout!.on('data', (chunk: Buffer) => chunk.toString().includes('ready') && resolve());
    child.once('exit', (code) => reject(new Error(`drag source exited with ${code}`)));
  });
  await pause(300);
  return {
    async done() {
      await Promise.race([exited, pause(5000).then(() => child.kill())]);
    },
  };
}

describe('drag and drop', () => {
  let app: Velora;
  let files: string[];
  beforeAll(async () => {
    app = await launchVelora();
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
    files = [join(app.home, 'first clip.mp4'), join(app.home, 'second.mkv')];
    for (const file of files) writeFileSync(file, 'not really a video');
  });
  afterAll(async () => {
    await app?.close();
  });

  async function recordDrops() {
    await app.browser.execute(() => {
      const seen: unknown[] = [];
      (window as unknown as { __drops: unknown[] }).__drops = seen;
      window.__VELORA__!.listen('velora://drag-drop', (e) => seen.push(e.payload));
    });
  }
  const drops = () => app.browser.execute(() => (window as unknown as { __drops: Drop[] }).__drops);

  it('notifies enter, over and drop with the absolute paths, and stays on the page', async () => {
    await recordDrops();
    const source = await dragSource(1420, 100, files);
    pointer(['mousemove', '1480', '140'], ['mousedown', '1'], ['mousemove', '1460', '150'], ['mousemove', '1300', '250']);
    await pause(200);
    pointer(['mousemove', '700', '400']);
    await pause(300);
    pointer(['mousemove', '710', '410']);
    await pause(300);
    pointer(['mouseup', '1']);
    await app.browser.waitUntil(async () => (await drops()).some((d) => d.type === 'drop'), { timeout: 10_000 });
    await source.done();
    await pause(300);

    const seen = await drops();
    expect(seen[0]).toMatchObject({ type: 'enter', paths: files });
    expect(seen.some((d) => d.type === 'over')).toBe(true);
    const last = seen[seen.length - 1];
    expect(last).toEqual({ type: 'drop', paths: files, position: { x: 710, y: 410 } });
    expect(seen.filter((d) => d.type === 'leave')).toEqual([]);
    expect(await app.browser.getUrl()).toBe('app://localhost/index.html');
    expect(await app.browser.$('[data-testid="app-version"]').getText()).toBe('v1.0.0');
  });

  it('notifies leave when the files are dragged away again', async () => {
    await recordDrops();
    const source = await dragSource(1420, 100, files);
    pointer(['mousemove', '1480', '140'], ['mousedown', '1'], ['mousemove', '1460', '150'], ['mousemove', '1300', '250']);
    await pause(200);
    pointer(['mousemove', '700', '400']);
    await pause(300);
    pointer(['mousemove', '1480', '150']);
    await pause(300);
    pointer(['mouseup', '1']);
    await app.browser.waitUntil(async () => (await drops()).some((d) => d.type === 'leave'), { timeout: 10_000 });
    await source.done();

    const seen = await drops();
    expect(seen[0]).toMatchObject({ type: 'enter', paths: files });
    expect(seen[seen.length - 1]).toEqual({ type: 'leave' });
    expect(seen.some((d) => d.type === 'drop')).toBe(false);
  });
});
