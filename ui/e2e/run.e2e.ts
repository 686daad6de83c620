// A run of the queue with the real core and FFmpeg: progress, cancel, the summary, History, the
// export folder and the desktop notification of a run that ends in the background.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, readdirSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { startNotificationBus, type NotificationBus } from './support/notifications';
import { dragFiles, pause, screenshot, SHARED_MEDIA } from './support/user';
import { invokeFromPage, launchVelora, type Velora } from './support/velora';

type Row = { name: string; status: string; error: string | null; show: boolean; timeLeft: string | null };

// Tiny clips with picture and sound; `long` ones take FFmpeg long enough to cancel them midway
// (Matroska, so that their rows show a tile and the page loads no video for them).
function makeClip(path: string, seconds: number, { long = false } = {}) {
  const size = long ? '640x360' : '160x120';
  const rate = long ? 30 : 25;
  execFileSync('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=${rate}:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', path,
  ]);
}

const duration = (path: string) =>
  Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=nw=1:nk=1', path]).toString());

// Runs take FFmpeg a while on a busy machine: each test has three minutes.
describe('processing run', { timeout: 180_000 }, () => {
  let app: Velora;
  let bus: NotificationBus;
  let clips: string;
  beforeAll(async () => {
    bus = await startNotificationBus();
    app = await launchVelora({ env: { DBUS_SESSION_BUS_ADDRESS: bus.address } });
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
    clips = join(app.home, 'clips');
    mkdirSync(clips);
    makeClip(join(clips, 'alpha.mp4'), 2);
    makeClip(join(clips, 'beta.mkv'), 2);
    copyFileSync(join(SHARED_MEDIA, 'IMG_0034.MOV'), join(clips, 'IMG_0034.MOV'));
    makeClip(join(clips, 'long-1.mkv'), 20, { long: true });
    copyFileSync(join(clips, 'long-1.mkv'), join(clips, 'long-2.mkv'));
  });
  afterAll(async () => {
    await app?.close();
    await bus?.stop();
  });

  const $ = (selector: string) => app.browser.$(selector);
  const rows = (): Promise<Row[]> =>
    app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="queue-row"]')].map((row) => ({
        name: row.querySelector('.row-name')?.textContent ?? '',
        status: row.querySelector('[data-testid="row-status"]')?.textContent ?? '',
        error: row.querySelector('[data-testid="row-error"]')?.textContent ?? null,
        show: [...row.querySelectorAll('button')].some((b) => b.textContent === 'Show'),
        timeLeft: row.querySelector('[data-testid="row-time-left"]')?.textContent ?? null,
      })),
    );
  // (No key named "error" in what a page script returns: the client takes that for a driver error.)
  const flash = () =>
    app.browser.execute(() => ({
      alert: document.querySelector('[data-testid="error-flash"]')?.textContent ?? null,
      summary: document.querySelector('[data-testid="run-summary-heading"]')?.textContent ?? null,
      lastOutput: [...document.querySelectorAll('[data-testid="run-summary"] button')].some((b) => b.textContent === 'Show last output'),
    }));
  // The summary's details: how the core shared the work out, in words.
  const summaryDetail = async () => {
    await $('[data-testid="run-summary"]').$('button=Show details').click();
    return $('[data-testid="run-summary"] .run-summary-detail').getText();
  };
  const detailFor = (concurrency: number) => (concurrency > 1 ? `Encoded ${concurrency} at a time` : expect.stringMatching(/^Encoded one at a time(: the disk looks like a spinning hard disk)?$/));
  const waitForRows = (count: number) =>
    app.browser.waitUntil(async () => (await rows()).length === count && !(await $('button=Reading…').isExisting()), {
      timeout: 60_000,
      timeoutMsg: `expected ${count} queue rows`,
    });
  const runEnded = () => app.browser.waitUntil(async () => (await $('button=Process').isExisting()) || !(await $('[data-testid="output-bar"]').isExisting()), { timeout: 150_000, interval: 200, timeoutMsg: 'the run did not end' });
  const waitForRow = (index: number, test: (row: Row) => boolean, what: string) =>
    app.browser.waitUntil(async () => {
      const row = (await rows())[index];
      return row !== undefined && test(row);
    }, { timeout: 120_000, interval: 100, timeoutMsg: what });
  // The reason the core logged for the last batch, and the inputs its workers took since `from`.
  const lastBatch = (from = 0) => {
    const log = app.readLog().slice(from);
    const reason = [...log.matchAll(/process_batch jobs=\d+ concurrency=(\d+) reason=(.*)/g)].at(-1);
    const inputs = [...log.matchAll(/batch worker=\d+ starting job_index=Some\(\d+\) input=(.*)/g)].map((m) => m[1]);
    // A batch starts at the recommendation and may add encodes while it runs.
    const raised = [...log.matchAll(/batch concurrency raised encodes=(\d+)/g)].map((m) => Number(m[1]));
    return { concurrency: Math.max(Number(reason?.[1]), ...raised), reason: reason?.[2] ?? '', inputs };
  };
  const clearQueue = async () => {
    if (await $('button=Clear all').isExisting()) await $('button=Clear all').click();
  };
  const focusWindow = (id: string) => execFileSync('xdotool', ['windowfocus', '--sync', id]);
  const veloraWindow = () => execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Velora$']).toString().trim().split('\n')[0];
  const focusedWindow = () => execFileSync('xdotool', ['getwindowfocus']).toString().trim();

  it('runs three clips: every row completed with Show, outputs beside the sources at the new speed, the summary', async () => {
    focusWindow(veloraWindow());
    const sources = ['alpha.mp4', 'beta.mkv', 'IMG_0034.MOV'].map((n) => join(clips, n));
    await dragFiles(sources);
    await waitForRows(3);
    await $('button=2x').click();
    const logFrom = app.readLog().length;
    await $('button=Process').click();
    await runEnded();
    expect(await rows()).toEqual([
      { name: 'alpha.mp4', status: 'completed', error: null, show: true, timeLeft: null },
      { name: 'beta.mkv', status: 'completed', error: null, show: true, timeLeft: null },
      { name: 'IMG_0034.MOV', status: 'completed', error: null, show: true, timeLeft: null },
    ]);
    for (const [source, output] of [
      ['alpha.mp4', 'alpha-2x.mp4'],
      ['beta.mkv', 'beta-2x.mkv'],
      ['IMG_0034.MOV', 'IMG_0034-2x.mov'],
    ]) {
      expect(existsSync(join(clips, output)), output).toBe(true);
      expect(Math.abs(duration(join(clips, output)) - duration(join(clips, source)) / 2)).toBeLessThan(0.15);
    }
    const batch = lastBatch(logFrom);
    expect(batch.inputs).toEqual(sources);
    expect(await flash()).toEqual({ alert: null, summary: 'Done: 3 videos saved', lastOutput: true });
    expect(await summaryDetail()).toEqual(detailFor(batch.concurrency));
    expect(await $('[data-testid="queue-foot"]').getText()).toBe('Total 3 files · 3 done · 0 failed · 0 cancelled');
    // The window was active: no notification.
    expect(bus.posted()).toEqual([]);
    await screenshot(app, 'run-1-finished');
  });

  it('a second run sends only the new row, never the unreadable one, and its summary counts that run only', async () => {
    copyFileSync(join(SHARED_MEDIA, 'broken.mp4'), join(clips, 'broken.mp4'));
    makeClip(join(clips, 'gamma.mp4'), 1);
    await dragFiles([join(clips, 'broken.mp4'), join(clips, 'gamma.mp4')]);
    await waitForRows(5);
    expect((await rows())[3]).toMatchObject({ name: 'broken.mp4', status: 'Unreadable' });
    await $('button=1.5x').click();
    const logFrom = app.readLog().length;
    await $('button=Process').click();
    await runEnded();
    const batch = lastBatch(logFrom);
    expect(batch.inputs).toEqual([join(clips, 'gamma.mp4')]);
    expect((await rows()).map((r) => r.status)).toEqual(['completed', 'completed', 'completed', 'Unreadable', 'completed']);
    expect(existsSync(join(clips, 'gamma-1.5x.mp4'))).toBe(true);
    expect(await flash()).toEqual({ alert: null, summary: 'Done: 1 video saved', lastOutput: true });
    // Nothing is left to send.
    expect(await $('button=Process').isEnabled()).toBe(false);
  });

  it('History lists the finished jobs newest first with the speed of their run', async () => {
    await $('button=History').click();
    await $('[data-testid="history-view"]').waitForExist();
    const history = await app.browser.execute(() =>
      [...document.querySelectorAll('[data-testid="history-row"]')].map((r) => [...r.querySelectorAll('td')].slice(1).map((td) => td.textContent)),
    );
    expect(history).toEqual([
      ['gamma.mp4', '1.5x', 'Done', 'Show'],
      ['IMG_0034.MOV', '2x', 'Done', 'Show'],
      ['beta.mkv', '2x', 'Done', 'Show'],
      ['alpha.mp4', '2x', 'Done', 'Show'],
    ]);
    await screenshot(app, 'run-2-history');
    await $('button=Convert').click();
  });

  it('cancelled while the second clip encodes: completed, cancelled, cancelled, the summary, no partial file; Retry all runs the two again', async () => {
    await clearQueue();
    await dragFiles([join(clips, 'gamma.mp4'), join(clips, 'long-1.mkv'), join(clips, 'long-2.mkv')]);
    await waitForRows(3);
    await $('button=0.5x').click();
    await $('button=Process').click();
    await waitForRow(1, (r) => /^\d+%$/.test(r.status) && r.timeLeft !== null && Number.parseInt(r.status) >= 3, 'the second clip did not show progress with a time left');
    const during = await rows();
    expect(during[0]).toMatchObject({ status: 'completed' });
    expect(during[1].timeLeft).toMatch(/^\d+:\d\d left$/);
    expect(await $('button=Processing').isEnabled()).toBe(false);
    // The bar by work: the first clip is a small part of the run; beside it the run's time left.
    const bar = await $('[data-testid="overall-progress"]');
    const percent = Number(await bar.getAttribute('aria-valuenow'));
    expect(percent).toBeGreaterThan(0);
    expect(percent).toBeLessThan(50);
    expect(await $('[data-testid="batch-time-left"]').getText()).toMatch(/^\d+% · (About \d+ min left|Less than a minute left)$/);
    await screenshot(app, 'run-3-running');

    // Away to History and back: the run is still going.
    await $('button=History').click();
    await $('[data-testid="history-view"]').waitForExist();
    await $('button=Convert').click();
    expect(await $('button=Processing').isExisting()).toBe(true);
    expect((await rows())[1].status).toMatch(/^\d+%$/);
    expect(await $('[data-testid="overall-progress"]').isExisting()).toBe(true);

    await $('button=Cancel').click();
    await runEnded();
    const after = await rows();
    expect(after.map((r) => r.status)).toEqual(['completed', 'cancelled', 'cancelled']);
    expect(after[2].error).toMatch(/^(Cancelled with remaining queue\.|Export cancelled\.)$/);
    expect(await flash()).toMatchObject({ alert: null, summary: 'Cancelled: 1 saved, 2 not processed', lastOutput: true });
    const left = readdirSync(clips);
    expect(left.filter((name) => name.includes('.partial.'))).toEqual([]);
    expect(left.filter((name) => name.startsWith('long-') && name.includes('0.5x'))).toEqual([]);
    // A cancelled run leaves nothing ready: Process is greyed out until the rows are retried.
    expect(await $('button=Process').isEnabled()).toBe(false);
    expect(await $('button[aria-label="Retry long-1.mkv"]').isExisting()).toBe(true);
    await screenshot(app, 'run-4-cancelled');

    await $('button=Retry all failed and cancelled').click();
    expect((await rows()).map((r) => r.status)).toEqual(['completed', 'Ready', 'Ready']);
    await $('button=2x').click();
    const logFrom = app.readLog().length;
    await $('button=Process').click();
    await runEnded();
    expect(lastBatch(logFrom).inputs).toEqual([join(clips, 'long-1.mkv'), join(clips, 'long-2.mkv')]);
    expect((await rows()).map((r) => r.status)).toEqual(['completed', 'completed', 'completed']);
    expect(await flash()).toEqual({ alert: null, summary: 'Done: 2 videos saved', lastOutput: true });
    for (const name of ['long-1', 'long-2']) {
      expect(Math.abs(duration(join(clips, `${name}-2x.mkv`)) - duration(join(clips, `${name}.mkv`)) / 2)).toBeLessThan(0.15);
    }
    await screenshot(app, 'run-4b-retried');
  });

  it('a run cancelled before any row completed says so with every run row cancelled; a cancelled file dropped again is queued again', async () => {
    await clearQueue();
    await dragFiles([join(clips, 'long-1.mkv'), join(clips, 'long-2.mkv')]);
    await waitForRows(2);
    await $('button=Process').click();
    await waitForRow(0, (r) => /^\d+%$/.test(r.status), 'the first clip did not start');
    await $('button=Cancel').click();
    await runEnded();
    expect((await rows()).map((r) => r.status)).toEqual(['cancelled', 'cancelled']);
    expect(await flash()).toEqual({ alert: null, summary: 'Cancelled: 0 saved, 2 not processed', lastOutput: false });
    expect(readdirSync(clips).filter((name) => name.includes('.partial.'))).toEqual([]);
    await screenshot(app, 'run-5-cancelled-before-any-completed');
    // Dropping a cancelled file again queues it again, and says so.
    await dragFiles([join(clips, 'long-1.mkv')]);
    await app.browser.waitUntil(async () => (await rows())[0].status === 'Ready', { timeout: 20_000, timeoutMsg: 'the dropped file was not queued again' });
    expect((await rows()).map((r) => r.status)).toEqual(['Ready', 'cancelled']);
    expect(await $('[data-testid="notice"]').getText()).toBe('Queued again: long-1.mkv');
    expect(await $('button=Process').isEnabled()).toBe(true);
  });

  it('with another window focused, a finished run posts one notification; clicking it raises Velora', async () => {
    await clearQueue();
    makeClip(join(clips, 'delta.mp4'), 1);
    await dragFiles([join(clips, 'delta.mp4')]);
    await waitForRows(1);
    // Another application's window: a drag source that stays until it is stopped.
    const other = spawn(join(dirname(process.env.VELORA_E2E_BINARY!), 'velora-drag-source'), ['1300', '700', join(clips, 'delta.mp4')], { stdio: ['ignore', 'pipe', 'inherit'] });
    try {
      await new Promise<void>((r) => other.stdout!.on('data', (chunk: Buffer) => chunk.toString().includes('ready') && r()));
      const otherWindow = execFileSync('xdotool', ['search', '--sync', '--pid', String(other.pid)]).toString().trim().split('\n').at(-1)!;
      await $('button=Process').click();
      focusWindow(otherWindow);
      await runEnded();
      await app.browser.waitUntil(async () => bus.posted().length > 0, { timeout: 10_000, timeoutMsg: 'no notification was posted' });
      await pause(500);
      const posted = bus.posted();
      expect(posted).toEqual([{ id: expect.any(Number), appName: 'Velora', replacesId: 0, icon: expect.any(String), summary: 'Velora', body: 'Done: 1 video saved', actions: ['default', expect.any(String)], timeout: -1 }]);
      expect(focusedWindow()).toBe(otherWindow);
      expect(await app.browser.execute(() => document.hasFocus())).toBe(false);
      await bus.click(posted[0].id);
      await app.browser.waitUntil(() => app.browser.execute(() => document.hasFocus()), { timeout: 5000, timeoutMsg: 'the click did not raise Velora' });
      await app.waitForLog('notification clicked: window raised');
    } finally {
      other.kill();
    }
  });

  it('an export folder set through the core sends the outputs there', async () => {
    const exports = join(app.home, 'exports');
    mkdirSync(exports);
    expect(await invokeFromPage(app.browser, 'save_export_dir', { exportDir: exports })).toMatchObject({ ok: true, value: { exportDir: exports } });
    // The page reads the setting when it starts.
    await $('button=Refresh').click();
    await app.browser.waitUntil(async () => !(await $('[data-testid="queue-card"]').isExisting()) && (await $('[data-testid="app-version"]').isExisting()), { timeout: 20_000 });
    await pause(500);
    // The rail took back the speed chosen before the Refresh.
    expect(await $('.chip.on').getText()).toBe('2x');
    makeClip(join(clips, 'epsilon.mp4'), 1);
    await dragFiles([join(clips, 'epsilon.mp4')]);
    await waitForRows(1);
    await $('button=Process').click();
    await runEnded();
    expect((await rows())[0]).toMatchObject({ status: 'completed', show: true });
    expect(readdirSync(exports)).toEqual(['epsilon-2x.mp4']);
    expect(existsSync(join(clips, 'epsilon-2x.mp4'))).toBe(false);
  });

  it('Refresh during a run empties the queue; History keeps the jobs that finished before', async () => {
    await $('button=History').click();
    await $('[data-testid="history-view"]').waitForExist();
    const finished = await $$rowsCount();
    expect(finished).toBeGreaterThan(1);
    await $('button=Convert').click();
    await clearQueue();
    await dragFiles([join(clips, 'long-1.mkv')]);
    await waitForRows(1);
    await $('button=Process').click();
    await waitForRow(0, (r) => /^\d+%$/.test(r.status), 'the clip did not start');
    await $('button=Refresh').click();
    await app.browser.waitUntil(async () => (await $('[data-testid="app-version"]').isExisting()) && !(await $('[data-testid="queue-card"]').isExisting()), { timeout: 20_000 });
    expect(await $('[data-testid="output-bar"]').isExisting()).toBe(false);
    await $('button=History').click();
    await app.browser.waitUntil(async () => (await $$rowsCount()) === finished, { timeout: 10_000, timeoutMsg: 'History after Refresh is not the stored one' });
    // The core goes on without a page; stop it.
    expect(await invokeFromPage(app.browser, 'cancel_processing')).toEqual({ ok: true, value: true });
    await app.waitForLog('cancel_processing requested');
  });

  const $$rowsCount = () => app.browser.execute(() => document.querySelectorAll('[data-testid="history-row"]').length);
});
