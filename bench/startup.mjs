#!/usr/bin/env node
// Start-up benchmark of the window application, run by hand under Xvfb:
//   node bench/startup.mjs [--runs N] [--binary build/velora] [--again]
// For every run: a fresh HOME (with --again, one the application has started in once before), the
// application started, the time until the page's first paint,
// then the resident memory of the application's processes (velora and the WebKit processes it
// starts), then the application is stopped. Writes a screenshot of the last run's window to
// bench/out/velora-window.png.
//
// First paint: the page calls get_app_status from its first effect, which React runs after the
// first committed frame has been painted; the moment its log line appears on the application's
// standard output marks the first paint.
//
// On screen: a small X client samples a grid of points on the screen from before the start until
// the memory is read; the last moment one of them changed before then is when the window reached
// the look it settles on (the screenshot's look); the first change is when the window appeared.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { ensureDisplay, median, option, requireBuilt, root, sandbox, sleep } from './common.mjs';

const runs = Number(option('--runs', '5'));
const again = process.argv.includes('--again');
const binary = resolve(option('--binary', join(root, 'build', 'velora')));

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
  return { pid, name, rssKiB: rss, pssKiB: pss };
}

async function once(index, screenshot, env) {
  const screen = await watchScreen();
  const started = process.hrtime.bigint();
  const app = spawn(binary, [], { env, stdio: ['ignore', 'pipe', 'pipe'] });
  const exited = new Promise((r) => app.once('exit', r));
  let firstPaintMs = null;
  let buffer = '';
  const painted = new Promise((resolvePaint, reject) => {
    const timer = setTimeout(() => reject(new Error('no first paint within 30 s')), 30_000);
    app.stdout.on('data', (chunk) => {
      buffer += chunk;
      if (firstPaintMs === null && buffer.includes('get_app_status called')) {
        firstPaintMs = Number(process.hrtime.bigint() - started) / 1e6;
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
    return { index, firstPaintMs, onScreen, processes };
  } finally {
    screen.end();
    app.kill('SIGTERM');
    await exited;
    // WebKit's processes end on their own once the application is gone.
    for (let waited = 0; waited < 20000 && family.some((pid) => existsSync(`/proc/${pid}`)); waited += 100) await sleep(100);
  }
}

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
    `run ${i}: first paint ${result.firstPaintMs.toFixed(0)} ms${seen}, ${result.processes.length} processes, ` +
      `RSS ${(rss / 1024).toFixed(1)} MiB, PSS ${(pss / 1024).toFixed(1)} MiB`,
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
console.log(
  `median of ${runs}: first paint ${median(results.map((r) => r.firstPaintMs)).toFixed(0)} ms, ` +
    (settled.length === results.length
      ? `window shown ${median(shown).toFixed(0)} ms, settled on screen ${median(settled).toFixed(0)} ms, `
      : '') +
    `RSS ${(median(results.map((r) => r.rss)) / 1024).toFixed(1)} MiB, PSS ${(median(results.map((r) => r.pss)) / 1024).toFixed(1)} MiB`,
);
console.log(`screenshot: ${shot}`);
