// Re-timing benchmark: what Velora's engine costs on top of FFmpeg itself.
//
//   node bench/process.mjs [--runs N] [--host PATH]
//
// (a) one job through velora-host against the same FFmpeg argument list run directly
//     (10 s 1280x720 clip with audio, 2x, pitch kept);
// (b) cancel latency: from sending cancel_processing to the FFmpeg child gone and its partial
//     file removed (the 10 s clip at 0.5x, cancelled once FFmpeg reports progress);
// (c) a batch of 8 short clips against the same eight FFmpeg runs one after another.
//
// Everything happens in a fresh temporary folder, which HOME and the XDG folders point into.
import { spawn, spawnSync } from "node:child_process";
import { existsSync, mkdtempSync, mkdirSync, readFileSync, readdirSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join, resolve } from "node:path";
import { fileURLToPath } from "node:url";

const root = resolve(dirname(fileURLToPath(import.meta.url)), "..");
const args = process.argv.slice(2);
const option = (name, fallback) => {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
};
const runs = Number(option("--runs", "5"));
const hostPath = resolve(option("--host", join(root, "build", "velora-host")));
const ffmpegPath = join(dirname(hostPath), "ffmpeg");
for (const file of [hostPath, ffmpegPath]) {
  if (!existsSync(file)) {
    console.error(`missing ${file}: build first (cmake -S . -B build -G Ninja && ninja -C build)`);
    process.exit(1);
  }
}

const sandbox = mkdtempSync(join(tmpdir(), "velora-bench-"));
const env = {
  ...process.env,
  HOME: join(sandbox, "home"),
  XDG_CONFIG_HOME: join(sandbox, "config"),
  XDG_STATE_HOME: join(sandbox, "state"),
  XDG_DATA_HOME: join(sandbox, "data"),
  XDG_CACHE_HOME: join(sandbox, "cache"),
};
mkdirSync(env.HOME, { recursive: true });
const logFile = join(env.XDG_STATE_HOME, "com.velora.desktop", "logs", "velora.log");
const media = join(sandbox, "media");
mkdirSync(media);

const now = () => Number(process.hrtime.bigint()) / 1e6; // milliseconds
const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
};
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
  constructor() {
    this.lines = [];
    this.waiters = [];
    this.child = spawn(hostPath, [], { env, stdio: ["pipe", "pipe", "ignore"] });
    let pending = "";
    this.child.stdout.on("data", (chunk) => {
      pending += chunk;
      let end;
      while ((end = pending.indexOf("\n")) >= 0) {
        const line = JSON.parse(pending.slice(0, end));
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
  }
  return { host: median(hostTimes), direct: median(directTimes) };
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
  const handTimes = [];
  let concurrency = 0;
  const out = join(sandbox, "batch");
  for (let i = 0; i < Math.max(1, Math.ceil(runs / 2)); i++) {
    clearFolder(out);
    const offset = logSize();
    const host = new Host();
    const started = now();
    host.send(1, "process_batch", { request: { jobs: shorts.map((s) => job(s, out, 2)) } });
    const answer = await host.answer(1);
    batchTimes.push(now() - started);
    await host.close();
    if (!answer.ok || answer.ok.items.some((item) => !item.ok)) throw new Error(JSON.stringify(answer));
    concurrency = answer.ok.concurrency;
    const lists = loggedArgLists(offset);
    clearFolder(out);
    let total = 0;
    lists.forEach((argv, n) => (total += ffmpegDirect(argv, join(out, `hand-${n}.mp4`))));
    handTimes.push(total);
  }
  return { batch: median(batchTimes), hand: median(handTimes), concurrency };
}

try {
  console.log(`velora-host: ${hostPath}\nruns: ${runs}\npreparing clips in ${sandbox} ...`);
  const big = makeClip("big.mp4", 10, "1280x720");
  const shorts = Array.from({ length: 8 }, (_, n) => makeClip(`short${n}.mp4`, 3, "640x360"));

  const a = await singleJob(big);
  console.log(`\n(a) one job, 10 s 1280x720 at 2x (median of ${runs})`);
  console.log(`    through velora-host  ${fmt(a.host)}   (host start, tool checks, inspection, encode)`);
  console.log(`    FFmpeg directly      ${fmt(a.direct)}`);
  console.log(`    ratio host/direct    ${(a.host / a.direct).toFixed(3)}   overhead ${fmt(a.host - a.direct)}`);

  const b = await cancelLatency(big);
  console.log(`\n(b) cancel latency (median of ${runs})`);
  console.log(`    cancel_processing -> FFmpeg gone and partial removed  ${b.gone.toFixed(1)} ms`);
  console.log(`    cancel_processing -> batch answered                    ${b.answered.toFixed(1)} ms`);

  const c = await batchOfEight(shorts);
  console.log(`\n(c) batch of 8 clips, 3 s 640x360 at 2x (concurrency ${c.concurrency})`);
  console.log(`    process_batch          ${fmt(c.batch)}`);
  console.log(`    one after another      ${fmt(c.hand)}`);
  console.log(`    ratio batch/by hand    ${(c.batch / c.hand).toFixed(3)}`);
} finally {
  rmSync(sandbox, { recursive: true, force: true });
}
