// Bringing videos in: drags from another window, the open dialog, real inspection by FFprobe,
// the queue rows with their facts and thumbnails.
import { execFileSync } from 'node:child_process';
import { copyFileSync, mkdirSync, symlinkSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { answerOpenDialog, dragFiles, screenshot, SHARED_MEDIA } from './support/user';
import { launchVelora, type Velora } from './support/velora';

// Generous limits: dialogs, FFprobe and thumbnails are slow on a busy machine.
describe('import and queue', { timeout: 120_000 }, () => {
  let app: Velora;
  beforeAll(async () => {
    app = await launchVelora();
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
  });
  afterAll(async () => {
    await app?.close();
  });

  const $ = (selector: string) => app.browser.$(selector);
  const rows = () => app.browser.execute(() =>
    [...document.querySelectorAll('[data-testid="queue-row"]')].map((row) => ({
      name: row.querySelector('.row-name')?.textContent ?? '',
      facts: [...row.querySelectorAll('[data-testid="row-facts"] span')].map((s) => s.textContent),
      status: row.querySelector('[data-testid="row-status"]')?.textContent ?? '',
      error: row.querySelector('[data-testid="row-error"]')?.textContent ?? null,
      video: row.querySelector('.thumb video, .thumb canvas') !== null,
      tile: row.querySelector('.thumb-tile')?.textContent ?? null,
    })),
  );
  const dropZoneClasses = async () => ((await $('[data-testid="drop-zone"]').getAttribute('class')) ?? '').split(' ');
  const alertText = () => app.browser.execute(() => document.querySelector('[role="alert"]')?.textContent ?? null);
  const waitForRows = (count: number) =>
    app.browser.waitUntil(async () => (await rows()).length === count && !(await $('button*=Reading').isExisting()), {
      timeout: 45_000,
      timeoutMsg: `expected ${count} queue rows`,
    });

  it('a drag of a text file and CLIP.MP4 from another window imports only the video, without an error', async () => {
    const notes = join(app.home, 'notes.txt');
    const clip = join(app.home, 'CLIP.MP4');
    writeFileSync(notes, 'not a video');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=1', '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-f', 'mp4', clip]);
    await dragFiles([notes, clip], async () => {
      expect(await dropZoneClasses()).toContain('on');
      await screenshot(app, 'import-1-dragging-over');
    });
    await waitForRows(1);
    expect(await rows()).toEqual([
      { name: 'CLIP.MP4', facts: ['0:01', '160×120', '10.00 fps', expect.stringMatching(/ KB$/), 'MP4'], status: 'Ready', error: null, video: true, tile: null },
    ]);
    expect(await dropZoneClasses()).toEqual(['drop-zone']);
    expect(await alertText()).toBeNull();
    expect(await $('[data-testid="queue-foot"]').getText()).toBe('Total 1 file');
    await screenshot(app, 'import-2-dropped-clip');
  });

  it('a drop of only unsupported files shows the unsupported-files error and changes nothing', async () => {
    const files = [join(app.home, 'a.txt'), join(app.home, 'b.jpg')];
    for (const f of files) writeFileSync(f, 'x');
    await dragFiles(files);
    await app.browser.waitUntil(async () => (await alertText()) !== null, { timeout: 10_000 });
    expect(await alertText()).toBe('Only MP4, M4V, MOV, MKV, WebM, AVI files are supported in this version.');
    expect((await rows()).map((r) => r.name)).toEqual(['CLIP.MP4']);
    await screenshot(app, 'import-3-unsupported-drop');
  });

  it('Browse picks two shared clips; their rows show the real facts, the MP4 its video, the MKV its tile', async () => {
    // A folder holding just the two samples, so that the dialog can choose all it lists.
    const folder = join(app.home, 'picked');
    mkdirSync(folder);
    for (const name of ['h264_aac_636x360.mp4', 'mkv_h264_aac_2subs.mkv']) symlinkSync(join(SHARED_MEDIA, name), join(folder, name));
    await $('button=browse files').click();
    await answerOpenDialog(folder + '/', { allInFolder: true });
    await waitForRows(3);
    const [, mp4, mkv] = await rows();
    expect(mp4).toEqual({ name: 'h264_aac_636x360.mp4', facts: ['0:54', '636×360', '25.00 fps', '3.4 MB', 'MP4'], status: 'Ready', error: null, video: true, tile: null });
    expect(mkv).toEqual({ name: 'mkv_h264_aac_2subs.mkv', facts: ['0:10', '1280×720', '25.00 fps', '15.3 KB', 'MKV'], status: 'Ready', error: null, video: false, tile: 'MKV' });
    expect(await alertText()).toBeNull();

    // The thumbnail's first frame comes through the loopback preview server into a still; the
    // video that decoded it is let go.
    const still = await app.browser.waitUntil(
      () =>
        app.browser.execute(() => {
          const canvas = [...document.querySelectorAll<HTMLCanvasElement>('[data-testid="queue-row"] canvas.thumb-still')].find((e) => (e.dataset.source ?? '').endsWith('h264_aac_636x360.mp4'));
          const cell = canvas?.parentElement;
          return canvas && !canvas.hidden && !cell?.querySelector('video')
            ? { source: canvas.dataset.source, width: canvas.width, height: canvas.height, shown: [canvas.clientWidth, canvas.clientHeight] }
            : false;
        }),
      { timeout: 15_000, timeoutMsg: 'the MP4 thumbnail did not become a still' },
    );
    expect(still.source).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/.*\/picked\/h264_aac_636x360\.mp4$/);
    expect(still.shown[0]).toBeGreaterThan(0);
    expect([still.width, still.height]).toEqual(still.shown); // drawn at its size on screen
    expect(await $('[data-testid="queue-foot"]').getText()).toBe('Total 3 files');
    await screenshot(app, 'import-4-browsed-mp4-and-mkv');
  });

  it('importing a file that is already queued adds nothing and says so', async () => {
    await $('button=+ Add more').click();
    await answerOpenDialog(join(app.home, 'picked', 'mkv_h264_aac_2subs.mkv'));
    await app.browser.waitUntil(async () => !(await $('button*=Reading').isExisting()), { timeout: 10_000 });
    await app.browser.pause(500);
    expect((await rows()).map((r) => r.name)).toEqual(['CLIP.MP4', 'h264_aac_636x360.mp4', 'mkv_h264_aac_2subs.mkv']);
    expect(await alertText()).toBeNull();
    expect(await $('[data-testid="notice"]').getText()).toBe('1 file skipped: mkv_h264_aac_2subs.mkv is already in the queue');
  });

  it('a file FFprobe cannot read becomes an unreadable row with the core message and dashes, and no speed', async () => {
    const broken = join(app.home, 'broken.mp4');
    copyFileSync(join(SHARED_MEDIA, 'broken.mp4'), broken);
    await $('button=+ Add more').click();
    await answerOpenDialog(broken);
    await waitForRows(4);
    const failed = (await rows())[3];
    expect(failed).toMatchObject({ name: 'broken.mp4', facts: ['—', '—', '—', '—'], status: 'Unreadable', video: false, tile: 'MP4' });
    expect(await app.browser.execute(() => document.querySelectorAll('[data-testid="queue-row"]')[3].querySelectorAll('.row-flags .flag').length)).toBe(0);
    expect(failed.error).toMatch(/\.$/);
    // The message is the core's own: the same text inspect_video answers.
    const answer = await app.browser.execute((p: string) => window.__VELORA__!.invoke('inspect_video', { path: p }).catch((e) => e), broken);
    expect(failed.error).toBe((answer as { message: string }).message);
    expect(await alertText()).toBeNull();
    // The selection stayed on the last row that was inspected.
    expect(await app.browser.execute(() => document.querySelector('[data-testid="queue-row"][aria-current="true"] .row-name')?.textContent)).toBe('mkv_h264_aac_2subs.mkv');
    expect(await $('[data-testid="queue-foot"]').getText()).toBe('Total 4 files · 1 unreadable');
    await screenshot(app, 'import-5-failed-row');
  });

  it('removing the selected row selects the next row and gives it the focus; Clear all empties the queue', async () => {
    await $('button[aria-label="Remove mkv_h264_aac_2subs.mkv"]').click();
    expect(await app.browser.execute(() => document.querySelector('[data-testid="queue-row"][aria-current="true"] .row-name')?.textContent)).toBe('broken.mp4');
    expect(await app.browser.execute(() => document.activeElement?.querySelector('.row-name')?.textContent)).toBe('broken.mp4');
    expect(await $('h2=Queue (3)').isExisting()).toBe(true);
    await $('button=Clear all').click();
    expect(await rows()).toEqual([]);
    expect(await $('[data-testid="queue-card"]').isExisting()).toBe(false);
  });
});
