// Re-timing benchmark: what Velora's engine costs on top of FFmpeg itself.
//
//   node bench/process.mjs [--runs N] [--host PATH]
//
// (a) one job through velora-host against the same FFmpeg argument list run directly
//     (10 s 1280x720 clip with audio, 2x, pitch kept);
// (b) cancel latency: from sending cancel_processing to the FFmpeg child gone and its partial
//     file removed (the 10 s clip at 0.5x, cancelled once FFmpeg reports progress);
// (c) a batch of 8 short clips against the same eight FFmpeg runs one after another, and two at
//     a time;
// (d) where the time goes: one job and one batch of 8 once more, with every child process the
//     host starts timed by strace (start, duration, Velora's own time between them, and the gap
//     from FFmpeg's exit to the answer).
//
// --parts abcd chooses the sections (all by default).
//
// Everything happens in a fresh temporary folder, which HOME and the XDG folders point into.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { dirname, join, resolve } from "node:path";

import { median, option, root, sandbox as makeSandbox } from "./common.mjs";

const runs = Number(option("--runs", "5"));
const parts = option("--parts", "abcd");
const hostPath = resolve(option("--host", join(root, "build", "velora-host")));
const ffmpegPath = join(dirname(hostPath), "ffmpeg");
for (const file of [hostPath, ffmpegPath]) {
  if (!existsSync(file)) {
    console.error(`missing ${file}: build first (cmake -S . -B build -G Ninja && ninja -C build)`);
    process.exit(1);
  }
}

const { dir: sandbox, env } = makeSandbox("velora-bench-");
const logFile = join(env.XDG_STATE_HOME, "com.velora.desktop", "logs", "velora.log");
const media = join(sandbox, "media");
mkdirSync(media);

const now = () => Number(process.hrtime.bigint()) / 1e6; // milliseconds
// Wall-clock milliseconds since the epoch with sub-millisecond resolution, comparable with
// strace's -ttt time stamps.
const wallNow = () => performance.timeOrigin + performance.now();
const fmt = (ms) => `${(ms / 1000).toFixed(3)} s`;

function run(program, argv) {
  const result = spawnSync(program, argv, { env, stdio: ["ignore", "ignore", "pipe"] });
  if (result.status !== 0) throw new Error(`${program} failed: ${result.stderr}`);
}

function makeClip(name, seconds, size) {
  const path = join(media, name);
  run("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", `testsrc2=size=${size}:rate=30:duration=${seconds}`,
    "-f", "lavfi", "-i", `sine=frequency=440:sample_rate=48000:duration=${seconds}`,
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path]);
  return path;
}

// A live velora-host: send requests, wait for lines.
class Host {
  constructor(wrapper = []) {
    this.lines = [];
    this.waiters = [];
    const argv = [...wrapper, hostPath];
    this.spawnedAt = wallNow();
    this.child = spawn(argv[0], argv.slice(1), { env, stdio: ["pipe", "pipe", "ignore"] });
    let pending = "";
    this.child.stdout.on("data", (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = JSON.parse(pending.slice(0, end));
        line.receivedAt = wallNow();
        pending = pending.slice(end + 1);
        this.lines.push(line);
        this.waiters = this.waiters.filter((w) => !(w.test(line) && (w.done(line), true)));
      }
    });
    this.exited = new Promise((done) => this.child.on("exit", done));
  }
  send(id, cmd, args = {}) {
    this.child.stdin.write(JSON.stringify({ id, cmd, args }) + "\n");
  }
  waitFor(test) {
    const seen = this.lines.find(test);
    if (seen) return Promise.resolve(seen);
    return new Promise((done) => this.waiters.push({ test, done }));
  }
  answer(id) {
    return this.waitFor((line) => line.id === id);
  }
  async close() {
    this.child.stdin.end();
    await this.exited;
  }
}

// The argument lists Velora logged for FFmpeg since `offset` in the log file.
function loggedArgLists(offset) {
  const text = existsSync(logFile) ? readFileSync(logFile, "utf8").slice(offset) : "";
  return [...text.matchAll(/\[velora_lib::media::ffmpeg\] ffmpeg (.*)$/gm)].map((m) => m[1].split(" "));
}
const logSize = () => (existsSync(logFile) ? readFileSync(logFile, "utf8").length : 0);

function clearFolder(folder) {
  rmSync(folder, { recursive: true, force: true });
  mkdirSync(folder, { recursive: true });
}

function ffmpegDirect(argv, output) {
  const list = [...argv];
  list[list.length - 1] = output;
  const started = now();
  run(ffmpegPath, list);
  return now() - started;
}

// The argument lists run directly, two at a time; the wall time of the whole set.
async function ffmpegTwoAtATime(lists, folder) {
  const started = now();
  let next = 0;
  const worker = async () => {
    while (next < lists.length) {
      const n = next++;
      const list = [...lists[n]];
      list[list.length - 1] = join(folder, `pair-${n}.mp4`);
      await new Promise((done, fail) => {
        const child = spawn(ffmpegPath, list, { env, stdio: ["ignore", "ignore", "ignore"] });
        child.on("exit", (code) => (code === 0 ? done() : fail(new Error(`ffmpeg exited ${code}`))));
      });
    }
  };
  await Promise.all([worker(), worker()]);
  return now() - started;
}

function pidWriting(partial) {
  for (const entry of readdirSync("/proc")) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (readFileSync(`/proc/${entry}/cmdline`, "utf8").split("\0").includes(partial)) return Number(entry);
    } catch {}
  }
  return null;
}

const job = (inputPath, outputDir, speed) => ({ inputPath, speed, preservePitch: true, outputDir });

async function singleJob(big) {
  const hostTimes = [];
  const warmTimes = [];
  const directTimes = [];
  const out = join(sandbox, "single");
  for (let i = 0; i < runs; i++) {
    clearFolder(out);
    const offset = logSize();
    const started = now();
    const host = new Host();
    host.send(1, "process_video", { request: job(big, out, 2) });
    const answer = await host.answer(1);
    await host.close();
    hostTimes.push(now() - started);
    if (!answer.ok) throw new Error(JSON.stringify(answer));
    const [argv] = loggedArgLists(offset);
    clearFolder(out);
    directTimes.push(ffmpegDirect(argv, join(out, "direct.mp4")));

    // The same job sent to a host that has already run one: what the window's host does from
    // its second job on (the tool checks are remembered, the program is loaded), and for any
    // job whose file the page has inspected (the inspection is remembered).
    clearFolder(out);
    const warm = new Host();
    warm.send(1, "process_video", { request: job(big, out, 2) });
    const first = await warm.answer(1);
    if (!first.ok) throw new Error(JSON.stringify(first));
    clearFolder(out);
    const sent = now();
    warm.send(2, "process_video", { request: job(big, out, 2) });
    const second = await warm.answer(2);
    warmTimes.push(now() - sent);
    await warm.close();
    if (!second.ok) throw new Error(JSON.stringify(second));
  }
  // The machine's speed drifts between runs: each run's own ratios, taken back to back, say more
  // than the ratio of the medians.
  const ratios = (times) => median(times.map((t, i) => t / directTimes[i]));
  return {
    host: median(hostTimes),
    warm: median(warmTimes),
    direct: median(directTimes),
    hostRatio: ratios(hostTimes),
    warmRatio: ratios(warmTimes),
  };
}

async function cancelLatency(big) {
  const latencies = [];
  const answers = [];
  const out = join(sandbox, "cancel");
  for (let i = 0; i < runs; i++) {
    clearFolder(out);
    const host = new Host();
    host.send(1, "process_batch", { request: { jobs: [job(big, out, 0.5)] } });
    await host.waitFor((l) => l.event === "process-progress" && l.payload.percent > 1);
    const partial = join(out, "big-0.5x.partial.mp4");
    const pid = pidWriting(partial);
    if (pid === null) throw new Error("no FFmpeg process found");
    const started = now();
    host.send(2, "cancel_processing");
    for (;;) {
      if (!existsSync(`/proc/${pid}`) && !existsSync(partial)) break;
      await new Promise((done) => setTimeout(done, 1));
    }
    latencies.push(now() - started);
    await host.answer(1);
    answers.push(now() - started);
    await host.close();
  }
  return { gone: median(latencies), answered: median(answers) };
}

async function batchOfEight(shorts) {
  const batchTimes = [];
  const inspectedTimes = [];
  const halvesTimes = [];
  const handTimes = [];
  const pairTimes = [];
  let concurrency = 0;
  const out = join(sandbox, "batch");
  const ok = (answer) => answer.ok && answer.ok.items.every((item) => item.ok);
  for (let i = 0; i < Math.max(1, Math.ceil(runs / 2)); i++) {
    clearFolder(out);
    const offset = logSize();
    const host = new Host();
    const started = now();
    host.send(1, "process_batch", { request: { jobs: shorts.map((s) => job(s, out, 2)) } });
    const answer = await host.answer(1);
    batchTimes.push(now() - started);
    if (!ok(answer)) throw new Error(JSON.stringify(answer));
    concurrency = answer.ok.concurrency;
    await host.close();

    // The window's case: the page inspects every file as it is added, then the user presses
    // Process. Timed from process_batch on a host that has answered the eight inspections.
    clearFolder(out);
    const inspectedHost = new Host();
    shorts.forEach((s, n) => inspectedHost.send(10 + n, "inspect_video", { path: s }));
    const inspections = await Promise.all(shorts.map((_, n) => inspectedHost.answer(10 + n)));
    if (!inspections.every((a) => a.ok)) throw new Error(JSON.stringify(inspections));
    const inspectedStarted = now();
    inspectedHost.send(1, "process_batch", { request: { jobs: shorts.map((s) => job(s, out, 2)) } });
    const inspectedAnswer = await inspectedHost.answer(1);
    inspectedTimes.push(now() - inspectedStarted);
    if (!ok(inspectedAnswer)) throw new Error(JSON.stringify(inspectedAnswer));

    // Two workers' worth without touching the concurrency rule: the same eight clips as two
    // batches of four sent side by side to the same (warm) host.
    clearFolder(out);
    const halvesStarted = now();
    inspectedHost.send(2, "process_batch", { request: { jobs: shorts.slice(0, 4).map((s) => job(s, out, 2)) } });
    inspectedHost.send(3, "process_batch", { request: { jobs: shorts.slice(4).map((s) => job(s, out, 2)) } });
    const halves = await Promise.all([inspectedHost.answer(2), inspectedHost.answer(3)]);
    halvesTimes.push(now() - halvesStarted);
    await inspectedHost.close();
    if (!halves.every(ok)) throw new Error(JSON.stringify(halves));

    const lists = loggedArgLists(offset).slice(0, shorts.length);
    clearFolder(out);
    let total = 0;
    lists.forEach((argv, n) => (total += ffmpegDirect(argv, join(out, `hand-${n}.mp4`))));
    handTimes.push(total);
    clearFolder(out);
    pairTimes.push(await ffmpegTwoAtATime(lists, out));
  }
  return {
    batch: median(batchTimes),
    inspected: median(inspectedTimes),
    halves: median(halvesTimes),
    hand: median(handTimes),
    pairs: median(pairTimes),
    concurrency,
  };
}

// ---------------------------------------------------------------------------------------------
// (d) Where the time goes, from strace's record of every execve and exit below the host.

function haveStrace() {
  return spawnSync("strace", ["-V"], { stdio: "ignore" }).status === 0;
}

// The child processes in a strace -f -ttt -e trace=execve log: [{pid, name, arg, start, end}],
// times in epoch milliseconds, in order of start. The first one is velora-host itself.
// When several processes make system calls at once, strace splits a call in two lines: the start
// ending in "<unfinished ...>" and "<... execve resumed>" with the result.
function tracedProcesses(file) {
  const byPid = new Map();
  const pending = new Map();
  const record = (pid, path, args, at) => {
    const argv = [...args.matchAll(/"((?:[^"\\]|\\.)*)"/g)].map((a) => a[1]);
    byPid.set(pid, { pid, name: path.split("/").pop(), arg: argv[1] ?? "", argv, start: at, end: null });
  };
  for (const line of readFileSync(file, "utf8").split("\n")) {
    const m = /^(\d+)\s+(\d+\.\d+)\s+(.*)$/.exec(line);
    if (!m) continue;
    const [pid, at, rest] = [Number(m[1]), Number(m[2]) * 1000, m[3]];
    const exec = /^execve\("([^"]*)", \[(.*?)\], /.exec(rest);
    if (exec && !byPid.has(pid)) {
      if (/ = 0$/.test(rest)) record(pid, exec[1], exec[2], at);
      else if (rest.endsWith("<unfinished ...>")) pending.set(pid, { path: exec[1], args: exec[2], at });
    } else if (/^<\.\.\. execve resumed>/.test(rest) && pending.has(pid)) {
      const started = pending.get(pid);
      pending.delete(pid);
      if (/ = 0$/.test(rest) && !byPid.has(pid)) record(pid, started.path, started.args, started.at);
    } else if (/^\+\+\+ (exited|killed)/.test(rest) && byPid.has(pid)) {
      byPid.get(pid).end = at;
    }
  }
  return [...byPid.values()].sort((a, b) => a.start - b.start);
}

// The output check reads chosen entries only; the inspection asks for whole sections.
const kind = (p) =>
  p.arg === "-version"
    ? `${p.name} -version`
    : p.name === "ffmpeg"
      ? "ffmpeg encode"
      : p.name === "ffprobe"
        ? p.argv.includes("-show_entries") ? "ffprobe verify" : "ffprobe inspect"
        : p.name;

async function breakdown(title, jobs) {
  const out = join(sandbox, "traced");
  clearFolder(out);
  const trace = join(sandbox, "trace.txt");
  rmSync(trace, { force: true });
  const host = new Host(["strace", "-f", "-q", "-ttt", "-e", "trace=execve", "-e", "signal=none", "-o", trace]);
  const sentAt = wallNow();
  // One job goes through process_video, as in (a); several through process_batch, as in (c).
  if (jobs.length === 1) host.send(1, "process_video", { request: job(jobs[0], out, 2) });
  else host.send(1, "process_batch", { request: { jobs: jobs.map((s) => job(s, out, 2)) } });
  const answer = await host.answer(1);
  await host.close();
  const closedAt = wallNow();
  if (!answer.ok || (answer.ok.items ?? []).some((item) => !item.ok)) throw new Error(JSON.stringify(answer));
  const all = tracedProcesses(trace);
  const [hostProcess, ...children] = all;
  const t0 = host.spawnedAt;
  const ms = (value) => `${(value - t0).toFixed(0).padStart(7)} ms`;
  const concurrency = answer.ok.concurrency ? `, concurrency ${answer.ok.concurrency}` : "";
  console.log(`\n(d) ${title}: where the time goes (one traced run${concurrency})`);
  console.log(`    host exec            ${ms(hostProcess.start)}`);
  console.log(`    request sent         ${ms(sentAt)}`);
  let previousEnd = null;
  let velora = 0;
  for (const child of children) {
    const gap = previousEnd === null ? child.start - sentAt : child.start - previousEnd;
    if (children.length <= 12) {
      console.log(`    ${kind(child).padEnd(20)} ${ms(child.start)}  lasts ${(child.end - child.start).toFixed(0).padStart(6)} ms` +
        `   (${gap >= 0 ? "after" : "overlapping by"} ${Math.abs(gap).toFixed(0)} ms)`);
    }
    if (gap > 0) velora += gap;
    previousEnd = previousEnd === null ? child.end : Math.max(previousEnd, child.end);
  }
  const counts = new Map();
  const totals = new Map();
  for (const child of children) {
    counts.set(kind(child), (counts.get(kind(child)) ?? 0) + 1);
    totals.set(kind(child), (totals.get(kind(child)) ?? 0) + (child.end - child.start));
  }
  const encodes = children.filter((c) => kind(c) === "ffmpeg encode");
  const lastEncodeEnd = Math.max(...encodes.map((c) => c.end));
  console.log(`    answer received      ${ms(answer.receivedAt)}   (${(answer.receivedAt - lastEncodeEnd).toFixed(1)} ms after the last FFmpeg exit)`);
  console.log(`    host exited          ${ms(hostProcess.end ?? closedAt)}`);
  console.log(`    children: ${children.length} launched`);
  for (const [name, count] of counts) {
    console.log(`      ${name.padEnd(18)} ${String(count).padStart(3)}   ${(totals.get(name) / 1000).toFixed(3)} s in total`);
  }
  const encodeTime = encodes.reduce((sum, c) => sum + (c.end - c.start), 0);
  const firstEncode = Math.min(...encodes.map((c) => c.start));
  console.log(`    request -> first FFmpeg encode  ${(firstEncode - sentAt).toFixed(0)} ms`);
  console.log(`    request -> answer               ${(answer.receivedAt - sentAt).toFixed(0)} ms, of which FFmpeg encodes ${encodeTime.toFixed(0)} ms,` +
    ` no child running ${velora.toFixed(0)} ms`);
}

try {
  console.log(`velora-host: ${hostPath}\nruns: ${runs}\npreparing clips in ${sandbox} ...`);
  const big = makeClip("big.mp4", 10, "1280x720");
  const shorts = Array.from({ length: 8 }, (_, n) => makeClip(`short${n}.mp4`, 3, "640x360"));

  if (parts.includes("a")) {
    const a = await singleJob(big);
    console.log(`\n(a) one job, 10 s 1280x720 at 2x (median of ${runs})`);
    console.log(`    through velora-host  ${fmt(a.host)}   (host start, tool checks, inspection, encode)`);
    console.log(`    FFmpeg directly      ${fmt(a.direct)}`);
    console.log(`    ratio host/direct    ${(a.host / a.direct).toFixed(3)}   overhead ${fmt(a.host - a.direct)}   (median of the runs' own ratios ${a.hostRatio.toFixed(3)})`);
    console.log(`    second job, same host ${fmt(a.warm)}   (request to answer; the window's case)`);
    console.log(`    ratio warm/direct    ${(a.warm / a.direct).toFixed(3)}   overhead ${fmt(a.warm - a.direct)}   (median of the runs' own ratios ${a.warmRatio.toFixed(3)})`);
  }

  if (parts.includes("b")) {
    const b = await cancelLatency(big);
    console.log(`\n(b) cancel latency (median of ${runs})`);
    console.log(`    cancel_processing -> FFmpeg gone and partial removed  ${b.gone.toFixed(1)} ms`);
    console.log(`    cancel_processing -> batch answered                    ${b.answered.toFixed(1)} ms`);
  }

  if (parts.includes("c")) {
    const c = await batchOfEight(shorts);
    console.log(`\n(c) batch of 8 clips, 3 s 640x360 at 2x (concurrency ${c.concurrency})`);
    console.log(`    process_batch          ${fmt(c.batch)}   (fresh host, files not inspected before)`);
    console.log(`    after the inspections  ${fmt(c.inspected)}   (the page inspected the files when they were added)`);
    console.log(`    two batches of 4 at once ${fmt(c.halves)}   (two encodes at a time, the same inspected files)`);
    console.log(`    one after another      ${fmt(c.hand)}`);
    console.log(`    two at a time          ${fmt(c.pairs)}`);
    console.log(`    ratio batch/by hand    ${(c.batch / c.hand).toFixed(3)}   (against the faster hand run ${(c.batch / Math.min(c.hand, c.pairs)).toFixed(3)})`);
    console.log(`    inspected/by hand      ${(c.inspected / c.hand).toFixed(3)}   (against the faster hand run ${(c.inspected / Math.min(c.hand, c.pairs)).toFixed(3)})`);
  }

  if (parts.includes("d")) {
    if (!haveStrace()) {
      console.log("\n(d) skipped: strace is not installed");
    } else {
      await breakdown("one job", [big]);
      await breakdown("batch of 8", shorts);
    }
  }
} finally {
  rmSync(sandbox, { recursive: true, force: true });
}
