// Throughput benchmark: the four goals of "faster than doing it by hand", each against its figure,
// in one run, with the load average at the time of every figure.
//
//   node bench/throughput.mjs [--runs 5] [--parts 1234] [--host build/velora-host]
//                             [--cli build/velora-cli] [--app build/velora]
//                             [--e2e-app build-e2e/velora] [--long-seconds 60]
//
// 1. Batches: eight 3 s 1280x720 clips at 2x through one process_batch of a fresh velora-host,
//    against the best way of running the same eight FFmpeg argument lists by hand (one after
//    another, or two at a time, whichever is faster in this run); and two --long-seconds
//    1920x1080 clips in one batch against their two FFmpeg runs one after another. The batch
//    reports how many encodes ran at once and why; the host's peak resident memory and the
//    highest peak of any FFmpeg it started are read from /proc while the batch runs.
// 2. One 10 s 1280x720 clip at 2x through a fresh velora-cli, against the FFmpeg argument list it
//    logged, run alone.
// 3. First paint of the window (bench/startup.mjs, its medians) and PSS, with the page's own
//    marks: the web process's launch, the script's parse and React's first render.
// 4. The page during a long 1920x1080 run and Process to the first percentage painted
//    (bench/run.mjs).
//
// Medians of --runs; a ratio is the median of the per-run ratios, both sides timed in the same
// run. Parts 3 and 4 need the window builds (make build-release, make build-e2e); parts 1 and 2
// need velora-host and velora-cli with their sidecars.
import { spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, rmSync } from 'node:fs';
import { loadavg } from 'node:os';
import { dirname, join, resolve } from 'node:path';

import { median, option, requireBuilt, root, sandbox as makeSandbox } from './common.mjs';

const runs = Number(option('--runs', '5'));
const parts = option('--parts', '1234');
const hostPath = resolve(option('--host', join(root, 'build', 'velora-host')));
const cliPath = resolve(option('--cli', join(root, 'build', 'velora-cli')));
const appPath = resolve(option('--app', join(root, 'build', 'velora')));
const e2eAppPath = resolve(option('--e2e-app', join(root, 'build-e2e', 'velora')));
const longSeconds = Number(option('--long-seconds', '60'));
const ffmpegPath = join(dirname(hostPath), 'ffmpeg');

const load = () => loadavg().map((v) => v.toFixed(2)).join(' ');
const now = () => Number(process.hrtime.bigint()) / 1e6;
const secs = (ms) => `${(ms / 1000).toFixed(2)} s`;
const mib = (kib) => `${(kib / 1024).toFixed(1)} MiB`;
const goals = [];
const report = (goal, target, figure, met, detail = '') => {
  goals.push({ goal, target, figure, met, load: load(), detail });
  console.log(`  -> ${goal}: ${figure} (goal ${target}) ${met ? 'met' : 'NOT met'}; load average ${load()}`);
};

const { dir: sandbox, env } = makeSandbox('velora-throughput-');
const logFile = join(env.XDG_STATE_HOME, 'com.velora.desktop', 'logs', 'velora.log');
const media = join(sandbox, 'media');
mkdirSync(media);

function run(program, argv) {
  const result = spawnSync(program, argv, { env, stdio: ['ignore', 'ignore', 'pipe'] });
  if (result.status !== 0) throw new Error(`${program} ${argv.join(' ')} failed: ${result.stderr}`);
}

function makeClip(name, seconds, size) {
  const path = join(media, name);
  run('ffmpeg', ['-v', 'error', '-y', '-f', 'lavfi', '-i', `testsrc2=size=${size}:rate=30:duration=${seconds}`,
    '-f', 'lavfi', '-i', `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
    '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p', '-c:a', 'aac', path]);
  return path;
}

function clearFolder(folder) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
}

const logSize = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8').length : 0);
// The argument lists Velora logged for FFmpeg since `offset` in the log file.
function loggedArgLists(offset) {
  const text = existsSync(logFile) ? readFileSync(logFile, 'utf8').slice(offset) : '';
  return [...text.matchAll(/\[velora_lib::media::ffmpeg\] ffmpeg (.*)$/gm)].map((m) => m[1].split(' '));
}

// Runs the argument lists directly, `width` at a time, writing into `folder`; the wall time.
async function byHand(lists, folder, width) {
  const started = now();
  let next = 0;
  const worker = async () => {
    while (next < lists.length) {
      const n = next++;
      const list = [...lists[n]];
      list[list.length - 1] = join(folder, `hand-${n}.mp4`);
      await new Promise((done, fail) => {
        const child = spawn(ffmpegPath, list, { env, stdio: ['ignore', 'ignore', 'ignore'] });
        child.on('exit', (code) => (code === 0 ? done() : fail(new Error(`ffmpeg exited ${code}`))));
      });
    }
  };
  await Promise.all(Array.from({ length: width }, worker));
  return now() - started;
}

// A kibibyte figure of /proc/<pid>/status ("VmHWM", "VmRSS"); 0 when gone.
function statusKiB(pid, key) {
  try {
    const m = new RegExp(`^${key}:\\s+(\\d+) kB`, 'm').exec(readFileSync(`/proc/${pid}/status`, 'utf8'));
    return m ? Number(m[1]) : 0;
  } catch {
    return 0;
  }
}

// The children of `pid` named `comm`.
function childrenNamed(pid, comm) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const close = stat.lastIndexOf(')');
      const name = stat.slice(stat.indexOf('(') + 1, close);
      const ppid = Number(stat.slice(close + 2).split(' ')[1]);
      if (ppid === pid && name === comm) out.push(Number(entry));
    } catch {
      // gone meanwhile
    }
  }
  return out;
}

// One process_batch through a fresh velora-host: its wall time (request to answer), its answer,
// the host's peak resident memory and the highest peak of the FFmpeg processes it started.
async function hostBatch(inputs, out) {
  const host = spawn(hostPath, [], { env, stdio: ['pipe', 'pipe', 'ignore'] });
  let pending = '';
  const answer = new Promise((done) => {
    host.stdout.on('data', (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf('\n')) >= 0) {
        const line = JSON.parse(pending.slice(0, end));
        pending = pending.slice(end + 1);
        if (line.id === 1) done(line);
      }
    });
  });
  const exited = new Promise((done) => host.on('exit', done));
  let ffmpegPeak = 0;
  const sampler = setInterval(() => {
    for (const pid of childrenNamed(host.pid, 'ffmpeg')) ffmpegPeak = Math.max(ffmpegPeak, statusKiB(pid, 'VmHWM'));
  }, 50);
  const started = now();
  const jobs = inputs.map((inputPath) => ({ inputPath, speed: 2, preservePitch: true, outputDir: out }));
  host.stdin.write(JSON.stringify({ id: 1, cmd: 'process_batch', args: { request: { jobs } } }) + '\n');
  const got = await answer;
  const wall = now() - started;
  clearInterval(sampler);
  const hostPeak = statusKiB(host.pid, 'VmHWM');
  host.stdin.end();
  await exited;
  if (!got.ok || !got.ok.items.every((item) => item.ok)) throw new Error(JSON.stringify(got));
  return { wall, answer: got.ok, hostPeak, ffmpegPeak };
}

async function batches() {
  console.log(`\n1. Batches (load average ${load()})`);
  const shorts = Array.from({ length: 8 }, (_, n) => makeClip(`short-${n}.mp4`, 3, '1280x720'));
  const out = join(sandbox, 'batch');
  const ratios = [];
  const rows = [];
  for (let i = 0; i < runs; i++) {
    clearFolder(out);
    const offset = logSize();
    const batch = await hostBatch(shorts, out);
    const lists = loggedArgLists(offset).slice(0, shorts.length);
    clearFolder(out);
    const one = await byHand(lists, out, 1);
    clearFolder(out);
    const two = await byHand(lists, out, 2);
    const best = Math.min(one, two);
    ratios.push(batch.wall / best);
    rows.push({ ...batch, one, two });
    console.log(`   run ${i}: batch ${secs(batch.wall)} (${batch.answer.concurrency} at once), by hand one at a time ${secs(one)}, ` +
      `two at a time ${secs(two)}; ratio to the best ${(batch.wall / best).toFixed(3)}; load ${load()}`);
  }
  const pick = (key) => median(rows.map((r) => r[key]));
  console.log(`   medians: batch ${secs(pick('wall'))}, one at a time ${secs(pick('one'))}, two at a time ${secs(pick('two'))}; ` +
    `host peak ${mib(pick('hostPeak'))}, FFmpeg peak ${mib(pick('ffmpegPeak'))}`);
  console.log(`   reason of the last batch: ${rows.at(-1).answer.hardware?.reason}`);
  report('1a batch of 8 short clips / best hand-run', '<= 1.00x', `${median(ratios).toFixed(3)}x`, median(ratios) <= 1.0,
    `batch ${secs(pick('wall'))}, hand ${secs(Math.min(pick('one'), pick('two')))}`);

  const longs = [0, 1].map((n) => makeClip(`long-${n}.mp4`, longSeconds, '1920x1080'));
  const longRatios = [];
  const longRows = [];
  for (let i = 0; i < runs; i++) {
    clearFolder(out);
    const offset = logSize();
    const batch = await hostBatch(longs, out);
    const lists = loggedArgLists(offset).slice(0, longs.length);
    clearFolder(out);
    const one = await byHand(lists, out, 1);
    longRatios.push(batch.wall / one);
    longRows.push({ ...batch, one });
    console.log(`   long run ${i}: batch ${secs(batch.wall)} (${batch.answer.concurrency} at once), one after another ${secs(one)}; ` +
      `ratio ${(batch.wall / one).toFixed(3)}; host peak ${mib(batch.hostPeak)}, FFmpeg peak ${mib(batch.ffmpegPeak)}; load ${load()}`);
  }
  const longRatio = median(longRatios);
  console.log(`   reason of the last long batch: ${longRows.at(-1).answer.hardware?.reason}`);
  report(`1b batch of two ${longSeconds} s 1080p clips / one after another`, '<= 1.03x', `${longRatio.toFixed(3)}x`, longRatio <= 1.03,
    `host peak ${mib(median(longRows.map((r) => r.hostPeak)))}, FFmpeg peak ${mib(median(longRows.map((r) => r.ffmpegPeak)))}`);
}

async function oneClip() {
  console.log(`\n2. One clip through a fresh velora-cli (load average ${load()})`);
  requireBuilt(cliPath, 'ninja -C build velora-cli');
  const clip = makeClip('single.mp4', 10, '1280x720');
  const out = join(sandbox, 'single');
  const ratios = [];
  const cliTimes = [];
  const aloneTimes = [];
  for (let i = 0; i < runs; i++) {
    clearFolder(out);
    const offset = logSize();
    const started = now();
    const cli = spawnSync(cliPath, ['--speed', '2', '--output-dir', out, '--quiet', clip], { env, stdio: ['ignore', 'ignore', 'pipe'] });
    const cliTime = now() - started;
    if (cli.status !== 0) throw new Error(`velora-cli failed: ${cli.stderr}`);
    const [argv] = loggedArgLists(offset);
    clearFolder(out);
    const alone = await byHand([argv], out, 1);
    ratios.push(cliTime / alone);
    cliTimes.push(cliTime);
    aloneTimes.push(alone);
    console.log(`   run ${i}: velora-cli ${secs(cliTime)}, FFmpeg alone ${secs(alone)}, ratio ${(cliTime / alone).toFixed(3)}; load ${load()}`);
  }
  report('2 one clip, fresh velora-cli / FFmpeg alone', '<= 1.05x', `${median(ratios).toFixed(3)}x`, median(ratios) <= 1.05,
    `velora-cli ${secs(median(cliTimes))}, FFmpeg ${secs(median(aloneTimes))}`);
}

// Runs another benchmark script and answers its standard output (shown as it comes).
function script(name, argv) {
  const child = spawnSync(process.execPath, [join(root, 'bench', name), ...argv], { encoding: 'utf8', stdio: ['ignore', 'pipe', 'inherit'] });
  process.stdout.write(child.stdout.split('\n').map((l) => (l ? `   ${l}` : l)).join('\n'));
  if (child.status !== 0) throw new Error(`${name} failed (${child.status})`);
  return child.stdout;
}

function firstPaint() {
  console.log(`\n3. First paint (load average ${load()})`);
  requireBuilt(appPath, 'make build-release');
  const text = script('startup.mjs', ['--runs', String(runs), '--binary', appPath]);
  const m = /median of \d+: first paint (\d+) ms.*PSS ([\d.]+) MiB/.exec(text);
  if (!m) throw new Error('startup.mjs printed no medians');
  const marks = /page marks: (.*)$/m.exec(text);
  report('3 first paint', '<= 800 ms', `${m[1]} ms`, Number(m[1]) <= 800, `PSS ${m[2]} MiB${marks ? `; ${marks[1]}` : ''}`);
  report('3 PSS of the window', '<= 250 MB', `${(Number(m[2]) * 1.048576).toFixed(0)} MB`, Number(m[2]) * 1.048576 <= 250);
}

function pageDuringRun() {
  console.log(`\n4. The page during a run (load average ${load()})`);
  requireBuilt(e2eAppPath, 'make build-e2e');
  const text = script('run.mjs', ['--runs', String(runs), '--seconds', String(longSeconds), '--binary', e2eAppPath]);
  const first = /\(a\) Process to first percentage painted[^:]*: median (\d+) ms/.exec(text);
  const cpu = /WebKit web process: ([\d.]+) %/.exec(text);
  if (!first || !cpu) throw new Error('run.mjs printed no figures');
  report('4 Process -> first percentage painted', '< 500 ms', `${first[1]} ms`, Number(first[1]) < 500);
  report(`4 web process CPU during a ${longSeconds} s 1080p run`, '< 3 % of a core', `${cpu[1]} %`, Number(cpu[1]) < 3);
}

try {
  if (parts.includes('1') || parts.includes('2')) {
    requireBuilt(hostPath, 'cmake -S . -B build -G Ninja && ninja -C build');
    requireBuilt(ffmpegPath, 'the build stages the sidecars beside velora-host');
  }
  console.log(`throughput: ${runs} runs, load average at the start ${load()} (1, 5, 15 min)`);
  if (parts.includes('1')) await batches();
  if (parts.includes('2')) await oneClip();
  if (parts.includes('3')) firstPaint();
  if (parts.includes('4')) pageDuringRun();
} finally {
  rmSync(sandbox, { recursive: true, force: true });
}

console.log('\ngoal                                                   figure      goal         met   load average (1, 5, 15 min)');
for (const g of goals) {
  console.log(`${g.goal.padEnd(54)} ${g.figure.padEnd(11)} ${g.target.padEnd(12)} ${(g.met ? 'yes' : 'no').padEnd(5)} ${g.load}${g.detail ? `\n${''.padEnd(55)}${g.detail}` : ''}`);
}
