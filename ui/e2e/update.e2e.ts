// The update flow in the real application against an update server on 127.0.0.1: the launch
// check, manual checks, Later, Update now with its download banner, a refused archive, Later
// during the download, quitting during the download and the restart into the installed release. Velora runs from a copy of its application folder in the
// test's HOME, so that an install replaces that copy.
import { chmodSync, copyFileSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { releaseArchive, startUpdateFeed, type UpdateFeed } from './support/update-feed';
import { pause, screenshot } from './support/user';
import { launchVelora, type Velora } from './support/velora';

function appFolder(home: string): string {
  const folder = join(home, 'app');
  mkdirSync(folder);
  copyFileSync(process.env.VELORA_E2E_BINARY!, join(folder, 'velora'));
  chmodSync(join(folder, 'velora'), 0o755);
  return join(folder, 'velora');
}

describe('updates', () => {
  let app: Velora;
  let feed: UpdateFeed;
  let folder: string;
  let archive: Buffer;
  const $ = (selector: string) => app.browser.$(selector);
  const button = (text: string) => app.browser.$(`button=${text}`);
  const text = async (selector: string) => ((await $(selector).isExisting()) ? $(selector).getText() : null);

  // The banner's texts and the widths of the bar's fill, as often as the page can be asked, until
  // the download banner goes away or the window closes for the restart.
  async function watchDownload(): Promise<{ labels: string[]; widths: string[] }> {
    const labels: string[] = [];
    const widths: string[] = [];
    await $('[data-testid="download-banner"]').waitForExist({ timeout: 10_000 });
    for (let i = 0; i < 400; i++) {
      const seen = await app.browser
        .execute(() => {
          const label = document.querySelector('[data-testid="download-label"]');
          const fill = document.querySelector<HTMLElement>('[data-testid="download-fill"]');
          return label ? { label: label.textContent ?? '', width: fill?.style.width ?? '' } : null;
        })
        .catch(() => null);
      if (!seen) break;
      if (labels.at(-1) !== seen.label) labels.push(seen.label);
      if (widths.at(-1) !== seen.width) widths.push(seen.width);
      await pause(50);
    }
    return { labels, widths };
  }

  beforeAll(async () => {
    folder = mkdtempSync(join(tmpdir(), 'velora-feed-'));
    feed = await startUpdateFeed(folder);
    archive = releaseArchive(folder, '1.1.0');
    await feed.down();
    app = await launchVelora({
      binary: (home) => appFolder(home),
      args: [`--update-base-url=${feed.base}`, `--update-public-key=${feed.publicKey}`],
    });
    await $('[data-testid="app-version"]').waitForExist({ timeout: 30_000 });
  });
  afterAll(async () => {
    await app?.close();
    await feed?.close();
    rmSync(folder, { recursive: true, force: true });
  });

  it('shows nothing when the launch check cannot reach the server', async () => {
    await app.waitForLog('check_app_update current=1.0.0', 20_000);
    await pause(1500);
    for (const id of ['update-error', 'update-banner', 'error-flash']) expect(await $(`[data-testid="${id}"]`).isExisting(), id).toBe(false);
    await feed.up();
  });

  it('checks by hand: the latest version, a newer one with its notes, Later, and again', async () => {
    await $('button=Help & Support').click();
    await button('Check for updates').click();
    await $('[data-testid="update-notice"]').waitForExist({ timeout: 20_000 });
    expect(await text('[data-testid="update-notice"]')).toBe('You have the latest version.');
    expect(await $('[data-testid="update-banner"]').isExisting()).toBe(false);
    await screenshot(app, 'update-1-help-latest-version');

    feed.offer({ version: '1.1.0', notes: 'Faster previews.\nA clearer queue.', archive });
    await button('Check for updates').click();
    await $('[data-testid="update-banner"]').waitForExist({ timeout: 20_000 });
    expect(await text('[data-testid="update-notice"]')).toBe('Version 1.1.0 is available.');
    const banner = await text('[data-testid="update-banner"]');
    expect(banner).toContain('Velora 1.1.0 is available (you have 1.0.0)');
    expect(banner).toContain('Faster previews.\nA clearer queue.');
    expect(await button('Install 1.1.0').isExisting()).toBe(true);
    await screenshot(app, 'update-2-banner');

    await button('Later').click();
    await $('[data-testid="update-banner"]').waitForExist({ reverse: true, timeout: 5000 });
    expect(await button('Install 1.1.0').isExisting()).toBe(true);
    await button('Check for updates').click();
    await $('[data-testid="update-banner"]').waitForExist({ timeout: 20_000 });
  });

  it('shows the verifier\'s message for a tampered archive, and the banner again', async () => {
    const tampered = Buffer.from(archive);
    tampered[tampered.length - 100] ^= 0xff;
    feed.offer({ version: '1.1.0', notes: 'Faster previews.', archive: tampered, signature: feed.sign(archive) });
    await button('Check for updates').click();
    await pause(500);
    await button('Check for updates').waitForEnabled({ timeout: 20_000 });
    await button('Update now').click();
    await $('[data-testid="update-error"]').waitForExist({ timeout: 60_000 });
    expect(await text('[data-testid="update-error"]')).toBe('The signature verification failed');
    expect(await $('[data-testid="update-banner"]').isExisting()).toBe(true);
    expect(await $('[data-testid="download-banner"]').isExisting()).toBe(false);
    expect(readFileSync(join(app.home, 'app', 'velora')).equals(readFileSync(process.env.VELORA_E2E_BINARY!))).toBe(true);
    await screenshot(app, 'update-3-tampered-archive');
  });

  it('shows the bar at 10 per cent while the server sends no length', async () => {
    // A download that the signature then refuses: the bar is all this test looks at.
    feed.offer({ version: '1.1.0', archive, signature: feed.sign(Buffer.from('another archive')), chunked: true });
    await button('Check for updates').click();
    await pause(500);
    await button('Check for updates').waitForEnabled({ timeout: 20_000 });
    await button('Update now').click();
    const { labels, widths } = await watchDownload();
    expect(labels.every((l) => l === 'Downloading update…'), labels.join(' | ')).toBe(true);
    expect(widths).toEqual(['10%']);
    await $('[data-testid="update-error"]').waitForExist({ timeout: 60_000 });
  });

  it('Later during the download stops it: no error, the folder as it was and nothing beside it', async () => {
    // A piece a second: the download is surely under way when Later is pressed.
    feed.offer({ version: '1.1.0', notes: 'Faster previews.', archive, pauseMs: 1000 });
    await button('Check for updates').click();
    await pause(500);
    await button('Check for updates').waitForEnabled({ timeout: 20_000 });
    await button('Update now').click();
    await $('[data-testid="download-banner"]').waitForExist({ timeout: 10_000 });
    await $('[data-testid="download-banner"]').$('button=Later').click();
    await $('[data-testid="download-banner"]').waitForExist({ reverse: true, timeout: 5000 });
    await app.waitForLog('update install failed version=1.1.0 error=The update was cancelled.', 20_000);
    expect(app.readLog()).toContain('cancel_update running=true');
    expect(await $('[data-testid="update-error"]').isExisting()).toBe(false);
    expect(await $('[data-testid="update-banner"]').isExisting()).toBe(false);
    expect(readFileSync(join(app.home, 'app', 'velora')).equals(readFileSync(process.env.VELORA_E2E_BINARY!))).toBe(true);
    expect(readdirSync(app.home).filter((name) => name.startsWith('.app.'))).toEqual([]);
  });

  it('quitting during the download stops it, and nothing is left beside the folder', async () => {
    feed.offer({ version: '1.1.0', notes: 'Faster previews.', archive, pauseMs: 1000 });
    const quitting = await launchVelora({
      binary: (home) => appFolder(home),
      args: [`--update-base-url=${feed.base}`, `--update-public-key=${feed.publicKey}`],
    });
    let after: { leftovers: string[]; unchanged: boolean; log: string } | null = null;
    try {
      const $q = (selector: string) => quitting.browser.$(selector);
      await $q('[data-testid="update-banner"]').waitForExist({ timeout: 30_000 });
      await quitting.browser.$('button=Update now').click();
      await $q('[data-testid="download-banner"]').waitForExist({ timeout: 10_000 });
    } finally {
      await quitting.close((home) => {
        after = {
          leftovers: readdirSync(home).filter((name) => name.startsWith('.app.')),
          unchanged: readFileSync(join(home, 'app', 'velora')).equals(readFileSync(process.env.VELORA_E2E_BINARY!)),
          log: quitting.readLog(),
        };
      });
    }
    expect(after).not.toBeNull();
    expect(after!.log).toContain('cancel_update running=true');
    expect(after!.log).toContain('update install failed version=1.1.0 error=The update was cancelled.');
    expect(after!.leftovers).toEqual([]);
    expect(after!.unchanged).toBe(true);
  });

  it('Update now downloads with a rising percentage, installs over the folder and restarts', async () => {
    feed.offer({ version: '1.1.0', notes: 'Faster previews.', archive });
    await button('Check for updates').click();
    await pause(500);
    await button('Check for updates').waitForEnabled({ timeout: 20_000 });
    await button('Update now').click();
    // Watch from the start of the download; the screenshot is taken while it goes on.
    const watching = watchDownload();
    await $('[data-testid="download-banner"]').waitForExist({ timeout: 10_000 });
    await pause(600);
    await screenshot(app, 'update-4-downloading');
    const { labels } = await watching;
    const percents = labels.map((l) => Number(/(\d+)%/.exec(l)?.[1] ?? NaN)).filter((n) => !Number.isNaN(n));
    expect(percents.length, labels.join(' | ')).toBeGreaterThan(2);
    expect(percents).toEqual([...percents].sort((a, b) => a - b));
    await app.waitForLog('restart requested', 60_000);
    expect(app.readLog()).toContain('install_app_update version=1.1.0');
    // The folder holds the release now.
    expect(readFileSync(join(app.home, 'app', 'velora'), 'utf8')).toBe('#!/bin/sh\necho velora 1.1.0\n');
    expect(readFileSync(join(app.home, 'app', 'resources', 'new.txt')).length).toBe(400_000);
  });
});
