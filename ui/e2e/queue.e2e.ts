// The queue a person can trust, with the real core and FFmpeg: unreadable files kept apart and never
// sent, the import's notice, Undo after Clear all, and the output folder opened in the file manager.
import { execFileSync } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { handled, registerHandler } from './support/handler';
import { dragFiles, screenshot, SHARED_MEDIA } from './support/user';
import { launchVelora, type Velora } from './support/velora';

const duration = (path: string) =>
  Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=nw=1:nk=1', path]).toString());

function makeClip(path: string, seconds: number) {
  execFileSync('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=160x120:rate=25:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', path,
  ]);
}

describe('the queue', { timeout: 180_000 }, () => {
  let app: Velora;
  let clips: string;
  beforeAll(async () => {
    // The desktop's handler for folders stands in for the file manager and writes down what it opens.
    app = await launchVelora({ prepare: registerHandler });
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
    // A laptop's screen.
    await app.browser.setWindowSize(1366, 768);
    clips = join(app.home, 'clips');
    mkdirSync(clips);
    makeClip(join(clips, 'good.mp4'), 2);
    makeClip(join(clips, 'second.mp4'), 1);
    copyFileSync(join(SHARED_MEDIA, 'broken.mp4'), join(clips, 'broken.mp4'));
    copyFileSync(join(SHARED_MEDIA, 'empty_0bytes.webm'), join(clips, 'empty.webm'));
    writeFileSync(join(clips, 'notes.txt'), 'not a video');
  });
  afterAll(async () => {
    await app?.close();
  });

  const $ = (selector: string) => app.browser.$(selector);
  const rows = () =>
    app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="queue-row"]')].map((row) => ({
        name: row.querySelector('.row-name')?.textContent ?? '',
        status: row.querySelector('[data-testid="row-status"]')?.textContent ?? '',
        // A ready row's speed is a field on the row; a row that ran shows the speed it was made with.
        speed: row.querySelector<HTMLInputElement>('.row-speed input')?.value ?? row.querySelector('.row-flags .flag')?.textContent ?? null,
        pitch: [...row.querySelectorAll('.row-flags .flag')].some((f) => f.textContent === 'Preserve pitch'),
      })),
    );
  const waitForRows = (count: number) =>
    app.browser.waitUntil(async () => (await rows()).length === count && !(await $('button*=Reading').isExisting()), {
      timeout: 60_000,
      timeoutMsg: `expected ${count} queue rows`,
    });
  const runEnded = () =>
    app.browser.waitUntil(async () => (await $('button=Process').isExisting()) && (await $('[data-testid="run-summary"]').isExisting()), {
      timeout: 150_000,
      interval: 200,
      timeoutMsg: 'the run did not end',
    });
  const inputsSince = (from: number) => [...app.readLog().slice(from).matchAll(/batch worker=\d+ starting job_index=Some\(\d+\) input=(.*)/g)].map((m) => m[1]);

  it('unreadable files get their own pill and no speed, are never sent, and a run of the good one is "Done: 1 video saved"', async () => {
    await dragFiles(['broken.mp4', 'good.mp4', 'empty.webm', 'notes.txt'].map((n) => join(clips, n)));
    await waitForRows(3);
    await screenshot(app, 'queue-1-mixed-unreadable');
    expect(await rows()).toEqual([
      { name: 'broken.mp4', status: 'Unreadable', speed: null, pitch: false },
      { name: 'good.mp4', status: 'Ready', speed: '1.25', pitch: true },
      { name: 'empty.webm', status: 'Unreadable', speed: null, pitch: false },
    ]);
    expect(await $('[data-testid="notice"]').getText()).toBe('1 file skipped: notes.txt is not a video');
    expect(await $('[data-testid="queue-foot"]').getText()).toBe('Total 3 files · 2 unreadable');
    expect(await app.browser.execute(() => document.querySelector('[data-testid="saving-to"]')?.textContent)).toBe('Saving to: beside each source');

    const logFrom = app.readLog().length;
    await $('button=Process').click();
    await runEnded();
    expect(inputsSince(logFrom)).toEqual([join(clips, 'good.mp4')]);
    expect((await rows()).map((r) => r.status)).toEqual(['Unreadable', 'completed', 'Unreadable']);
    expect(await $('[data-testid="run-summary-heading"]').getText()).toBe('Done: 1 video saved');
    expect(await $('[data-testid="error-flash"]').isExisting()).toBe(false);
    // Nothing is left to send.
    expect(await $('button=Process').isEnabled()).toBe(false);
    await screenshot(app, 'queue-2-done-one-saved');
  });

  it('"Open output folder" hands the folder of the last output to the file manager', async () => {
    const before = handled(app.home).length;
    await $('button=Open output folder').click();
    await app.browser.waitUntil(async () => handled(app.home).length > before, { timeout: 10_000, timeoutMsg: 'no folder was opened' });
    expect(handled(app.home).slice(before)).toEqual([clips]);
  });

  it('dropping the same files again: the finished one is skipped and said so; Remove unreadable and Remove finished', async () => {
    await dragFiles([join(clips, 'good.mp4'), join(clips, 'second.mp4')]);
    await waitForRows(4);
    expect(await $('[data-testid="notice"]').getText()).toBe('1 file skipped: good.mp4 is already in the queue');
    await $('button=Remove unreadable').click();
    expect((await rows()).map((r) => [r.name, r.status])).toEqual([
      ['good.mp4', 'completed'],
      ['second.mp4', 'Ready'],
    ]);
    await $('button=Remove finished').click();
    expect((await rows()).map((r) => [r.name, r.status])).toEqual([['second.mp4', 'Ready']]);
  });

  it('Undo after Clear all puts the rows back in their order', async () => {
    await dragFiles([join(clips, 'good.mp4'), join(clips, 'broken.mp4')]);
    await waitForRows(3);
    const before = await rows();
    expect(before.map((r) => r.name)).toEqual(['second.mp4', 'good.mp4', 'broken.mp4']);
    await $('button=Clear all').click();
    expect(await rows()).toEqual([]);
    expect(await $('[data-testid="notice"] span').getText()).toBe('Cleared 3 videos from the queue.');
    await screenshot(app, 'queue-3-cleared-with-undo');
    await $('[data-testid="notice"]').$('button=Undo').click();
    expect(await rows()).toEqual(before);
    expect(await $('[data-testid="notice"]').isExisting()).toBe(false);
  });

  it('two rows with speeds of their own in one run: each output lasts its source ÷ its own speed', async () => {
    await $('button=Clear all').click();
    makeClip(join(clips, 'slow.mp4'), 2);
    makeClip(join(clips, 'fast.mp4'), 3);
    await dragFiles([join(clips, 'slow.mp4'), join(clips, 'fast.mp4')]);
    await waitForRows(2);
    const typeRowSpeed = async (name: string, text: string) => {
      await $(`input[aria-label="Speed for ${name}"]`).click();
      await app.browser.keys(['Control', 'a']);
      await app.browser.keys([...text.split(''), 'Enter']);
    };
    await typeRowSpeed('slow.mp4', '0,5');
    await typeRowSpeed('fast.mp4', '2x');
    // A length the row cannot take is refused on the row, and its speed stays.
    await typeRowSpeed('fast.mp4', '0');
    expect(await $('.row-speed-error').getText()).toBe('0x is out of range. Speed must be between 0.1x and 100x.');
    await screenshot(app, 'queue-4a-row-speed-refused');
    await app.browser.keys(['Escape']);
    expect(await app.browser.execute(() => [...document.querySelectorAll<HTMLInputElement>('.row-speed input')].map((i) => i.value))).toEqual(['0.5', '2']);
    // The rail's speed is another.
    expect(await app.browser.execute(() => document.querySelector('.chip.on')?.textContent)).toBe('1.25x');
    await screenshot(app, 'queue-4-row-speeds');

    const logFrom = app.readLog().length;
    await $('button=Process').click();
    await runEnded();
    expect(inputsSince(logFrom)).toEqual([join(clips, 'slow.mp4'), join(clips, 'fast.mp4')]);
    expect(await $('[data-testid="run-summary-heading"]').getText()).toBe('Done: 2 videos saved');
    for (const [source, output, speed] of [
      ['slow.mp4', 'slow-0.5x.mp4', 0.5],
      ['fast.mp4', 'fast-2x.mp4', 2],
    ] as const) {
      expect(existsSync(join(clips, output)), output).toBe(true);
      expect(Math.abs(duration(join(clips, output)) - duration(join(clips, source)) / speed)).toBeLessThan(0.15);
    }
    // Finished rows keep the speed they were made with.
    expect((await rows()).map((r) => r.speed)).toEqual(['0.5x', '2x']);
    await screenshot(app, 'queue-5-row-speeds-done');
  });
});
