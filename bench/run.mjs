#!/usr/bin/env node
// Run benchmark of the page, by hand under Xvfb:
//   node bench/run.mjs [--runs 5] [--seconds 60] [--binary build-e2e/velora]
// (a) Process to first percentage: a 1280x720 clip is queued; the page script presses Process and a
//     MutationObserver waits for the row's badge to read a percentage; the time is taken at the
//     next animation frame (the frame that paints it). Also the first percentage from FFmpeg's own
//     progress (above 0 %). Each run is cancelled once it has shown progress. Medians of --runs.
// (b) Web process CPU: a 1920x1080 clip at 0.5x runs for --seconds; the CPU time of WebKit's web process
//     (utime + stime from /proc/PID/stat) over that window, as a share of one core. The shell
//     process (velora) and FFmpeg are shown beside it. The run is cancelled at the end.
import { execFileSync, spawn } from 'node:child_process';
import { readdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import { ensureDisplay, freePort, median, openWindow, option, requireBuilt, root, sandbox, sleep } from './common.mjs';

const runs = Number(option('--runs', '5'));
const seconds = Number(option('--seconds', '60'));
const binary = resolve(option('--binary', join(root, 'build-e2e', 'velora')));

ensureDisplay(import.meta.url);
requireBuilt(binary, 'make test-e2e builds it');
const ticksPerSecond = Number(execFileSync('getconf', ['CLK_TCK']).toString());

// Every process under `root`, with its command name and CPU ticks so far.
function processes(rootPid) {
  const table = new Map();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const fields = stat.slice(close + 2).split(' ');
      table.set(Number(entry), { pid: Number(entry), ppid: Number(fields[1]), comm: stat.slice(stat.indexOf('(') + 1, close), ticks: Number(fields[11]) + Number(fields[12]) });
    } catch {
      // gone meanwhile
    }
  }
  const out = [];
  const todo = [rootPid];
  while (todo.length) {
    const pid = todo.pop();
    for (const p of table.values()) if (p.ppid === pid) (out.push(p), todo.push(p.pid));
  }
  return out;
}

function makeClip(path, size, duration) {
  execFileSync('ffmpeg', [
    '-v', 'error', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=25:duration=${duration}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${duration}`,
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-preset', 'ultrafast', '-c:a', 'aac', '-shortest', path,
  ]);
}

const { dir: home, env } = sandbox('velora-bench-run-');
const small = join(home, 'clip-720p.mp4');
const large = join(home, 'clip-1080p.mp4');
makeClip(small, '1280x720', 20);
makeClip(large, '1920x1080', seconds * 2);

const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
let browser;

async function drop(path) {
  const source = spawn(join(dirname(binary), 'velora-drag-source'), ['1420', '100', path], { stdio: ['ignore', 'pipe', 'inherit'] });
  await new Promise((r) => source.stdout.on('data', (c) => c.toString().includes('ready') && r()));
  await sleep(300);
  const xdotool = (...a) => execFileSync('xdotool', a);
  xdotool('mousemove', '1480', '140');
  xdotool('mousedown', '1');
  xdotool('mousemove', '1460', '150');
  xdotool('mousemove', '1300', '250');
  await sleep(200);
  xdotool('mousemove', '700', '400');
  await sleep(300);
  xdotool('mousemove', '710', '410');
  await sleep(300);
  xdotool('mouseup', '1');
  await browser.waitUntil(() => browser.execute(() => document.querySelectorAll('[data-testid="row-status"]').length === 1 && document.querySelector('[data-testid="row-status"]').textContent === 'Ready'), { timeout: 60_000 });
  source.kill();
}

const buttonNamed = (name) => browser.$(`button=${name}`);
async function cancelAndWait() {
  await (await buttonNamed('Cancel')).click();
  await browser.waitUntil(async () => (await buttonNamed('Process').isExisting()) || !(await browser.$('[data-testid="output-bar"]').isExisting()), { timeout: 60_000 });
}
async function clearQueue() {
  if (await buttonNamed('Clear all').isExisting()) await (await buttonNamed('Clear all')).click();
}

try {
  browser = await openWindow(port, binary);

  // (a)
  const firstShown = [];
  const firstFromFfmpeg = [];
  for (let run = 0; run < runs; run++) {
    await clearQueue();
    await drop(small);
    await browser.execute(() => {
      const watch = { firstPercent: null, firstProgress: null };
      window.__run = watch;
      const badge = () => document.querySelector('[data-testid="row-status"]')?.textContent ?? '';
      const observer = new MutationObserver(() => {
        const text = badge();
        if (!/^\d+%$/.test(text)) return;
        if (watch.firstPercent === null) {
          watch.firstPercent = -1;
          requestAnimationFrame(() => (watch.firstPercent = performance.now() - watch.pressed));
        }
        if (watch.firstProgress === null && Number.parseInt(text) > 0) {
          watch.firstProgress = -1;
          requestAnimationFrame(() => (watch.firstProgress = performance.now() - watch.pressed));
          observer.disconnect();
        }
      });
      observer.observe(document.querySelector('[data-testid="queue-card"]'), { subtree: true, childList: true, characterData: true });
      const process = [...document.querySelectorAll('button')].find((b) => b.textContent === 'Process');
      watch.pressed = performance.now();
      process.click();
    });
    await browser.waitUntil(() => browser.execute(() => window.__run.firstProgress > 0), { timeout: 120_000, interval: 50 });
    const times = await browser.execute(() => window.__run);
    firstShown.push(times.firstPercent);
    firstFromFfmpeg.push(times.firstProgress);
    await cancelAndWait();
  }
  console.log(`(a) Process to first percentage painted (the "starting" event, 0%): median ${median(firstShown).toFixed(0)} ms  [${firstShown.map((t) => t.toFixed(0)).join(', ')}]`);
  console.log(`    Process to first FFmpeg percentage painted (above 0%):            median ${median(firstFromFfmpeg).toFixed(0)} ms  [${firstFromFfmpeg.map((t) => t.toFixed(0)).join(', ')}]`);

  // (b) The idle page first, for comparison: the same queue, no run.
  await clearQueue();
  await drop(large);
  const idleSeconds = Math.min(20, seconds);
  await sleep(5000); // the row's thumbnail loads its metadata first
  const idleBefore = processes(driver.pid);
  const idleStarted = Date.now();
  await sleep(idleSeconds * 1000);
  const idleWall = (Date.now() - idleStarted) / 1000;
  const idleAfter = processes(driver.pid);
  await (await buttonNamed('0.5x')).click();
  await (await buttonNamed('Process')).click();
  await browser.waitUntil(() => browser.execute(() => /^\d+%$/.test(document.querySelector('[data-testid="row-status"]')?.textContent ?? '') && Number.parseInt(document.querySelector('[data-testid="row-status"]').textContent) > 0), { timeout: 120_000, interval: 100 });
  const before = processes(driver.pid);
  const started = Date.now();
  await sleep(seconds * 1000);
  const wall = (Date.now() - started) / 1000;
  const after = processes(driver.pid);
  const percentShown = await browser.execute(() => document.querySelector('[data-testid="row-status"]')?.textContent);
  const stillRunning = await buttonNamed('Processing').isExisting();
  const ffmpegRuns = Number((readFileSync(join(home, 'state', 'com.velora.desktop', 'logs', 'velora.log'), 'utf8').match(/ffmpeg /g) ?? []).length);
  const share = (comm, from = before, to = after, span = wall) => {
    let ticks = 0;
    for (const p of to) {
      if (!p.comm.startsWith(comm)) continue;
      const earlier = from.find((b) => b.pid === p.pid);
      ticks += p.ticks - (earlier ? earlier.ticks : 0);
    }
    return (100 * ticks) / ticksPerSecond / span;
  };
  console.log(`(b) ${wall.toFixed(1)} s of a 1920x1080 run (badge at ${percentShown}${stillRunning ? ', still running' : ', run ended early'}; ${ffmpegRuns} FFmpeg run(s) logged):`);
  console.log(`    WebKit web process: ${share('WebKitWebProces').toFixed(2)} % of one core on average (idle page, ${idleSeconds} s before the run: ${share('WebKitWebProces', idleBefore, idleAfter, idleWall).toFixed(2)} %)`);
  console.log(`    shell (velora):     ${share('velora').toFixed(2)} %`);
  console.log(`    FFmpeg:             ${share('ffmpeg').toFixed(1)} %`);
  if (stillRunning) await cancelAndWait();
} finally {
  try {
    await browser?.deleteSession();
  } catch {
    // gone already
  }
  driver.kill('SIGTERM');
  await sleep(1000);
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}
