// Velora started from a folder without its FFmpeg and FFprobe sidecars (and with the development
// sidecar folder out of sight): the drop zone says so, and import still works, per file.
import { execFileSync } from 'node:child_process';
import { chmodSync, copyFileSync, mkdirSync, writeFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterEach, describe, expect, it } from 'vitest';
import { answerOpenDialog, screenshot } from './support/user';
import { launchVelora, type Velora } from './support/velora';

const devSidecars = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', 'src-shell', 'binaries');

// Copies the test build into <home>/app, with `beside` written next to it, and starts it through
// a script that mounts an empty folder over the development sidecar folder for this process only.
function appFolder(home: string, beside: Record<string, string> = {}): string {
  const folder = join(home, 'app');
  const empty = join(home, 'no-sidecars');
  mkdirSync(folder);
  mkdirSync(empty);
  copyFileSync(process.env.VELORA_E2E_BINARY!, join(folder, 'velora'));
  chmodSync(join(folder, 'velora'), 0o755);
  for (const [name, text] of Object.entries(beside)) {
    writeFileSync(join(folder, name), text);
    chmodSync(join(folder, name), 0o755);
  }
  const start = join(home, 'start-velora');
  writeFileSync(
    start,
    `#!/bin/sh\nexec unshare --mount --propagation private sh -c 'mount --bind "$0" "$1" && shift && exec "$@"' '${empty}' '${devSidecars}' '${folder}/velora' "$@"\n`,
  );
  chmodSync(start, 0o755);
  return start;
}

describe('media tools missing', () => {
  let app: Velora | undefined;
  afterEach(async () => {
    await app?.close();
    app = undefined;
  });

  async function importOne(v: Velora) {
    const clip = join(v.home, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=1', '-pix_fmt', 'yuv420p', '-c:v', 'libx264', clip]);
    await v.browser.$('button=browse files').click();
    await answerOpenDialog(clip);
    await v.browser.$('[data-testid="queue-row"]').waitForExist({ timeout: 45_000 });
    return v.browser.execute(() => {
      const row = document.querySelector('[data-testid="queue-row"]')!;
      return {
        name: row.querySelector('.row-name')?.textContent,
        status: row.querySelector('[data-testid="row-status"]')?.textContent,
        message: row.querySelector('[data-testid="row-error"]')?.textContent ?? '',
      };
    });
  }

  it('without sidecars the drop zone asks for them, and an import gives an unreadable row with the core message', async () => {
    app = await launchVelora({ binary: (home) => appFolder(home) });
    const line = app.browser.$('[data-testid="tools-line"]');
    await line.waitForExist({ timeout: 20_000 });
    expect(await line.getText()).toBe('Install FFmpeg and FFprobe sidecars before import works.');
    const status = (await app.browser.execute(() => window.__VELORA__!.invoke('get_media_tools_status'))) as { ready: boolean; ffprobe: { present: boolean } };
    expect(status).toMatchObject({ ready: false, ffprobe: { present: false } });
    const row = await importOne(app);
    expect(row).toMatchObject({ name: 'clip.mp4', status: 'Unreadable' });
    expect(row.message).toBe('Media tools are not installed. Add FFprobe to src-shell/binaries first.');
    expect(await app.browser.$('[role="alert"]').isExisting()).toBe(false);
    await screenshot(app, 'tools-1-missing');
  }, 150_000);

  it('with sidecars that do not start the drop zone says to reinstall', async () => {
    const broken = '#!/bin/sh\nexit 1\n';
    app = await launchVelora({ binary: (home) => appFolder(home, { ffmpeg: broken, ffprobe: broken }) });
    const line = app.browser.$('[data-testid="tools-line"]');
    await line.waitForExist({ timeout: 20_000 });
    expect(await line.getText()).toBe('Media tools failed to start. Reinstall Velora.');
    const row = await importOne(app);
    expect(row).toEqual({ name: 'clip.mp4', status: 'Unreadable', message: 'Media tools failed to start on this device. Reinstall Velora.' });
    await screenshot(app, 'tools-2-not-starting');
  }, 150_000);
});
