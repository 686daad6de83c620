// Settings and Help & Support in the real application: the export folder through the real folder
// dialog (settings.json on disk, a run writes there), the support zip through the real save
// dialog (its entries read back), the clipboard read back with xclip, and the addresses and
// folders handed to the desktop's default application.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { handled, registerHandler } from './support/handler';
import { dragFiles, pause, screenshot, typeInto } from './support/user';
import { launchVelora, type Velora } from './support/velora';

const clipboard = () => execFileSync('xclip', ['-selection', 'clipboard', '-o'], { encoding: 'utf8' });

function makeClip(path: string) {
  execFileSync('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', 'testsrc2=size=160x120:rate=15:duration=1',
    '-f', 'lavfi', '-i', 'sine=frequency=440:duration=1', '-c:v', 'libx264', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', path,
  ]);
}

describe('Settings and Help & Support', () => {
  let app: Velora;
  const $ = (selector: string) => app.browser.$(selector);
  const button = (text: string) => app.browser.$(`button=${text}`);
  // The message of the success flash, without its "Show last output" button.
  const success = async () => {
    const message = $('[data-testid="success-flash"] > span');
    return (await message.isExisting()) ? message.getText() : null;
  };
  async function expectSuccess(text: string) {
    await app.browser.waitUntil(async () => (await success()) === text, { timeout: 20_000 }).catch(() => {});
    expect(await success()).toBe(text);
  }

  beforeAll(async () => {
    app = await launchVelora({ prepare: registerHandler });
    await $('[data-testid="app-version"]').waitForExist({ timeout: 30_000 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('Choose folder saves the folder, a run writes there, and Use source folder puts it back', async () => {
    const settingsFile = join(app.home, 'config', 'com.velora.desktop', 'settings.json');
    const exports = join(app.home, 'exports');
    mkdirSync(exports);
    await button('Settings').click();
    expect(await $('[data-testid="export-folder"]').getText()).toBe('Next to each source file');
    expect(await button('Use source folder').isEnabled()).toBe(false);
    await button('Choose folder').click();
    await pause(700);
    typeInto('Choose a folder', ['key', 'ctrl+l'], ['type', '--delay', '20', exports], ['sleep', '0.6'], ['key', 'Return']);
    await expectSuccess('Export folder saved. All future videos will go here.');
    expect(await $('[data-testid="export-folder"]').getText()).toBe(exports);
    expect(JSON.parse(readFileSync(settingsFile, 'utf8'))).toMatchObject({ exportDir: exports });
    await screenshot(app, 'help-1-settings-folder-chosen');

    const clips = join(app.home, 'clips');
    mkdirSync(clips);
    makeClip(join(clips, 'alpha.mp4'));
    await button('Convert').click();
    await dragFiles([join(clips, 'alpha.mp4')]);
    await $('button=Process').waitForEnabled({ timeout: 20_000 });
    await $('button=Process').click();
    await app.browser.waitUntil(async () => readdirSync(exports).includes('alpha-1.25x.mp4'), { timeout: 120_000, timeoutMsg: 'no output in the export folder' });
    expect(existsSync(join(clips, 'alpha-1.25x.mp4'))).toBe(false);

    await button('Settings').click();
    await button('Use source folder').click();
    await expectSuccess('Exports will write next to each source file.');
    expect(await $('[data-testid="export-folder"]').getText()).toBe('Next to each source file');
    expect(JSON.parse(readFileSync(settingsFile, 'utf8')).exportDir ?? null).toBeNull();
    expect(await button('Use source folder').isEnabled()).toBe(false);
    await screenshot(app, 'help-1-settings-source-folder');
  });

  it('Copy email and Copy log path put the texts on the clipboard', async () => {
    await button('Help & Support').click();
    await screenshot(app, 'help-2-help-and-support');
    await button('Copy email').click();
    await expectSuccess('Copied support@velora.app');
    expect(clipboard()).toBe('support@velora.app');
    await button('Copy log path').click();
    await expectSuccess('Copied log folder path.');
    expect(clipboard()).toBe(join(app.home, 'state', 'com.velora.desktop', 'logs'));
  });

  it('Website, Open mail app and Open log folder hand their address to the default application', async () => {
    const logs = join(app.home, 'state', 'com.velora.desktop', 'logs');
    for (const [label, address] of [
      ['Website', 'https://velora.app'],
      ['Open mail app', 'mailto:support@velora.app?subject=Velora%20support'],
      ['Open log folder', logs],
    ]) {
      const before = handled(app.home).length;
      await button(label).click();
      await app.browser.waitUntil(async () => handled(app.home).length > before, { timeout: 10_000, timeoutMsg: `${label} started nothing` });
      expect(handled(app.home).slice(before)).toEqual([address]);
    }
    await expectSuccess(`Opened log folder: ${logs}`);
    expect(await $('[data-testid="error-flash"]').isExisting()).toBe(false);
  });

  it('Export support zip saves the dated zip with its entries; a cancelled dialog leaves nothing', async () => {
    const saved = join(app.home, 'support');
    mkdirSync(saved);
    await button('Export support zip').click();
    await pause(700);
    // The proposed name stays; the folder is typed before it.
    typeInto('Save', ['key', 'Home'], ['type', '--delay', '20', `${saved}/`], ['sleep', '0.4'], ['key', 'Return']);
    const message = await app.browser.waitUntil(
      async () => {
        const text = await success();
        return text?.startsWith('Support zip saved') ? text : false;
      },
      { timeout: 30_000 },
    );
    const names = readdirSync(saved);
    expect(names).toHaveLength(1);
    expect(names[0]).toMatch(/^Velora-support-\d{8}-\d{4}\.zip$/);
    const entries = execFileSync('unzip', ['-Z1', join(saved, names[0])], { encoding: 'utf8' }).trim().split('\n');
    expect(entries.slice(0, 2)).toEqual(['README.txt', 'meta.json']);
    expect(entries.slice(2).every((e) => e.startsWith('logs/'))).toBe(true);
    expect(entries).toContain('logs/velora.log');
    expect(message).toBe(`Support zip saved (${entries.length} files). Attach it in email to support@velora.app.`);
    expect(await button('Export support zip').isEnabled()).toBe(true);
    // No file manager answers on the test's bus: the zip is revealed by opening its folder.
    await app.browser.waitUntil(async () => handled(app.home).includes(saved), { timeout: 10_000, timeoutMsg: 'the zip was not revealed' });

    await button('Copy email').click();
    await button('Export support zip').click();
    await pause(700);
    typeInto('Save', ['key', 'Escape']);
    await app.browser.waitUntil(() => button('Export support zip').isEnabled(), { timeout: 10_000 });
    expect(await $('[data-testid="error-flash"]').isExisting()).toBe(false);
    expect(await success()).toBe('Copied support@velora.app');
    expect(readdirSync(saved)).toEqual(names);
  });
});
