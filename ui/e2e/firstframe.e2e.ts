// The window's first frame, as index.html carries it, against what React commits first in its
// place: every element at the same place and size, in the same colours, at 1366 x 768 and at
// 1024 x 600, on a light and on a dark desktop. Both are loaded from the application's own
// index.html into a frame over the page: once without the script and the whole style sheet (what
// the window shows before the script has run), once as the window loads it. Then the views whose
// code loads when they are first opened.
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { screenshot } from './support/user';
import { launchVelora, type Velora } from './support/velora';

const DIST = resolve(dirname(fileURLToPath(import.meta.url)), '..', 'dist');

interface FrameReport {
  appearance: string | null;
  // Every element of the frame in document order: its name and classes, place, size, colours and
  // whether a box or a choice is ticked.
  elements: unknown[][];
  // The static frame: its wrapper's attributes, how many of its two frames show, whether one of
  // its buttons took the focus. React's: whether the whole style sheet had been applied.
  inert?: boolean;
  ariaHidden?: string | null;
  shown?: number;
  focused?: boolean;
  wholeStyleSheet?: boolean;
}

// Runs first in the test frame's document. 'static': reports the first frame once the document is
// parsed; 'react': reports React's first commit as it lands, before any answer can change it.
function probe(mode: 'static' | 'react') {
  const describe = (frame: Element) =>
    [frame, ...frame.querySelectorAll('*')].map((e) => {
      const r = e.getBoundingClientRect();
      const s = getComputedStyle(e);
      return [
        [e.tagName.toLowerCase(), ...e.classList].join('.'),
        ...[r.x, r.y, r.width, r.height].map((v) => Math.round(v * 100) / 100),
        s.color,
        s.backgroundColor,
        s.backgroundImage,
        s.borderTopColor,
        s.opacity,
        e instanceof HTMLInputElement ? e.checked : null,
      ];
    });
  const appearance = () => document.documentElement.dataset.appearance ?? null;
  if (mode === 'static') {
    document.addEventListener('DOMContentLoaded', () => {
      const wrapper = document.querySelector('.first-frame')!;
      const shown = [...wrapper.children].filter((d) => d.getClientRects().length > 0);
      const button = shown[0].querySelector('button')!;
      button.focus();
      parent.postMessage(
        {
          appearance: appearance(),
          elements: describe(shown[0].querySelector('.frame')!),
          inert: wrapper.hasAttribute('inert'),
          ariaHidden: wrapper.getAttribute('aria-hidden'),
          shown: shown.length,
          focused: document.activeElement === button,
        },
        '*',
      );
    });
  } else {
    new MutationObserver((_, observer) => {
      const frame = document.querySelector('#app > .frame');
      if (!frame) return;
      observer.disconnect();
      const wholeStyleSheet = [...document.styleSheets].some((sheet) => sheet.href?.includes('/assets/') && sheet.cssRules.length > 0);
      parent.postMessage({ appearance: appearance(), elements: describe(frame), wholeStyleSheet }, '*');
    }).observe(document, { childList: true, subtree: true });
  }
}

// Loads index.html into a frame over the whole page and answers the probe's report. The frame
// stays until removeTestFrame; its document is written, not navigated to (the window refuses
// navigations of frames to other addresses).
function loadTestFrame(browser: WebdriverIO.Browser, mode: 'static' | 'react'): Promise<FrameReport> {
  return browser.executeAsync(
    (m: string, probeSource: string, done: (report: FrameReport) => void) => {
      void (async () => {
        const doc = new DOMParser().parseFromString(await (await fetch('/index.html')).text(), 'text/html');
        if (m === 'static') doc.querySelectorAll('script[type="module"], link[href^="/assets/"]').forEach((e) => e.remove());
        const script = doc.createElement('script');
        script.textContent = `(${probeSource})(${JSON.stringify(m)});`;
        doc.head.prepend(script);
        const frame = document.createElement('iframe');
        frame.dataset.testFrame = m;
        frame.style.cssText = 'position:fixed;inset:0;width:100vw;height:100vh;border:0;z-index:2147483647';
        window.addEventListener('message', function answer(e) {
          if (e.source !== frame.contentWindow) return;
          window.removeEventListener('message', answer);
          done(e.data as FrameReport);
        });
        document.body.append(frame);
        frame.contentDocument!.open();
        frame.contentDocument!.write(`<!doctype html>${doc.documentElement.outerHTML}`);
        frame.contentDocument!.close();
      })();
    },
    mode,
    probe.toString(),
  ) as Promise<FrameReport>;
}

function removeTestFrames(browser: WebdriverIO.Browser): Promise<unknown> {
  return browser.execute(() => document.querySelectorAll('iframe[data-test-frame]').forEach((f) => f.remove()));
}

async function setSize(browser: WebdriverIO.Browser, width: number, height: number) {
  await browser.setWindowSize(width, height);
  await browser.waitUntil(async () => (await browser.execute(() => [window.innerWidth, window.innerHeight])).join() === `${width},${height}`, {
    timeout: 5_000,
    timeoutMsg: `the window did not become ${width} x ${height}`,
  });
}

describe('the script', () => {
  it('leaves Settings, Help & Support, History and the preview to chunks of their own, loaded on demand', () => {
    const files = readdirSync(join(DIST, 'assets'));
    const html = readFileSync(join(DIST, 'index.html'), 'utf8');
    const entry = /<script type="module" crossorigin src="\/assets\/(index-[^"]+\.js)">/.exec(html)![1];
    const script = readFileSync(join(DIST, 'assets', entry), 'utf8');
    for (const view of ['SettingsView', 'HelpView', 'HistoryView', 'PreviewPanel']) {
      const chunk = files.find((f) => f.startsWith(`${view}-`) && f.endsWith('.js'));
      expect(chunk, view).toBeDefined();
      expect(html).not.toContain(chunk);
      expect(script).toContain(`import("./${chunk}")`);
    }
  });
});

describe.each([
  ['light', 'Adwaita'],
  ['dark', 'Adwaita:dark'],
])('on a %s desktop', { timeout: 120_000 }, (scheme, theme) => {
  let app: Velora;
  beforeAll(async () => {
    app = await launchVelora({ env: { GTK_THEME: theme } });
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 30_000 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it.each([
    [1366, 768],
    [1024, 600],
  ])('at %i x %i the first frame is what React commits first, element for element', async (width, height) => {
    const b = app.browser;
    await setSize(b, width, height);
    const react = await loadTestFrame(b, 'react');
    await removeTestFrames(b);
    const first = await loadTestFrame(b, 'static');
    if (width === 1366) await screenshot(app, `firstframe-1-before-the-script-${width}x${height}-${scheme}`);
    await removeTestFrames(b);

    expect(react.wholeStyleSheet).toBe(true);
    expect(first.appearance).toBe(scheme);
    expect(react.appearance).toBe(scheme);
    // One of the two frames shows, for the window's width; it takes no focus and is not heard.
    expect({ shown: first.shown, inert: first.inert, ariaHidden: first.ariaHidden, focused: first.focused }).toEqual({
      shown: 1,
      inert: true,
      ariaHidden: 'true',
      focused: false,
    });
    expect(first.elements.length).toBeGreaterThan(100);
    expect(first.elements).toEqual(react.elements);
    // The frame's own look: the rail beside the view on a wide window, inside it on a narrow one.
    const tags = first.elements.map((e) => e[0] as string);
    expect(tags[0]).toBe(width >= 1100 ? 'div.frame.with-rail' : 'div.frame.narrow');
    expect(tags.indexOf('aside.rail') < tags.indexOf('footer.footer-strip')).toBe(width < 1100);
  });

  it('opens Settings, Help & Support and History, each loading its code then, with its heading', async () => {
    const b = app.browser;
    await setSize(b, 1366, 768);
    await b.$('button=Convert').click();
    await screenshot(app, `firstframe-2-loaded-1366x768-${scheme}`);
    for (const [button, heading] of [
      ['Settings', '#settings-title'],
      ['Help & Support', '#help-title'],
      ['History', '#history-title'],
    ]) {
      await b.$(`button=${button}`).click();
      await b.$(heading).waitForExist({ timeout: 5_000 });
      expect(await b.$(heading).getText()).toBe(button);
    }
    await b.$('button=Convert').click();
    await b.$('[data-testid="drop-zone"]').waitForExist({ timeout: 5_000 });
  });
});
