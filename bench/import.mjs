#!/usr/bin/env node
// Import benchmark of the page, run by hand under Xvfb:
//   node bench/import.mjs [--files 50] [--ext mp4|mkv] [--binary build-e2e/velora]
// Drags N small clips from another window onto the test build (VELORA_AUTOMATION) and, while the
// rows arrive, watches the page thread: a requestAnimationFrame loop records the longest gap
// between two frames, and a zero-delay timer chain records how late its timers fire (a task that
// holds the page thread delays them by its length), both also over an idle page for comparison,
// together with the CPU time of the web process. Also samples how many FFprobe processes run at
// once. Prints the totals.
import { execFileSync, spawn } from 'node:child_process';
import { copyFileSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';

import { ensureDisplay, freePort, openWindow, option, requireBuilt, root, sandbox, sleep } from './common.mjs';

const count = Number(option('--files', '50'));
// mp4 rows get a live <video> thumbnail; mkv rows a lettered tile.
const ext = option('--ext', 'mp4');
const binary = resolve(option('--binary', join(root, 'build-e2e', 'velora')));

ensureDisplay(import.meta.url);
requireBuilt(binary, 'make test-e2e builds it');

// FFprobe processes below `root` (the driver, which started the application).
function ffprobeCount(root) {
  const parents = new Map();
  const probes = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
      if (readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('ffprobe')) probes.push(Number(entry));
    } catch {
      // gone
    }
  }
  return probes.filter((pid) => {
    for (let p = parents.get(pid); p; p = parents.get(p)) if (p === root) return true;
    return false;
  }).length;
}

const { dir: home, env } = sandbox('velora-bench-import-');
const clip = join(home, `clip-00.${ext}`);
execFileSync('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=320x240:rate=25:duration=2', '-pix_fmt', 'yuv420p', '-c:v', 'libx264', clip]);
const files = [clip];
for (let i = 1; i < count; i++) {
  const copy = join(home, `clip-${String(i).padStart(2, '0')}.${ext}`);
  copyFileSync(clip, copy);
  files.push(copy);
}

const port = await freePort();
const driver = spawn('WebKitWebDriver', [`--port=${port}`], { env, stdio: 'ignore' });
let browser;
try {
  browser = await openWindow(port, binary);
  // Watches the page thread: the gaps between animation frames, and the lag of a zero-delay
  // timer chain (a task that holds the thread delays the next timer by as long as it runs).
  const startWatch = () =>
    browser.execute(() => {
      const watch = { maxGap: 0, gapsOver100: 0, frames: 0, maxLag: 0, lagsOver50: 0, lagsOver100: 0, ticks: 0, stop: false };
      window.__watch = watch;
      let last = performance.now();
      const frame = (now) => {
        const gap = now - last;
        last = now;
        watch.frames += 1;
        watch.maxGap = Math.max(watch.maxGap, gap);
        if (gap > 100) watch.gapsOver100 += 1;
        if (!watch.stop) requestAnimationFrame(frame);
      };
      requestAnimationFrame(frame);
      let expected = performance.now();
      const tick = () => {
        const lag = performance.now() - expected;
        watch.ticks += 1;
        watch.maxLag = Math.max(watch.maxLag, lag);
        if (lag > 50) watch.lagsOver50 += 1;
        if (lag > 100) watch.lagsOver100 += 1;
        expected = performance.now() + 4;
        if (!watch.stop) setTimeout(tick, 4);
      };
      setTimeout(tick, 4);
      watch.longTaskSupported = (PerformanceObserver.supportedEntryTypes ?? []).includes('longtask');
    });
  const stopWatch = () =>
    browser.execute(() => {
      window.__watch.stop = true;
      return window.__watch;
    });
  const webProcessCpu = () => {
    let ticks = 0;
    for (const entry of readdirSync('/proc')) {
      if (!/^\d+$/.test(entry)) continue;
      try {
        if (!readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
        const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
        const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
        ticks += Number(fields[11]) + Number(fields[12]);
      } catch {
        // gone
      }
    }
    return ticks / 100; // seconds at the usual 100 ticks per second
  };
  const report = (label, w, seconds) =>
    console.log(
      `${label}: frames ${w.frames} (longest gap ${w.maxGap.toFixed(0)} ms, ${w.gapsOver100} gaps > 100 ms); ` +
        `timer lag: longest ${w.maxLag.toFixed(0)} ms, ${w.lagsOver50} > 50 ms, ${w.lagsOver100} > 100 ms over ${w.ticks} ticks` +
        (seconds === undefined ? '' : `; web process CPU ${seconds.toFixed(1)} s`),
    );

  // The same watch over an idle page first, for comparison.
  const idleMs = 10_000;
  const idleCpu = webProcessCpu();
  await startWatch();
  await sleep(idleMs);
  const idle = await stopWatch();
  const idleCpuSeconds = webProcessCpu() - idleCpu;
  await startWatch();

  // The drag: a source window offering all files, dropped on the page.
  const source = spawn(join(dirname(binary), 'velora-drag-source'), ['1420', '100', ...files], { stdio: ['ignore', 'pipe', 'inherit'] });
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
  const started = Date.now();
  const cpuBefore = webProcessCpu();
  xdotool('mouseup', '1');
  let mostProbes = 0;
  for (;;) {
    mostProbes = Math.max(mostProbes, ffprobeCount(driver.pid));
    const rows = await browser.execute(() => document.querySelectorAll('[data-testid="queue-row"]').length);
    if (rows >= count) break;
    if (Date.now() - started > 300_000) throw new Error(`only ${rows} rows after 300 s`);
    await sleep(20);
  }
  const elapsed = Date.now() - started;
  const cpuSeconds = webProcessCpu() - cpuBefore;
  const busy = await stopWatch();
  const statuses = await browser.execute(() => [...document.querySelectorAll('[data-testid="row-status"]')].map((s) => s.textContent));
  source.kill();
  console.log(`files: ${count}, rows: ${statuses.length} (${statuses.filter((s) => s === 'Ready').length} Ready), import took ${elapsed} ms`);
  console.log(`FFprobe processes at once (sampled every ~20 ms): at most ${mostProbes}`);
  report(`idle page, ${idleMs / 1000} s`, idle, idleCpuSeconds);
  report('during the import', busy, cpuSeconds);
  console.log(`long tasks: ${busy.longTaskSupported ? 'reported by the web view' : 'not reported by this web view; the timer lag stands for them'}`);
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
