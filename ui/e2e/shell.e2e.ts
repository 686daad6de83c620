// The window shell's own duties: local-file previews, the opener's schemes, the origin the view
// stays on, the window's size.
import { execFileSync } from 'node:child_process';
import { writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchVelora, opFromPage, type Velora } from './support/velora';

function previewUrl(app: Velora, path: string): Promise<string> {
  return app.browser.execute(
    (p: string) => window.__VELORA__!.previewBase + p.split('/').slice(1).map(encodeURIComponent).join('/'),
    path,
  );
}

describe('window shell', () => {
  let app: Velora;
  beforeAll(async () => {
    app = await launchVelora();
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('serves a local file to the page with ranges, and only with the run token', async () => {
    const file = join(app.home, 'my clips #1.bin');
    writeFileSync(file, '0123456789abcdef');
    const url = await previewUrl(app, file);
    expect(url).toMatch(/^http:\/\/127\.0\.0\.1:\d+\/[0-9a-f]{32}\/.*my%20clips%20%231\.bin$/);
    const part = await fetch(url, { headers: { Range: 'bytes=2-5' } });
    expect(part.status).toBe(206);
    expect(part.headers.get('content-range')).toBe('bytes 2-5/16');
    expect(await part.text()).toBe('2345');
    const forged = url.replace(/\/[0-9a-f]{32}\//, '/00000000000000000000000000000000/');
    expect((await fetch(forged)).status).toBe(404);
  });

  it('lets a <video> of the page load a local clip through its preview URL', async () => {
    const clip = join(app.home, 'clip.mp4');
    execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=10:duration=1', '-pix_fmt', 'yuv420p', '-c:v', 'libx264', clip]);
    const url = await previewUrl(app, clip);
    const duration = await app.browser.execute(
      (src: string) =>
        new Promise<number | string>((resolve) => {
          const video = document.createElement('video');
          video.preload = 'metadata';
          video.muted = true;
          video.onloadedmetadata = () => resolve(video.duration);
          video.onerror = () => resolve(`error ${video.error?.code} ${video.error?.message}`);
          video.src = src;
          document.body.appendChild(video);
        }),
      url,
    );
    expect(duration).toBeCloseTo(1, 1);
  });

  it('opens only http, https, mailto and tel addresses', async () => {
    for (const url of ['file:///etc/passwd', 'javascript:alert(1)', 'ftp://example.org/', 'smb://host/share']) {
      expect(await opFromPage(app.browser, 'open_url', { url })).toEqual({
        ok: false,
        reason: 'Velora opens only http, https, mailto and tel addresses.',
      });
    }
    expect(await opFromPage(app.browser, 'no_such_op')).toEqual({ ok: false, reason: 'Operation no_such_op not found' });
  });

  it('never leaves the application origin, for the page or a frame inside it', async () => {
    let requests = 0;
    const server: Server = createServer((_, res) => {
      requests += 1;
      res.end('<p>elsewhere</p>');
    });
    await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
    const address = server.address();
    const port = typeof address === 'object' && address ? address.port : 0;
    const target = `http://127.0.0.1:${port}/`;
    try {
      await app.browser.execute((url: string) => {
        const frame = document.createElement('iframe');
        frame.src = url + 'frame';
        document.body.appendChild(frame);
        window.open(url + 'popup');
        setTimeout(() => {
          window.location.href = url + 'top';
        }, 0);
      }, target);
      await app.waitForLog(`navigation refused uri=${target}top`);
      await app.waitForLog(`navigation refused uri=${target}frame`);
      expect(await app.browser.getUrl()).toBe('app://localhost/index.html');
      expect(await app.browser.$('[data-testid="app-version"]').getText()).toBe('v1.0.0');
      expect(requests).toBe(0);
    } finally {
      await new Promise<void>((r) => server.close(() => r()));
    }
  });

  it('gives the page the clipboard of the web view for writing text', async () => {
    const written = await app.browser.execute(() =>
      navigator.clipboard.writeText('/out/clip-2x.mp4').then(
        () => 'written',
        (error: unknown) => `refused: ${String(error)}`,
      ),
    );
    expect(written).toBe('written');
  });

  it('opens at 1360 x 860 on a large screen and cannot be made smaller than 800 x 560', async () => {
    expect(await app.browser.getWindowSize()).toEqual({ width: 1360, height: 860 });
    await app.browser.setWindowSize(600, 400);
    const small = await app.browser.getWindowSize();
    expect(small.width).toBe(800);
    expect(small.height).toBe(560);
    await app.browser.setWindowSize(1500, 950);
    expect(await app.browser.getWindowSize()).toEqual({ width: 1500, height: 950 });
  });
});
