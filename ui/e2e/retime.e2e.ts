// Re-timing choices in the real window: the audio choice (by mouse and keyboard, "remove"
// pre-selected above 4x), Smooth motion, each row's frame-rate line, and a 10x run with the audio
// removed (FFprobe).
import { execFileSync } from 'node:child_process';
import { existsSync, mkdtempSync, readFileSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { screenshot } from './support/user';
import { launchVelora, type Velora } from './support/velora';

const SOURCE_SECS = 20;
const FPS = 25;

const probe = (path: string, ...entries: string[]) =>
  execFileSync('ffprobe', ['-v', 'error', ...entries, '-of', 'default=nw=1:nk=1', path]).toString().trim();

describe('re-timing choices', { timeout: 180_000 }, () => {
  let app: Velora;
  let source: string;
  let clips: string;
  beforeAll(async () => {
    clips = mkdtempSync(join(tmpdir(), 'velora-retime-'));
    source = join(clips, 'dashcam.mp4');
    execFileSync('ffmpeg', ['-y', '-v', 'error', '-f', 'lavfi', '-i', `testsrc=size=320x240:rate=${FPS}:duration=${SOURCE_SECS}`,
      '-f', 'lavfi', '-i', `sine=frequency=440:duration=${SOURCE_SECS}`, '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', source]);
    app = await launchVelora({ args: [source] });
    await app.browser.$('[data-testid="queue-row"]').waitForExist({ timeout: 20_000 });
    await app.browser.setWindowSize(1366, 768);
  });
  afterAll(async () => {
    await app?.close();
    rmSync(clips, { recursive: true, force: true });
  });

  const $ = (selector: string) => app.browser.$(selector);
  // The rail's audio choice, its note, Smooth motion and the row's lines, as the user sees them.
  const seen = () =>
    app.browser.execute(() => ({
      audio: (document.querySelector('input[name="audio"]:checked') as HTMLInputElement | null)?.value ?? null,
      note: document.querySelector('[data-testid="audio-note"]')?.textContent ?? null,
      smooth: (document.querySelector('.checkbox input') as HTMLInputElement).checked,
      plan: document.querySelector('[data-testid="row-plan"]')?.textContent ?? null,
      flags: [...document.querySelectorAll('.row-flags .flag')].map((f) => f.textContent),
    }));
  const focusedAudio = () => app.browser.execute(() => (document.activeElement as HTMLInputElement | null)?.value ?? null);
  async function typeSpeed(text: string) {
    await $('#custom-speed').click();
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys([...text.split(''), 'Tab']);
  }

  it('offers three audio choices, moved through with the arrow keys; the row says what becomes of the frames', async () => {
    expect(await app.browser.execute(() => [...document.querySelectorAll('.audio-choice .radio-label')].map((l) => l.textContent))).toEqual([
      'Keep the pitch',
      'Follow the speed',
      'Remove the audio',
    ]);
    // "Lossless when possible" is on unless turned off: at 1.25x the copy keeps every frame.
    expect(await seen()).toEqual({ audio: 'keep-pitch', note: null, smooth: false, plan: '25 fps \u2192 31.25 fps: every frame kept \u00b7 Lossless possible', flags: ['Preserve pitch'] });
    // Turned off, the row tells what the re-encode makes of the frames.
    await $('[data-testid="lossless"]').click();
    expect(await seen()).toMatchObject({ plan: '25 fps \u2192 25 fps: 1 of 5 frames dropped \u00b7 Lossless possible' });
    // Tab from the custom box reaches the checked choice; the arrows move the choice.
    await typeSpeed('2');
    expect(await focusedAudio()).toBe('keep-pitch');
    await app.browser.keys('ArrowDown');
    expect(await focusedAudio()).toBe('follow-speed');
    expect(await seen()).toMatchObject({ audio: 'follow-speed', note: null, plan: '25 fps \u2192 25 fps: 1 of 2 frames dropped \u00b7 Lossless possible', flags: [] });
    await screenshot(app, 'retime-1-follow-speed-by-keyboard');
  });

  it('above 4x pre-selects "remove" and says why; the user can change it; at 4x the earlier choice is back', async () => {
    await typeSpeed('10');
    expect(await seen()).toMatchObject({ audio: 'remove', note: 'Audio above 4x is rarely useful', plan: '25 fps \u2192 25 fps: 9 of 10 frames dropped', flags: ['No audio'] });
    await screenshot(app, 'retime-2-10x-remove-light');
    await $('input[name="audio"][value="keep-pitch"]').click();
    expect(await seen()).toMatchObject({ audio: 'keep-pitch', note: 'Audio above 4x is rarely useful', flags: ['Preserve pitch'] });
    await typeSpeed('4');
    expect(await seen()).toMatchObject({ audio: 'follow-speed', note: null, plan: '25 fps \u2192 25 fps: 3 of 4 frames dropped \u00b7 Lossless possible' });
    await $('.checkbox input').click();
    expect(await seen()).toMatchObject({ smooth: true, plan: '25 fps \u2192 25 fps: 4 frames blended into each', flags: ['Smooth motion'] });
    await $('button=0.5x').click();
    expect(await seen()).toMatchObject({ audio: 'follow-speed', plan: '25 fps \u2192 25 fps: frames interpolated' });
    await screenshot(app, 'retime-3-smooth-motion-light');
    await $('.checkbox input').click();
    await typeSpeed('10');
    expect(await seen()).toMatchObject({ audio: 'remove', smooth: false, note: 'Audio above 4x is rarely useful' });
  });

  it('in the dark palette and in a narrow window the choices and the note stay readable and in reach', async () => {
    await $('button*=Settings').click();
    await $('#appearance').selectByAttribute('value', 'dark');
    await $('button*=Convert').click();
    await $('input[name="audio"]').waitForExist();
    expect(await app.browser.execute(() => document.documentElement.dataset.appearance)).toBe('dark');
    await screenshot(app, 'retime-4-10x-remove-dark');
    await app.browser.setWindowSize(900, 700);
    await app.browser.waitUntil(async () => (await app.browser.execute(() => window.innerWidth)) <= 900, { timeout: 5_000 });
    await app.browser.execute(() => document.querySelector('.audio-choice')!.scrollIntoView({ block: 'center' }));
    await screenshot(app, 'retime-5-narrow-dark');
    await app.browser.setWindowSize(1366, 768);
  });

  it('a 10x run with the audio removed makes a silent video a tenth as long, and History records the choice', async () => {
    await app.browser.waitUntil(async () => (await app.browser.execute(() => window.innerWidth)) > 1100, { timeout: 5_000 });
    expect(await seen()).toMatchObject({ audio: 'remove' });
    await $('[data-testid="output-bar"] .button.primary').click();
    await $('[data-testid="run-summary-heading"]').waitForExist({ timeout: 150_000 });
    expect(await $('[data-testid="run-summary-heading"]').getText()).toBe('Done: 1 video saved');
    const output = source.replace(/\.mp4$/, '-10x.mp4');
    expect(existsSync(output)).toBe(true);
    expect(probe(output, '-show_entries', 'stream=codec_type').split('\n')).toEqual(['video']);
    const sourceVideoSecs = Number(probe(source, '-select_streams', 'v:0', '-show_entries', 'stream=duration'));
    expect(Math.abs(Number(probe(output, '-show_entries', 'format=duration')) - sourceVideoSecs / 10)).toBeLessThanOrEqual(1 / FPS + 0.005);
    // The finished row keeps what it was made with.
    expect(await seen()).toMatchObject({ plan: '25 fps \u2192 25 fps: 9 of 10 frames dropped', flags: ['10x', 'No audio'] });
    const historyFile = join(app.home, 'config', 'com.velora.desktop', 'history.json');
    await app.browser.waitUntil(async () => existsSync(historyFile) && readFileSync(historyFile, 'utf8').includes('dashcam.mp4'), { timeout: 10_000 });
    expect(readFileSync(historyFile, 'utf8')).toMatch(/"audio":\s*"remove"/);
    await screenshot(app, 'retime-6-done-10x-silent');
  });
});
