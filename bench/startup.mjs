#!/usr/bin/env node
// Start-up benchmark of the window application, run by hand under Xvfb:
//   node bench/startup.mjs [--runs N] [--binary build/velora] [--again] [--page-timings]
// For every run: a fresh HOME (with --again, one the application has started in once before), the
// application started, the time until the page's first effect, then the resident memory of the
// application's processes (velora and the WebKit processes it starts), then the application is
// stopped. Writes a screenshot of the last run's window to bench/out/velora-window.png.
//
// First effect: the page calls get_app_status from its first effect, which React runs after its
// first commit; the moment its log line appears on the application's standard output marks it.
// Since index.html carries the window's first frame, the page is painted before that.
//
// Web process: when WebKit's web process was started, from the start times /proc keeps of it and
// of velora (in clock ticks, 10 ms).
//
// --page-timings (test builds, e.g. --binary build-e2e/velora): velora is started with
// --automation and WebKit's inspector server on a free port; once the memory has been read, a
// WebKitWebDriver attached to that port reads the page's own timings: when the document started
// (performance.timeOrigin, the same wall clock as the start), the page's first paint
// (first-contentful-paint), the HTML parsed (domInteractive), the script's run up to
// DOMContentLoaded, and the marks the page sets (src/startup.ts): the script's first statement,
// the call that renders App, App's first effect. A page without the marks has those reported as
// not measured.
//
// On screen: a small X client samples a grid of points on the screen from before the start until
// the memory is read; the last moment one of them changed before then is when the window reached
// the look it settles on (the screenshot's look); the first change is when the window appeared.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { join, resolve } from 'node:path';

import { ensureDisplay, freePort, median, option, requireBuilt, root, sandbox, sleep, webdriverRemote } from './common.mjs';

const runs = Number(option('--runs', '5'));
const again = process.argv.includes('--again');
const pageTimings = process.argv.includes('--page-timings');
const binary = resolve(option('--binary', join(root, 'build', 'velora')));
const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString().trim());

ensureDisplay(import.meta.url);
requireBuilt(binary, 'make build-release');

// Samples a 6 x 4 grid of points on the root window (four rows) every 10 ms through libX11 and prints every
// change as "<CLOCK_MONOTONIC ns> <point> <pixel>", the same clock as process.hrtime.
const sampler = `
import ctypes, sys, time
x = ctypes.cdll.LoadLibrary('libX11.so.6')
x.XOpenDisplay.restype = ctypes.c_void_p
x.XOpenDisplay.argtypes = [ctypes.c_char_p]
for f in ('XDefaultScreen',):
    getattr(x, f).argtypes = [ctypes.c_void_p]
x.XDefaultRootWindow.restype = ctypes.c_ulong
x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
x.XDisplayWidth.argtypes = x.XDisplayHeight.argtypes = [ctypes.c_void_p, ctypes.c_int]
x.XGetImage.restype = ctypes.c_void_p
x.XGetImage.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                        ctypes.c_uint, ctypes.c_ulong, ctypes.c_int]
x.XGetPixel.restype = ctypes.c_ulong
x.XGetPixel.argtypes = [ctypes.c_void_p, ctypes.c_int, ctypes.c_int]
x.XDestroyImage.argtypes = [ctypes.c_void_p]
d = x.XOpenDisplay(None)
root = x.XDefaultRootWindow(d)
w, h = x.XDisplayWidth(d, x.XDefaultScreen(d)), x.XDisplayHeight(d, x.XDefaultScreen(d))
columns = [int((i + 0.5) * w / 6) for i in range(6)]
rows = [int((j + 0.5) * h / 4) for j in range(4)]
def sample():
    values = []
    for py in rows:
        img = x.XGetImage(d, root, 0, py, w, 1, 0xffffffff, 2)
        values += [x.XGetPixel(img, px, 0) for px in columns]
        x.XDestroyImage(img)
    return values
last = sample()
print('ready', flush=True)
while True:
    for n, value in enumerate(sample()):
        if value != last[n]:
            print(time.monotonic_ns(), n, value, flush=True)
            last[n] = value
    time.sleep(0.01)
`;

// Starts the sampler; resolves once it has read the screen once. read(startedNs, settledNs)
// returns the first change after the start and the last change up to the settled moment, in
// milliseconds from the start (null when python3 or libX11 is missing); end() stops it.
async function watchScreen() {
  const child = spawn('python3', ['-c', sampler], { stdio: ['ignore', 'pipe', 'ignore'] });
  let text = '';
  child.stdout.on('data', (chunk) => (text += chunk));
  const ready = await new Promise((done) => {
    child.once('error', () => done(false));
    child.once('exit', () => done(false));
    child.stdout.on('data', () => text.startsWith('ready') && done(true));
  });
  const end = () => child.kill('SIGTERM');
  const read = (startedNs, settledNs) => {
    if (!ready) return null;
    let first = null;
    let last = 0n;
    for (const line of text.split('\n').slice(1)) {
      const [ns] = line.split(' ');
      if (!ns) continue;
      const t = BigInt(ns);
      if (t <= startedNs || t > settledNs) continue;
      if (first === null) first = t;
      last = t;
    }
    const ms = (t) => (t === null || t === 0n ? null : Number(t - startedNs) / 1e6);
    return { appearedMs: ms(first), settledMs: ms(last) };
  };
  return { read, end };
}

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {
      // gone
    }
  }
  return out;
}

function tree(pid) {
  const all = [pid];
  for (let i = 0; i < all.length; i++) all.push(...children(all[i]));
  return all;
}

// When the process started, in clock ticks since boot.
function startTicks(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
  return Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[19]);
}

function memory(pid) {
  const name = readFileSync(`/proc/${pid}/comm`, 'utf8').trim();
  const status = readFileSync(`/proc/${pid}/status`, 'utf8');
  const rss = Number(/VmRSS:\s+(\d+)/.exec(status)?.[1] ?? 0);
  let pss = 0;
  try {
    pss = Number(/Pss:\s+(\d+)/.exec(readFileSync(`/proc/${pid}/smaps_rollup`, 'utf8'))?.[1] ?? 0);
  } catch {
    // not readable
  }
  return { pid, name, rssKiB: rss, pssKiB: pss, startTicks: startTicks(pid) };
}

// What the page knows of its start, through a WebKitWebDriver attached to the inspector server of
// the running application; what it cannot say is null.
async function readPage(inspectorPort) {
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`, `--target=127.0.0.1:${inspectorPort}`], { stdio: 'ignore' });
  const ended = new Promise((r) => driver.once('exit', r));
  try {
    const remote = await webdriverRemote();
    for (let i = 0; i < 100; i++) {
      try {
        if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
      } catch {
        await sleep(50);
      }
    }
    const browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: { 'wdio:enforceWebDriverClassic': true, 'webkitgtk:browserOptions': {} },
    });
    try {
      return await browser.execute(() => {
        const nav = performance.getEntriesByType('navigation')[0];
        const paint = performance.getEntriesByName('first-contentful-paint', 'paint')[0];
        const mark = (name) => performance.getEntriesByName(name, 'mark')[0]?.startTime ?? null;
        return {
          timeOrigin: performance.timeOrigin,
          domInteractive: nav?.domInteractive ?? null,
          domContentLoaded: nav?.domContentLoadedEventStart ?? null,
          firstContentfulPaint: paint?.startTime ?? null,
          script: mark('velora:script'),
          render: mark('velora:render'),
          firstEffect: mark('velora:first-effect'),
        };
      });
    } finally {
      await browser.deleteSession().catch(() => {});
    }
  } finally {
    driver.kill('SIGTERM');
    await ended;
  }
}

// The phases of one start, in milliseconds; null where not measured.
function phases(startedWallMs, page, processes) {
  const velora = processes.find((p) => p.name === 'velora');
  const web = processes.find((p) => p.name.startsWith('WebKitWebProces'));
  const since = (a, b) => (a === null || b === null || a === undefined || b === undefined ? null : b - a);
  const document = page ? page.timeOrigin - startedWallMs : null;
  return {
    webProcess: velora && web ? ((web.startTicks - velora.startTicks) * 1000) / ticksPerSecond : null,
    document,
    firstPaint: page && page.firstContentfulPaint !== null ? document + page.firstContentfulPaint : null,
    html: page?.domInteractive ?? null,
    scriptToLoaded: since(page?.domInteractive, page?.domContentLoaded),
    parse: since(page?.domInteractive, page?.script),
    evaluate: since(page?.script, page?.render),
    render: since(page?.render, page?.firstEffect),
  };
}

async function once(index, screenshot, env) {
  const inspectorPort = pageTimings ? await freePort() : null;
  const screen = await watchScreen();
  const started = process.hrtime.bigint();
  const startedWallMs = performance.timeOrigin + performance.now();
  const app = pageTimings
    ? spawn(binary, ['--automation'], { env: { ...env, WEBKIT_INSPECTOR_SERVER: `127.0.0.1:${inspectorPort}` }, stdio: ['ignore', 'pipe', 'pipe'] })
    : spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((r) => app.once('exit', r));
  let firstEffectMs = null;
  let buffer = '';
  const painted = new Promise((resolvePaint, reject) => {
    const timer = setTimeout(() => reject(new Error('no first effect within 30 s')), 30_000);
    app.stdout.on('data', (chunk) => {
      buffer += chunk;
      if (firstEffectMs === null && buffer.includes('get_app_status called')) {
        firstEffectMs = Number(process.hrtime.bigint() - started) / 1e6;
        clearTimeout(timer);
        resolvePaint();
      }
    });
    app.once('exit', (code) => reject(new Error(`velora exited with ${code}\n${buffer}`)));
  });
  app.stderr.resume();
  let family = [];
  try {
    await painted;
    await sleep(1500); // let the processes settle before reading their memory
    const onScreen = screen.read(started, process.hrtime.bigint());
    screen.end();
    family = tree(app.pid);
    // Short-lived children (the media tool probes of start-up) may be gone already.
    const processes = family.flatMap((pid) => {
      try {
        return [memory(pid)];
      } catch {
        return [];
      }
    });
    if (screenshot) {
      mkdirSync(join(root, 'bench', 'out'), { recursive: true });
      execFileSync('import', ['-window', 'root', screenshot]);
    }
    let page = null;
    if (pageTimings) {
      try {
        page = await readPage(inspectorPort);
      } catch (error) {
        console.log(`run ${index}: the page's timings could not be read (a test build? ${String(error).split('\n')[0]})`);
      }
    }
    return { index, firstEffectMs, onScreen, processes, ...phases(startedWallMs, page, processes) };
  } finally {
    screen.end();
    app.kill('SIGTERM');
    await exited;
    // WebKit's processes end on their own once the application is gone.
    for (let waited = 0; waited < 20000 && family.some((pid) => existsSync(`/proc/${pid}`)); waited += 100) await sleep(100);
  }
}

// The figures of the summary: what each measures, and why it may be missing.
const NO_PAGE = pageTimings ? 'the page did not report it' : 'not taken: --page-timings with a test build';
const NO_MARKS = pageTimings ? 'not measured: the page sets no start-up marks' : NO_PAGE;
const FIGURES = [
  ['webProcess', 'web process started', 'after the start (/proc start times, 10 ms steps)', 'not measured: no WebKit web process'],
  ['document', 'document started', 'after the start (performance.timeOrigin)', NO_PAGE],
  ['firstPaint', 'first paint', 'after the start (first-contentful-paint)', NO_PAGE],
  ['firstEffectMs', 'first effect', 'after the start (get_app_status on standard output)', ''],
  ['html', '  HTML parsed', 'after the document started (domInteractive)', NO_PAGE],
  ['scriptToLoaded', '  script to DOMContentLoaded', 'from the HTML parsed: fetched, parsed, evaluated', NO_PAGE],
  ['parse', '  script fetched and parsed', "from the HTML parsed to the script's first statement", NO_MARKS],
  ['evaluate', '  script evaluated', "from its first statement to the call that renders App", NO_MARKS],
  ['render', '  first React render', "from that call to App's first effect", NO_MARKS],
];
const ms = (v) => (v === null || v === undefined ? '-' : v.toFixed(0));

console.log(`startup: ${runs} runs of ${binary}${pageTimings ? ' with page timings' : ''}; load average ${load()} (1, 5, 15 min)`);
const results = [];
const shot = join(root, 'bench', 'out', 'velora-window.png');
for (let i = 1; i <= runs; i++) {
  const { dir: home, env } = sandbox('velora-bench-');
  let result;
  try {
    // --again: a start the user has made before (the caches of WebKit, GStreamer and fontconfig
    // under HOME filled by a first start that is not measured).
    if (again) await once(i, null, env);
    result = await once(i, i === runs ? shot : null, env);
  } finally {
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
  const rss = result.processes.reduce((n, p) => n + p.rssKiB, 0);
  const pss = result.processes.reduce((n, p) => n + p.pssKiB, 0);
  results.push({ ...result, rss, pss });
  const seen = result.onScreen
    ? ` (window shown ${result.onScreen.appearedMs?.toFixed(0)} ms, settled ${result.onScreen.settledMs?.toFixed(0)} ms)`
    : '';
  console.log(
    `run ${i}: web process ${ms(result.webProcess)} ms, document ${ms(result.document)} ms, ` +
      `first paint ${ms(result.firstPaint)} ms, first effect ${ms(result.firstEffectMs)} ms${seen}; ` +
      `parse ${ms(result.parse)}, evaluate ${ms(result.evaluate)}, render ${ms(result.render)} ms; ` +
      `${result.processes.length} processes, RSS ${(rss / 1024).toFixed(1)} MiB, PSS ${(pss / 1024).toFixed(1)} MiB; ` +
      `load ${load()}`,
  );
}
const last = results[results.length - 1];
console.log('\nprocesses of the last run:');
for (const p of last.processes) console.log(`  ${p.name.padEnd(18)} pid ${String(p.pid).padEnd(8)} RSS ${(p.rssKiB / 1024).toFixed(1).padStart(6)} MiB  PSS ${(p.pssKiB / 1024).toFixed(1).padStart(6)} MiB`);
const settled = results.map((r) => r.onScreen?.settledMs).filter((v) => typeof v === 'number');
const shown = results.map((r) => r.onScreen?.appearedMs).filter((v) => typeof v === 'number');
const perProcess = new Map();
for (const r of results)
  for (const p of r.processes) perProcess.set(p.name, [...(perProcess.get(p.name) ?? []), p.pssKiB]);
console.log(
  `\nmedian PSS per process: ` +
    [...perProcess].map(([name, v]) => `${name} ${(median(v) / 1024).toFixed(1)} MiB`).join(', '),
);
console.log(`\nmedians of ${runs} runs (load average at the end ${load()}):`);
for (const [key, label, what, missing] of FIGURES) {
  const values = results.map((r) => r[key]).filter((v) => typeof v === 'number');
  const figure = values.length === results.length ? `${median(values).toFixed(0).padStart(5)} ms  ${what}` : `    -     ${missing}`;
  console.log(`  ${label.padEnd(30)} ${figure}`);
}
if (settled.length === results.length && shown.length === results.length) {
  console.log(`  ${'window shown'.padEnd(30)} ${median(shown).toFixed(0).padStart(5)} ms  after the start (first change on screen)`);
  console.log(`  ${'settled on screen'.padEnd(30)} ${median(settled).toFixed(0).padStart(5)} ms  after the start (last change on screen)`);
}
const rssMiB = (median(results.map((r) => r.rss)) / 1024).toFixed(1);
const pssMiB = (median(results.map((r) => r.pss)) / 1024).toFixed(1);
console.log(`  ${'memory'.padEnd(30)} RSS ${rssMiB} MiB, PSS ${pssMiB} MiB`);

// The same in one line each, for the scripts that read these figures (throughput.mjs). Without the
// page's timings the first effect stands in for the first paint, which comes before it.
const medianOf = (key) => {
  const values = results.map((r) => r[key]);
  return values.every((v) => typeof v === 'number') ? median(values) : null;
};
const paint = medianOf('firstPaint');
console.log(
  `median of ${runs}: first paint ${(paint ?? medianOf('firstEffectMs')).toFixed(0)} ms` +
    (paint === null ? ' (the first effect: the paint itself needs --page-timings)' : '') +
    `, first effect ${medianOf('firstEffectMs').toFixed(0)} ms, ` +
    (settled.length === results.length ? `window shown ${median(shown).toFixed(0)} ms, settled on screen ${median(settled).toFixed(0)} ms, ` : '') +
    `RSS ${rssMiB} MiB, PSS ${pssMiB} MiB`,
);
if (medianOf('parse') !== null)
  console.log(
    `page marks: script fetched and parsed ${medianOf('parse').toFixed(0)} ms, evaluated ${medianOf('evaluate').toFixed(0)} ms, ` +
      `first React render ${medianOf('render').toFixed(0)} ms`,
  );
console.log(`screenshot: ${shot}`);
