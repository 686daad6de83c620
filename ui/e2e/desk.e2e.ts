// The window on a real desk: small screens (an X server of the screen's own size), the keyboard
// alone, the desktop's dark scheme, and what is remembered between starts.
import { execFileSync, spawn } from 'node:child_process';
import { cpSync, existsSync, mkdirSync, mkdtempSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { OUT_DIR, pause, screenshot, typeInto } from './support/user';
import { launchVelora, type Velora } from './support/velora';

const CONFIG = ['config', 'com.velora.desktop'];

// Tiny clips with sound, made once for the whole file.
let clips: string;
function clip(name: string, secs = 2, size = '160x120'): string {
  const file = join(clips, name);
  if (!existsSync(file)) {
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', `testsrc=size=${size}:rate=25:duration=${secs}`, '-f', 'lavfi', '-i', `sine=frequency=440:duration=${secs}`,
      '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', file]);
  }
  return file;
}

// An X server with a screen of the given size; the application is started on it.
async function startScreen(size: string): Promise<{ display: string; stop(): Promise<void> }> {
  const server = spawn('Xvfb', ['-displayfd', '1', '-screen', '0', `${size}x24`, '-nolisten', 'tcp'], { stdio: ['ignore', 'pipe', 'ignore'] });
  const exited = new Promise<void>((r) => server.once('exit', () => r()));
  const number = await new Promise<string>((resolve, reject) => {
    let text = '';
    server.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolve(text.trim());
    });
    server.once('exit', (code) => reject(new Error(`Xvfb exited with ${code}`)));
  });
  return {
    display: `:${number}`,
    async stop() {
      server.kill('SIGTERM');
      await exited;
    },
  };
}

function screenshotOf(display: string, name: string) {
  mkdirSync(OUT_DIR, { recursive: true });
  execFileSync('import', ['-display', display, '-window', 'root', join(OUT_DIR, `${name}.png`)]);
}

// Where each of the rail's controls and Process are, and whether each is inside the window and the
// topmost thing at its centre (not under the bar or cut off).
const AUDIO = (choice: string) => `input[name="audio"][value="${choice}"]`;
const CONTROLS = ['.chip', '#custom-speed', AUDIO('keep-pitch'), AUDIO('remove'), '.checkbox input', '#preset-select', '[data-testid="preset-row"]', '[data-testid="output-bar"] .button.primary'];
function reachable(browser: WebdriverIO.Browser): Promise<Record<string, boolean>> {
  return browser.execute((selectors: string[]) => {
    const out: Record<string, boolean> = {};
    for (const selector of selectors) {
      const element = document.querySelector(selector) as HTMLElement | null;
      if (!element) {
        out[selector] = false;
        continue;
      }
      const r = element.getBoundingClientRect();
      const inside = r.width > 0 && r.top >= 0 && r.left >= 0 && r.bottom <= window.innerHeight && r.right <= window.innerWidth;
      const top = document.elementFromPoint(r.left + r.width / 2, r.top + r.height / 2);
      out[selector] = inside && top !== null && (top === element || element.contains(top) || top.contains(element));
    }
    return out;
  }, CONTROLS);
}

const allTrue = Object.fromEntries(CONTROLS.map((s) => [s, true]));

describe('the window on a small screen', { timeout: 180_000 }, () => {
  beforeAll(() => {
    clips = mkdtempSync(join(tmpdir(), 'velora-desk-'));
  });
  afterAll(() => rmSync(clips, { recursive: true, force: true }));

  it('at 1024 x 600 every control of the rail and Process are in the window and work', async () => {
    const screen = await startScreen('1024x600');
    const app = await launchVelora({ env: { DISPLAY: screen.display }, args: [clip('one.mp4')] });
    try {
      const b = app.browser;
      await b.$('[data-testid="queue-row"]').waitForExist({ timeout: 20_000 });
      const size = await b.execute(() => [window.innerWidth, window.innerHeight]);
      expect(size[0]).toBeLessThanOrEqual(1024);
      expect(size[1]).toBeLessThanOrEqual(600);
      expect(await reachable(b)).toEqual(allTrue);
      screenshotOf(screen.display, 'desk-1-1024x600');

      // Each one used as a person would.
      await (await b.$$('.chip'))[5].click();
      expect(await b.$('.chip.on').getText()).toBe('2x');
      await b.$('#custom-speed').click();
      await b.keys(['Control', 'a']);
      await b.keys('1,5'.split(''));
      await b.keys('Tab');
      expect(await b.$('.chip.on').getText()).toBe('1.5x');
      await b.$(AUDIO('follow-speed')).click();
      expect(await b.$(AUDIO('keep-pitch')).isSelected()).toBe(false);
      expect(await b.$(AUDIO('follow-speed')).isSelected()).toBe(true);
      await b.$('.checkbox input').click();
      expect(await b.$('.checkbox input').isSelected()).toBe(true);
      await b.$('#preset-select').selectByAttribute('value', 'builtin-2');
      expect(await b.$('.chip.on').getText()).toBe('2x');
      expect(await b.$(AUDIO('keep-pitch')).isSelected()).toBe(true);
      await (await b.$$('[data-testid="preset-row"]'))[0].$('button').click();
      expect(await b.$('.chip.on').getText()).toBe('0.75x');
      await b.$('[data-testid="output-bar"] .button.primary').click();
      await b.$('[data-testid="run-summary-heading"]').waitForExist({ timeout: 60_000 });
      expect(await b.$('[data-testid="run-summary-heading"]').getText()).toBe('Done: 1 video saved');
      screenshotOf(screen.display, 'desk-2-1024x600-done');
    } finally {
      await app.close();
      await screen.stop();
    }
  });

  it('at 800 x 560 with 15 videos: Process stays on screen and the rest is one scroll away', async () => {
    const screen = await startScreen('800x560');
    const long = 'a very long file name recorded on a phone during the summer holiday of 2026 at the lake.mp4';
    const files = [clip(long), ...Array.from({ length: 14 }, (_, i) => clip(`row-${String(i + 1).padStart(2, '0')}.mp4`))];
    const app = await launchVelora({ env: { DISPLAY: screen.display }, args: files });
    try {
      const b = app.browser;
      await b.waitUntil(async () => (await b.$$('[data-testid="queue-row"]').length) === 15, { timeout: 30_000 });
      // A long name is cut to one line, with the whole name as its tooltip; the facts stay on one line.
      const lines = await b.execute(() =>
        [...document.querySelectorAll('[data-testid="queue-row"]')].map((row) => {
          const name = row.querySelector('.row-name') as HTMLElement;
          const facts = row.querySelector('.row-facts') as HTMLElement;
          const line = parseFloat(getComputedStyle(name).fontSize) * 1.6;
          return { oneLine: name.offsetHeight <= line && facts.offsetHeight <= line, title: name.title };
        }),
      );
      expect(lines.every((l) => l.oneLine)).toBe(true);
      expect(lines[0].title).toBe(long);
      const atTop = await reachable(b);
      expect(atTop['[data-testid="output-bar"] .button.primary']).toBe(true);
      screenshotOf(screen.display, 'desk-3-800x560-top');
      // One scroll of the view, to where the rail ends: its lowest control is then in view.
      await b.execute(() => document.querySelector('.rail')!.scrollIntoView({ block: 'end' }));
      const scrolled = await reachable(b);
      for (const selector of CONTROLS) expect(atTop[selector] || scrolled[selector], selector).toBe(true);
      screenshotOf(screen.display, 'desk-4-800x560-scrolled');
      // At the end of the queue, Process is still there.
      await b.execute(() => document.querySelector('[data-testid="queue-row"]:last-child')!.scrollIntoView({ block: 'end' }));
      expect((await reachable(b))['[data-testid="output-bar"] .button.primary']).toBe(true);
      screenshotOf(screen.display, 'desk-5-800x560-queue-end');
    } finally {
      await app.close();
      await screen.stop();
    }
  });
});

describe('the keyboard alone', { timeout: 180_000 }, () => {
  let app: Velora;
  let folder: string;
  beforeAll(async () => {
    clips = mkdtempSync(join(tmpdir(), 'velora-desk-'));
    app = await launchVelora();
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
    folder = join(app.home, 'picked');
    mkdirSync(folder);
    // Long enough to be running when Cancel is pressed.
    for (const name of ['first.mp4', 'second.mp4']) cpSync(clip(name, 30, '1280x720'), join(folder, name));
  });
  afterAll(async () => {
    await app?.close();
    rmSync(clips, { recursive: true, force: true });
  });

  const focused = () =>
    app.browser.execute(() => {
      const e = document.activeElement as HTMLElement | null;
      return { row: e?.dataset.rowId ? e.querySelector('.row-name')?.textContent ?? null : null, text: e?.textContent?.trim() ?? null, tag: e?.tagName ?? null };
    });

  it('adds, moves, removes, processes and cancels without the mouse', async () => {
    const b = app.browser;
    // Ctrl+O: the "Add videos" dialog; the two files are chosen in it with the keyboard.
    await b.keys(['Control', 'o']);
    await pause(700);
    typeInto('Add videos', ['key', 'ctrl+l'], ['type', '--delay', '20', folder + '/'], ['sleep', '0.4'], ['key', 'Return'], ['sleep', '0.8'], ['key', 'ctrl+a'], ['sleep', '0.3'], ['key', 'Return']);
    await b.waitUntil(async () => (await b.$$('[data-testid="queue-row"]').length) === 2, { timeout: 20_000 });
    await b.waitUntil(async () => (await focused()).row === 'first.mp4', { timeout: 5_000, timeoutMsg: 'the first new row did not get the focus' });

    // The arrows move the focus and the selection; the queue is one Tab stop.
    await b.keys('ArrowDown');
    expect((await focused()).row).toBe('second.mp4');
    await b.keys('ArrowUp');
    expect((await focused()).row).toBe('first.mp4');
    expect(await b.execute(() => [...document.querySelectorAll('[data-testid="queue-row"]')].map((r) => (r as HTMLElement).tabIndex))).toEqual([0, -1]);
    // Nothing inside the other row is a Tab stop either.
    const stopsInOtherRows = await b.execute(
      () =>
        [...document.querySelectorAll('[data-testid="queue-row"][tabindex="-1"] button, [data-testid="queue-row"][tabindex="-1"] input')].filter(
          (e) => (e as HTMLElement).tabIndex >= 0,
        ).length,
    );
    expect(stopsInOtherRows).toBe(0);

    // Delete removes the focused row; the focus moves to the next one.
    await b.keys('Delete');
    await b.waitUntil(async () => (await b.$$('[data-testid="queue-row"]').length) === 1);
    expect((await focused()).row).toBe('second.mp4');
    await screenshot(app, 'desk-6-keyboard-after-delete');

    // Ctrl+Enter starts the run; Tab reaches Cancel within a few presses, Enter presses it.
    await b.keys(['Control', 'Enter']);
    await b.$('[data-testid="output-bar"] .button.danger').waitForExist({ timeout: 20_000 });
    let onCancel = false;
    for (let presses = 0; presses < 6 && !onCancel; presses++) {
      await b.keys('Tab');
      onCancel = (await focused()).text === 'Cancel';
    }
    expect(onCancel).toBe(true);
    await screenshot(app, 'desk-7-keyboard-on-cancel');
    await b.keys('Enter');
    await b.$('[data-testid="run-summary-heading"]').waitForExist({ timeout: 30_000 });
    expect(await b.$('[data-testid="run-summary-heading"]').getText()).toMatch(/^Cancelled: /);

    // Escape closes the message; it never cancels anything.
    await b.keys('Escape');
    await b.waitUntil(async () => !(await b.$('[data-testid="run-summary"]').isExisting()), { timeout: 5_000 });
  });
});

// Relative luminance and contrast ratio (WCAG 2) of computed colours.
const COLOURS = `
  const channel = (c) => { c /= 255; return c <= 0.03928 ? c / 12.92 : Math.pow((c + 0.055) / 1.055, 2.4); };
  const parse = (text) => text.match(/[\\d.]+/g).slice(0, 3).map(Number);
  const luminance = (rgb) => 0.2126 * channel(rgb[0]) + 0.7152 * channel(rgb[1]) + 0.0722 * channel(rgb[2]);
  const background = (element) => {
    for (let e = element; e; e = e.parentElement) {
      const c = getComputedStyle(e).backgroundColor;
      if (c && !c.startsWith('rgba(0, 0, 0, 0)') && c !== 'transparent') return parse(c);
    }
    return [255, 255, 255];
  };
  const contrast = (element) => {
    const a = luminance(parse(getComputedStyle(element).color)) + 0.05;
    const b = luminance(background(element)) + 0.05;
    return Math.max(a, b) / Math.min(a, b);
  };
`;

function colours(browser: WebdriverIO.Browser): Promise<{ page: number; lowest: number; worst: string }> {
  return browser.execute(`${COLOURS}
    const texts = ['.speed-error', '.row-name', '.row-facts', '.pill', '#speed-title', '.field-label', '.chip', '.chip.on', '.hint', '.preset-name', '.flash span', '.drop-title', '.link', '.saving-to'];
    let lowest = 99, worst = '';
    for (const selector of texts) for (const e of document.querySelectorAll(selector)) {
      const ratio = contrast(e);
      if (ratio < lowest) { lowest = ratio; worst = selector; }
    }
    return { page: luminance(background(document.querySelector('.main'))), lowest, worst };
  `) as Promise<{ page: number; lowest: number; worst: string }>;
}

describe.each([
  ['dark', 'Adwaita:dark'],
  ['light', 'Adwaita'],
])('the %s scheme of the desktop', { timeout: 120_000 }, (scheme, theme) => {
  it('is followed, with readable text on the queue, the rail and the messages', async () => {
    clips = mkdtempSync(join(tmpdir(), 'velora-desk-'));
    const app = await launchVelora({ env: { GTK_THEME: theme }, args: [clip('shade.mp4')] });
    try {
      const b = app.browser;
      await b.$('[data-testid="queue-row"]').waitForExist({ timeout: 20_000 });
      // A message in view too: the invalid speed under the box and a notice.
      await b.$('#custom-speed').click();
      await b.keys(['Control', 'a']);
      await b.keys(['0', 'Tab']);
      await b.$('[data-testid="speed-error"]').waitForExist();
      const seen = await colours(b);
      if (scheme === 'dark') expect(seen.page).toBeLessThan(0.2);
      else expect(seen.page).toBeGreaterThan(0.8);
      expect(seen.lowest, `lowest contrast on ${seen.worst}`).toBeGreaterThanOrEqual(4.5);
      await screenshot(app, `desk-8-${scheme}`);
    } finally {
      await app.close();
      rmSync(clips, { recursive: true, force: true });
    }
  });
});

describe('remembered between starts', { timeout: 180_000 }, () => {
  it('keeps the speed, the audio choice, the window size and History', async () => {
    clips = mkdtempSync(join(tmpdir(), 'velora-desk-'));
    const kept = mkdtempSync(join(tmpdir(), 'velora-kept-'));
    try {
      const first = await launchVelora({ args: [clip('kept.mp4')] });
      const b = first.browser;
      await b.$('[data-testid="queue-row"]').waitForExist({ timeout: 20_000 });
      await (await b.$$('.chip'))[5].click();
      await b.$(AUDIO('follow-speed')).click();
      await b.setWindowSize(1200, 800);
      await b.waitUntil(async () => (await b.execute(() => window.innerWidth)) === 1200, { timeout: 5_000 });
      await b.$('[data-testid="output-bar"] .button.primary').click();
      await b.$('[data-testid="run-summary-heading"]').waitForExist({ timeout: 60_000 });
      await pause(600); // the rail's choices are stored a moment after they settle
      await first.close((home) => cpSync(join(home, ...CONFIG), kept, { recursive: true }));
      const stored = JSON.parse(readFileSync(join(kept, 'settings.json'), 'utf8'));
      expect(stored).toMatchObject({ window: { width: 1200, height: 800, maximized: false }, lastSpeed: 2, lastAudio: 'follow-speed' });

      const again = await launchVelora({ prepare: (home) => cpSync(kept, join(home, ...CONFIG), { recursive: true }) });
      try {
        const c = again.browser;
        await c.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
        await c.waitUntil(async () => (await c.$('.chip.on').getText()) === '2x', { timeout: 10_000 });
        expect(await c.$(AUDIO('follow-speed')).isSelected()).toBe(true);
        expect(await c.$(AUDIO('keep-pitch')).isSelected()).toBe(false);
        expect(await c.execute(() => [window.innerWidth, window.innerHeight])).toEqual([1200, 800]);
        await c.$('button=History').click();
        await c.$('[data-testid="history-row"]').waitForExist({ timeout: 10_000 });
        await screenshot(again, 'desk-9-remembered-history');
        const rows = await c.$$('[data-testid="history-row"]');
        expect(rows).toHaveLength(1);
        expect(await rows[0].getProperty('textContent')).toContain('kept.mp4');
      } finally {
        await again.close();
      }
    } finally {
      rmSync(kept, { recursive: true, force: true });
      rmSync(clips, { recursive: true, force: true });
    }
  });

  it('Appearance chosen in Settings wins over the desktop and is kept for the next start', async () => {
    const kept = mkdtempSync(join(tmpdir(), 'velora-kept-'));
    try {
      const first = await launchVelora({ env: { GTK_THEME: 'Adwaita' } });
      const b = first.browser;
      await b.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
      expect((await colours(b)).page).toBeGreaterThan(0.8);
      await b.$('button=Settings').click();
      await b.$('#appearance').selectByAttribute('value', 'dark');
      await b.waitUntil(async () => (await colours(b)).page < 0.2, { timeout: 5_000, timeoutMsg: 'the page did not turn dark' });
      expect((await colours(b)).lowest).toBeGreaterThanOrEqual(4.5);
      await screenshot(first, 'desk-10-settings-dark');
      // The two encoding settings beside it.
      await b.$('label=Keep the original file dates').click();
      await b.$('#webm-video').selectByAttribute('value', 'av1');
      await pause(300);
      await first.close((home) => cpSync(join(home, ...CONFIG), kept, { recursive: true }));
      expect(JSON.parse(readFileSync(join(kept, 'settings.json'), 'utf8'))).toMatchObject({ appearance: 'dark', keepFileDates: false, webmVideo: 'av1' });

      const again = await launchVelora({ env: { GTK_THEME: 'Adwaita' }, prepare: (home) => cpSync(kept, join(home, ...CONFIG), { recursive: true }) });
      try {
        await again.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
        await again.browser.waitUntil(async () => (await colours(again.browser)).page < 0.2, { timeout: 10_000, timeoutMsg: 'the next start was not dark' });
      } finally {
        await again.close();
      }
    } finally {
      rmSync(kept, { recursive: true, force: true });
    }
  });

  it('a history file of junk is kept aside and History starts empty', async () => {
    const app = await launchVelora({
      prepare: (home) => {
        mkdirSync(join(home, ...CONFIG), { recursive: true });
        writeFileSync(join(home, ...CONFIG, 'history.json'), 'this is { not a history');
      },
    });
    try {
      await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
      await app.browser.$('button=History').click();
      expect(await app.waitForLog('history unreadable')).toContain('[WARN]');
      await app.browser.$('.history-empty').waitForExist({ timeout: 10_000 });
      expect(readFileSync(join(app.home, ...CONFIG, 'history.json.bad'), 'utf8')).toBe('this is { not a history');
      expect(await app.browser.$$('[data-testid="error-flash"]').length).toBe(0);
    } finally {
      await app.close();
    }
  });
});
