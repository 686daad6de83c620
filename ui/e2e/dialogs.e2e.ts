// The open and save dialogs, answered by typing into them as a user would.
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchVelora, opFromPage, type PageAnswer, type Velora } from './support/velora';

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

// Waits for the window titled `title`, focuses it and sends the keys.
function typeInto(title: string, ...keys: string[][]) {
  execFileSync('xdotool', ['search', '--sync', '--name', `^${title}$`, 'windowfocus', '--sync']);
  for (const step of keys) execFileSync('xdotool', step);
}

describe('dialogs', () => {
  let app: Velora;
  let folder: string;
  beforeAll(async () => {
    app = await launchVelora();
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
    folder = join(app.home, 'videos');
    mkdirSync(folder);
    writeFileSync(join(folder, 'a.mp4'), 'x');
  });
  afterAll(async () => {
    await app?.close();
  });

  async function whileOpen(op: string, args: Record<string, unknown>, answer: () => void): Promise<PageAnswer> {
    const pending = opFromPage(app.browser, op, args);
    await pause(500);
    answer();
    return pending;
  }

  it('answers the path typed into the open dialog', async () => {
    const file = join(folder, 'a.mp4');
    const result = await whileOpen(
      'dialog_open',
      { title: 'Open videos', multiple: false, defaultPath: folder, filters: [{ name: 'Videos', extensions: ['mp4', 'mkv'] }] },
      () => typeInto('Open videos', ['key', 'ctrl+l'], ['type', '--delay', '30', file], ['sleep', '0.5'], ['key', 'Return']),
    );
    expect(result).toEqual({ ok: true, value: file });
  });

  it('answers null when the open dialog is cancelled', async () => {
    const result = await whileOpen('dialog_open', { title: 'Open videos', multiple: true }, () =>
      typeInto('Open videos', ['key', 'Escape']),
    );
    expect(result).toEqual({ ok: true, value: null });
  });

  it('proposes the default path in the save dialog', async () => {
    const target = join(folder, 'velora-support.zip');
    const result = await whileOpen(
      'dialog_save',
      { title: 'Save support package', defaultPath: target, filters: [{ name: 'ZIP', extensions: ['zip'] }] },
      () => typeInto('Save support package', ['key', 'Return']),
    );
    expect(result).toEqual({ ok: true, value: target });
  });

  it('refuses dialog options that do not decode, without opening a dialog', async () => {
    const result = await opFromPage(app.browser, 'dialog_open', { filters: [{ name: 'Videos' }] });
    expect(result).toEqual({
      ok: false,
      reason: 'invalid args for operation `dialog_open`: missing field `extensions`',
    });
  });
});
