// The preview panel in the real window: a chosen row plays at its speed with its audio choice
// (read from the <video> through WebDriver), a speed changed while it plays applies at once, an
// MKV and an HDR clip preview, a 5 s sample is encoded into the cache folder at 5 ÷ speed, the
// keyboard drives the panel, it reads in the light and dark palettes, and quitting removes the
// cache's previews and samples.
import { execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { dragFiles, screenshot } from './support/user';
import { launchVelora, type Velora } from './support/velora';

const duration = (path: string) =>
  Number(execFileSync('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'default=nw=1:nk=1', path]).toString());

function ffmpeg(...args: string[]) {
  execFileSync('ffmpeg', ['-v', 'error', '-y', ...args]);
}

const picture = (seconds: number, size: string) => ['-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25:duration=${seconds}`];
const tone = (seconds: number) => ['-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`];

// Previews, samples and size measurements in the cache folder (not their partial files).
const CLIP_NAME = /^(preview|sample|estimate)-/;

// The <video> of the panel as the page sees it.
interface VideoState {
  label: string | null;
  rate: number;
  pitch: boolean;
  muted: boolean;
  time: number;
  ready: number;
  paused: boolean;
  width: number;
  media: string | null;
  src: string;
}

describe('the preview panel', { timeout: 240_000 }, () => {
  let app: Velora;
  let clips: string;
  // The last test quits Velora itself.
  let quit = false;
  const cache = () => join(app.home, 'cache', 'com.velora.desktop');

  beforeAll(async () => {
    app = await launchVelora();
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
    // A laptop's screen.
    await app.browser.setWindowSize(1366, 768);
    clips = join(app.home, 'clips');
    mkdirSync(clips);
    ffmpeg(...picture(30, '640x360'), ...tone(30), '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-shortest', join(clips, 'talk.mp4'));
    // Matroska with a subtitle track, its picture 4:3.
    writeFileSync(join(clips, 'words.srt'), '1\n00:00:00,500 --> 00:00:04,000\nHello\n\n2\n00:00:05,000 --> 00:00:09,000\nAgain\n');
    ffmpeg(
      ...picture(10, '640x480'), ...tone(10), '-i', join(clips, 'words.srt'), '-map', '0:v', '-map', '1:a', '-map', '2:s',
      '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-c:s', 'srt', '-shortest', join(clips, 'subtitled.mkv'),
    );
    // HLG in 10-bit HEVC, as a phone records it.
    ffmpeg(
      ...picture(6, '1280x720'),
      ...tone(6),
      '-c:v', 'libx265', '-preset', 'ultrafast', '-x265-params', 'log-level=error', '-pix_fmt', 'yuv420p10le', '-tag:v', 'hvc1',
      '-color_primaries', 'bt2020', '-color_trc', 'arib-std-b67', '-colorspace', 'bt2020nc',
      '-c:a', 'aac', '-shortest', join(clips, 'hlg.mov'),
    );
  });
  afterAll(async () => {
    if (!quit) await app?.close();
  });

  const $ = (selector: string) => app.browser.$(selector);
  const video = (): Promise<VideoState | null> =>
    app.browser.execute(() => {
      const v = document.querySelector<HTMLVideoElement>('[data-testid="preview-video"]');
      if (!v) return null;
      return {
        label: v.getAttribute('aria-label'),
        rate: v.playbackRate,
        pitch: v.preservesPitch,
        muted: v.muted,
        time: v.currentTime,
        ready: v.readyState,
        paused: v.paused,
        width: v.videoWidth,
        media: v.dataset.media ?? null,
        src: v.currentSrc,
      };
    });
  const waitForVideo = (check: (v: VideoState) => boolean, message: string, timeout = 30_000) =>
    app.browser.waitUntil(
      async () => {
        const v = await video();
        return v !== null && check(v);
      },
      { timeout, interval: 200, timeoutMsg: message },
    );
  // The <video> moves on by half a second of its media from where it is now.
  const advances = async (what: string) => {
    const from = (await video())!.time;
    await waitForVideo((v) => !v.paused && v.time > from + 0.5, `${what} stood still at ${from} s`, 15_000);
  };
  const rowNames = () => app.browser.execute(() => [...document.querySelectorAll('[data-testid="queue-row"] .row-name')].map((n) => n.textContent));
  const waitForRows = (count: number) =>
    app.browser.waitUntil(async () => (await rowNames()).length === count && !(await $('button*=Reading').isExisting()), {
      timeout: 30_000,
      timeoutMsg: `expected ${count} queue rows`,
    });
  const rowName = (name: string) => $(`[data-testid="queue-row"] .row-name[title="${name}"]`);
  const typeRowSpeed = async (name: string, text: string) => {
    await $(`input[aria-label="Speed for ${name}"]`).click();
    await app.browser.keys(['Control', 'a']);
    await app.browser.keys([...text.split(''), 'Enter']);
  };
  const openRow = async (name: string) => {
    await (await rowName(name)).click();
    await waitForVideo((v) => v.label === `Preview of ${name}` && v.ready >= 3, `the preview of ${name} did not load`, 90_000);
  };
  // Scrolls the panel into view as a person would, checks that it lies whole within the window,
  // clear of the Process bar, with its picture, controls and lines inside it, and takes its
  // screenshot.
  const shootPanel = async (name: string) => {
    const layout = await app.browser.execute(() => {
      const panel = document.querySelector('[data-testid="preview-panel"]')!;
      panel.scrollIntoView({ block: 'nearest' });
      const box = panel.getBoundingClientRect();
      const bar = document.querySelector('[data-testid="output-bar"]')!.getBoundingClientRect();
      const parts = [...panel.querySelectorAll('video, button, input, .preview-time, .preview-mode, .preview-plan')];
      return {
        inWindow: box.left >= 0 && box.top >= 0 && box.right <= window.innerWidth && box.bottom <= window.innerHeight,
        underBar: box.top < bar.bottom && box.bottom > bar.top,
        outside: parts
          .filter((el) => {
            const r = el.getBoundingClientRect();
            return r.width === 0 || r.left < box.left || r.right > box.right || r.top < box.top || r.bottom > box.bottom;
          })
          .map((el) => el.textContent || el.tagName),
      };
    });
    expect(layout).toEqual({ inWindow: true, underBar: false, outside: [] });
    await screenshot(app, name);
  };

  it('plays an MP4 row at its speed with its audio choice, and follows a speed changed while it plays', async () => {
    await dragFiles([join(clips, 'talk.mp4')]);
    await waitForRows(1);
    await typeRowSpeed('talk.mp4', '1.5');
    await (await rowName('talk.mp4')).click();
    await $('[data-testid="preview-panel"]').waitForExist({ timeout: 10_000 });
    // Opened below the queue, the panel scrolls itself into sight on a 768-pixel-high window.
    await app.browser.waitUntil(
      () =>
        app.browser.execute(() => {
          const box = document.querySelector('[data-testid="preview-panel"]')!.getBoundingClientRect();
          return box.top >= 0 && box.bottom <= window.innerHeight;
        }),
      { timeout: 5_000, timeoutMsg: 'the opened panel was not scrolled into sight' },
    );
    await $('button=Play').click();
    await waitForVideo((v) => !v.paused && v.ready >= 3, 'the preview did not play');
    expect(await video()).toMatchObject({ label: 'Preview of talk.mp4', rate: 1.5, pitch: true, muted: false, media: 'source', width: 640 });
    await advances('the MP4');
    expect(await $('[data-testid="preview-mode"]').getText()).toBe('Playing at 1.5x');
    await shootPanel('preview-1-mp4-light');

    // 2x while it plays: the same <video> goes on, faster.
    await typeRowSpeed('talk.mp4', '2');
    await waitForVideo((v) => v.rate === 2, 'the rate did not follow the speed');
    await advances('the MP4 at 2x');

    // Compare at 1x, then back at the row's speed.
    await $('button=Compare 1x').click();
    await waitForVideo((v) => v.rate === 1, 'Compare 1x did not play at 1x');
    expect(await $('button=Compare 1x').getAttribute('aria-pressed')).toBe('true');
    await $('button=Compare 1x').click();
    await waitForVideo((v) => v.rate === 2, 'the rate did not come back from the comparison');

    // Beyond what the player takes: the nearest rate it takes, and a note that says so.
    await typeRowSpeed('talk.mp4', '40');
    await waitForVideo((v) => v.rate === 16, 'the rate was not kept within the player');
    expect(await $('[data-testid="preview-note"]').getText()).toBe(
      'The preview plays at 16x, the fastest or slowest the player allows; the video is made at 40x.',
    );
    await typeRowSpeed('talk.mp4', '2');
    await waitForVideo((v) => v.rate === 2, 'the rate did not come back to 2x');
    expect(await $('[data-testid="preview-note"]').isExisting()).toBe(false);

    // What the run will make, under the preview.
    expect(await $('[data-testid="preview-plan"]').getText()).toMatch(
      /^talk-2x\.mp4 in .*clips · 0:30 → 0:15 · 25 fps → 50 fps: every frame kept · Audio at the same pitch · about /,
    );
  });

  it('follows the audio choice: pitch free, then muted, then kept again', async () => {
    for (const [choice, expected] of [
      ['follow-speed', { pitch: false, muted: false }],
      ['remove', { muted: true }],
      ['keep-pitch', { pitch: true, muted: false }],
    ] as const) {
      await $(`input[name="audio"][value="${choice}"]`).click();
      await waitForVideo((v) => Object.entries(expected).every(([key, value]) => v[key as keyof VideoState] === value), `the preview did not follow ${choice}`);
      expect((await video())!.rate).toBe(2);
    }
  });

  it('encodes a 5 s sample of 5 ÷ speed into the cache folder and plays it', async () => {
    await $('button=Encode a 5 s sample').click();
    await waitForVideo((v) => v.media === 'sample' && v.ready >= 3, 'the sample did not play', 90_000);
    const samples = readdirSync(cache()).filter((name) => name.startsWith('sample-') && !name.includes('.partial'));
    expect(samples).toHaveLength(1);
    const sample = join(cache(), samples[0]);
    expect(sample.endsWith('.mp4')).toBe(true);
    // Five seconds of the source at 2x; AAC's frames may carry it a little past.
    expect(Math.abs(duration(sample) - 2.5)).toBeLessThan(0.1);
    // It plays as it is, at 1x: its speed is in it.
    expect(await video()).toMatchObject({ rate: 1, label: 'Preview of talk.mp4' });
    // (WebKit's driver reads no text from the ellipsised title: its text is read from the page.)
    expect(await app.browser.execute(() => document.getElementById('preview-title')?.textContent)).toBe('Sample of talk.mp4');
    expect(await $('[data-testid="preview-time"]').getText()).toMatch(/^Sample 0:03 at 2x, from 0:\d\d$/);
    await shootPanel('preview-2-sample-light');
    await $('button=Back to the clip').click();
    await waitForVideo((v) => v.media === 'source' && v.rate === 2, 'the panel did not go back to the clip');
  });

  it('previews an MKV row and an HDR row', async () => {
    await dragFiles([join(clips, 'subtitled.mkv'), join(clips, 'hlg.mov')]);
    await waitForRows(3);

    // Played directly or, where the player refuses the file (WebKit here refuses Matroska with a
    // text track), through a proxy the core makes.
    await openRow('subtitled.mkv');
    await $('button=Play').click();
    await waitForVideo((v) => !v.paused && v.time > 0.3, 'the MKV did not play', 30_000);
    expect((await video())!.width).toBe(640);
    await advances('the MKV');
    await shootPanel('preview-3-mkv-light');

    // 10-bit HEVC plays through a proxy the core makes.
    await openRow('hlg.mov');
    const proxy = (await video())!;
    expect(proxy.media).toBe('proxy');
    const proxyName = decodeURIComponent(proxy.src.slice(proxy.src.lastIndexOf('/') + 1));
    expect(proxyName).toMatch(/^preview-[0-9a-f]{16}\.mp4$/);
    const proxyFile = join(cache(), proxyName);
    expect(execFileSync('ffprobe', ['-v', 'error', '-select_streams', 'v:0', '-show_entries', 'stream=codec_name,pix_fmt', '-of', 'csv=p=0', proxyFile]).toString().trim()).toBe('h264,yuv420p');
    await $('button=Play').click();
    await waitForVideo((v) => !v.paused && v.time > 0.3, 'the HDR clip did not play', 30_000);
    expect((await video())!.width).toBeGreaterThan(0);
    await advances('the HDR clip');
    expect(await $('[data-testid="preview-plan"]').getText()).toContain('HDR kept: 10-bit HEVC');
    await shootPanel('preview-4-hdr-light');
  });

  it('keyboard: Space plays and pauses, the arrows seek 5 s, Escape closes and gives the row the focus, Space on it opens it again', async () => {
    await openRow('talk.mp4');
    await $('[data-testid="preview-video"]').click();
    await waitForVideo((v) => !v.paused, 'a click on the picture did not play');
    await app.browser.keys(' ');
    await waitForVideo((v) => v.paused, 'Space did not pause');
    const at = (await video())!.time;
    await app.browser.keys('ArrowRight');
    await waitForVideo((v) => Math.abs(v.time - (at + 5)) < 0.3, 'ArrowRight did not seek 5 s');
    await app.browser.keys('ArrowLeft');
    await waitForVideo((v) => Math.abs(v.time - at) < 0.3, 'ArrowLeft did not seek back');
    await app.browser.keys('Escape');
    await $('[data-testid="preview-panel"]').waitForExist({ reverse: true, timeout: 5000 });
    await app.browser.waitUntil(async () => (await app.browser.execute(() => document.activeElement?.querySelector('.row-name')?.textContent)) === 'talk.mp4', {
      timeout: 5000,
      timeoutMsg: 'the row did not get the focus back',
    });
    await app.browser.keys(' ');
    await waitForVideo((v) => v.label === 'Preview of talk.mp4' && v.ready >= 3, 'Space on the row did not open its preview');
  });

  it('in the dark palette: the panel on the MP4, the MKV and the HDR clip', async () => {
    await $('button*=Settings').click();
    await $('#appearance').selectByAttribute('value', 'dark');
    await $('button*=Convert').click();
    expect(await app.browser.execute(() => document.documentElement.dataset.appearance)).toBe('dark');
    for (const [name, shot] of [
      ['talk.mp4', 'preview-5-mp4-dark'],
      ['subtitled.mkv', 'preview-6-mkv-dark'],
      ['hlg.mov', 'preview-7-hdr-dark'],
    ] as const) {
      await openRow(name);
      await shootPanel(shot);
    }
  });

  it('quitting removes the previews and samples of the cache folder', async () => {
    const before = readdirSync(cache()).filter((name) => CLIP_NAME.test(name));
    expect(before.some((name) => name.startsWith('sample-'))).toBe(true);
    expect(before.some((name) => name.startsWith('preview-'))).toBe(true);
    let after: { left: string[]; log: string } | null = null;
    quit = true;
    await app.close((home) => {
      const folder = join(home, 'cache', 'com.velora.desktop');
      after = { left: existsSync(folder) ? readdirSync(folder).filter((name) => CLIP_NAME.test(name)) : [], log: app.readLog() };
    });
    expect(after).not.toBeNull();
    expect(after!.left).toEqual([]);
    expect(after!.log).toMatch(/previews removed count=[1-9]/);
  });
});
