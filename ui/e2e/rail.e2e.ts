// The speed rail: the custom speed box, saving and deleting a preset (presets.json on disk).
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { screenshot } from './support/user';
import { launchVelora, type Velora } from './support/velora';

describe('speed settings and presets', { timeout: 120_000 }, () => {
  let app: Velora;
  beforeAll(async () => {
    app = await launchVelora();
    await app.browser.$('[data-testid="preset-row"]').waitForExist({ timeout: 20_000 });
  });
  afterAll(async () => {
    await app?.close();
  });

  const $ = (selector: string) => app.browser.$(selector);
  const presetsFile = () => join(app.home, 'config', 'com.velora.desktop', 'presets.json');
  // The rail as the user sees it.
  const rail = () =>
    app.browser.execute(() => ({
      chipsOn: [...document.querySelectorAll('.chip.on')].map((c) => c.textContent),
      box: (document.getElementById('custom-speed') as HTMLInputElement).value,
      select: (document.getElementById('preset-select') as HTMLSelectElement).value,
      highlighted: [...document.querySelectorAll('.preset-row.selected .preset-name')].map((n) => n.textContent),
      alert: document.querySelector('[data-testid="error-flash"]')?.textContent ?? null,
      speedError: document.querySelector('[data-testid="speed-error"]')?.textContent ?? null,
      status: document.querySelector('[role="status"]')?.textContent ?? null,
    }));
  async function typeSpeed(text: string) {
    const box = await $('#custom-speed');
    await box.click();
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys(text.split(''));
    // Leaving the box commits it.
    await $('#presets-title').click();
  }

  it('starts at 1.25 with the matching built-in preset highlighted', async () => {
    expect(await rail()).toEqual({ chipsOn: ['1.25x'], box: '1.25', select: 'builtin-1.25', highlighted: ['Course 1.25x'], alert: null, speedError: null, status: null });
    await screenshot(app, 'rail-1-start');
  });

  it('typing 0 is refused under the box with the speed in force kept; "1,5" applies 1.5x; 1.3 moves the highlight away', async () => {
    await typeSpeed('0');
    expect(await rail()).toEqual({
      chipsOn: ['1.25x'],
      box: '0',
      select: 'builtin-1.25',
      highlighted: ['Course 1.25x'],
      alert: null,
      speedError: '0x is out of range. Speed must be between 0.1x and 100x.',
      status: null,
    });
    expect(await $('#custom-speed').getAttribute('aria-invalid')).toBe('true');
    await screenshot(app, 'rail-2-typed-0');
    await typeSpeed('1,5');
    expect(await rail()).toEqual({ chipsOn: ['1.5x'], box: '1.5', select: 'builtin-1.5', highlighted: ['Faster 1.5x'], alert: null, speedError: null, status: null });
    await screenshot(app, 'rail-2-typed-1,5');
    await typeSpeed('1.3');
    expect(await rail()).toEqual({ chipsOn: [], box: '1.3', select: '', highlighted: [], alert: null, speedError: null, status: null });
    await screenshot(app, 'rail-3-typed-1.3');
  });

  it('a name of spaces keeps Save disabled; Save stores the preset in presets.json and lists it highlighted', async () => {
    const name = await $('#new-preset-name');
    const save = await $('button=Save');
    await name.setValue('   ');
    expect(await save.isEnabled()).toBe(false);
    await name.setValue('  Lecture 1.3  ');
    expect(await save.isEnabled()).toBe(true);
    await save.click();
    await app.browser.waitUntil(async () => (await rail()).status !== null, { timeout: 10_000 });
    expect(await rail()).toMatchObject({ status: 'Saved preset “Lecture 1.3”.', highlighted: ['Lecture 1.3'], alert: null });
    expect(await name.getValue()).toBe('');
    const saved = JSON.parse(readFileSync(presetsFile(), 'utf8'));
    expect(saved.presets).toEqual([{ id: expect.stringMatching(/^custom-\d+$/), name: 'Lecture 1.3', speed: 1.3, preservePitch: true, kind: 'custom' }]);
    expect(await rail()).toMatchObject({ select: saved.presets[0].id });
    expect(await $('select#preset-select').$(`option[value="${saved.presets[0].id}"]`).getText()).toBe('Lecture 1.3 (custom)');
    expect(await $('button=Delete').isEnabled()).toBe(true);
    await screenshot(app, 'rail-4-saved-preset');
  });

  it('deletes the custom preset with its ×; built-in rows have none', async () => {
    expect(await app.browser.execute(() => document.querySelectorAll('.preset-row .icon-button').length)).toBe(1);
    await $('button[aria-label="Delete preset Lecture 1.3"]').click();
    await app.browser.waitUntil(async () => (await rail()).status === 'Deleted preset “Lecture 1.3”.Undo', { timeout: 10_000 });
    // The notice and the list without the preset come together.
    const names = () => app.browser.execute(() => [...document.querySelectorAll('.preset-name')].map((n) => n.textContent));
    await app.browser.waitUntil(async () => (await names()).length === 5, { timeout: 10_000, timeoutMsg: 'the deleted preset stayed in the list' });
    expect(await names()).toEqual([
      'Slow review 0.75x',
      'Normal 1x',
      'Course 1.25x',
      'Faster 1.5x',
      'Fast review 2x',
    ]);
    expect(existsSync(presetsFile())).toBe(true);
    expect(JSON.parse(readFileSync(presetsFile(), 'utf8'))).toEqual({ presets: [] });
    expect(await rail()).toMatchObject({ highlighted: [], select: '' });
    await screenshot(app, 'rail-5-deleted-preset');
  });

  it('Undo in the flash saves the deleted preset back', async () => {
    await $('[data-testid="notice"]').$('button=Undo').click();
    await app.browser.waitUntil(async () => (await rail()).status === 'Restored preset “Lecture 1.3”.', { timeout: 10_000 });
    const saved = JSON.parse(readFileSync(presetsFile(), 'utf8'));
    expect(saved.presets).toEqual([{ id: expect.stringMatching(/^custom-\d+$/), name: 'Lecture 1.3', speed: 1.3, preservePitch: true, kind: 'custom' }]);
    expect(await rail()).toMatchObject({ highlighted: ['Lecture 1.3'], select: saved.presets[0].id });
  });

  it('a chip writes its value into the box and highlights the matching preset', async () => {
    await $('button=2x').click();
    expect(await rail()).toMatchObject({ chipsOn: ['2x'], box: '2', highlighted: ['Fast review 2x'] });
  });
});
