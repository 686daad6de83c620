#!/usr/bin/env node
// Start-up benchmark of the window application, run by hand under Xvfb:
//   node bench/startup.mjs [--runs N] [--binary build/velora]
// For every run: a fresh HOME, the application started, the time until the page's first paint,
// then the resident memory of the application's processes (velora and the WebKit processes it
// starts), then the application is stopped. Writes a screenshot of the last run's window to
// bench/out/velora-window.png.
//
// First paint: the page calls get_app_status from its first effect, which React runs after the
// first committed frame has been painted; the moment its log line appears on the application's
// standard output marks the first paint.
import { execFileSync, spawn } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { ensureDisplay, median, option, requireBuilt, root, sandbox, sleep } from './common.mjs';

const runs = Number(option('--runs', '5'));
const binary = resolve(option('--binary', join(root, 'build', 'velora')));

ensureDisplay(import.meta.url);
requireBuilt(binary, 'make build-release');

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

async function once(index, screenshot) {
  const { dir: home, env } = sandbox('velora-bench-');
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
    return { index, firstPaintMs, processes };
  } finally {
    app.kill('SIGTERM');
    await exited;
    // WebKit's processes end on their own once the application is gone.
    for (let waited = 0; waited < 20000 && family.some((pid) => existsSync(`/proc/${pid}`)); waited += 100) await sleep(100);
    rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
  }
}

const results = [];
const shot = join(root, 'bench', 'out', 'velora-window.png');
for (let i = 1; i <= runs; i++) {
  const result = await once(i, i === runs ? shot : null);
  const rss = result.processes.reduce((n, p) => n + p.rssKiB, 0);
  const pss = result.processes.reduce((n, p) => n + p.pssKiB, 0);
  results.push({ ...result, rss, pss });
  console.log(
    `run ${i}: first paint ${result.firstPaintMs.toFixed(0)} ms, ${result.processes.length} processes, ` +
      `RSS ${(rss / 1024).toFixed(1)} MiB, PSS ${(pss / 1024).toFixed(1)} MiB`,
  );
}
const last = results[results.length - 1];
console.log('\nprocesses of the last run:');
for (const p of last.processes) console.log(`  ${p.name.padEnd(18)} pid ${String(p.pid).padEnd(8)} RSS ${(p.rssKiB / 1024).toFixed(1).padStart(6)} MiB  PSS ${(p.pssKiB / 1024).toFixed(1).padStart(6)} MiB`);
console.log(
  `\nmedian of ${runs}: first paint ${median(results.map((r) => r.firstPaintMs)).toFixed(0)} ms, ` +
    `RSS ${(median(results.map((r) => r.rss)) / 1024).toFixed(1)} MiB, PSS ${(median(results.map((r) => r.pss)) / 1024).toFixed(1)} MiB`,
);
console.log(`screenshot: ${shot}`);
