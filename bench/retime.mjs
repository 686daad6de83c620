// What the re-timing engine's exactness costs: the argument list velora-host builds (frame-rate
// step, gap filling, tail padding and trimming of the audio) against the plain list of the same
// job (timestamps divided by the speed, the atempo chain, nothing else), both run with FFmpeg
// directly.
//
//   node bench/retime.mjs [--runs N] [--host PATH] [--clip PATH ...] [--speed S ...]
//
// For every clip (by default a generated 10 s 1280x720 clip with sound and the 54 s 636x360 MP4 of
// the shared sample folder when it is there) and speed (by default 0.5 and 2, pitch kept), the
// engine's list is taken from the log of one real process_video call, the plain list is derived
// from it, and the two are run in turn, `runs` times each. Prints the median wall time and the
// median processor time (user + system, which the machine's other load disturbs less).
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";

import { median, option, optionValues, requireBuilt, root, sandbox, sharedSample, timedRun } from "./common.mjs";

const runs = Number(option("--runs", "3"));
const hostPath = resolve(option("--host", join(root, "build", "velora-host")));
const speeds = optionValues("--speed").map(Number);
if (speeds.length === 0) speeds.push(0.5, 2);
requireBuilt(hostPath, "cmake --build build --target velora-host");

const { dir, env } = sandbox("velora-retime-");


// The last FFmpeg argument list the host logged.
function loggedArgs() {
  const logs = join(env.XDG_STATE_HOME, "com.velora.desktop", "logs");
  const text = readdirSync(logs).map((name) => readFileSync(join(logs, name), "utf8")).join("");
  const lines = text.split("\n").filter((line) => line.includes("[velora_lib::media::ffmpeg] ffmpeg "));
  if (lines.length === 0) throw new Error("velora-host logged no FFmpeg argument list");
  return lines.pop().split("[velora_lib::media::ffmpeg] ffmpeg ")[1].split(" ");
}

function engineArgs(clip, speed) {
  const request = { inputPath: clip, speed, preservePitch: true, outputDir: dir };
  const line = JSON.stringify({ id: 1, cmd: "process_video", args: { request } }) + "\n";
  const result = spawnSync(hostPath, [], { env, input: line, encoding: "utf8" });
  const answer = result.stdout.split("\n").filter(Boolean).map((l) => JSON.parse(l)).find((l) => l.id === 1);
  if (!answer?.ok) throw new Error(`process_video failed: ${result.stdout}`);
  rmSync(answer.ok.outputPath, { force: true });
  return loggedArgs();
}

// The same job with nothing but the timestamp division and the tempo chain.
function plainArgs(args, speed) {
  const out = [];
  for (let i = 0; i < args.length; i++) {
    if (args[i] === "-fps_mode") { i++; continue; }
    out.push(args[i]);
    if (args[i] === "-filter:v") out.push(`setpts=PTS/${speed}`), i++;
    if (args[i] === "-filter:a") out.push(args[++i].split(",").filter((step) => step.startsWith("atempo=")).join(","));
  }
  return out;
}

try {
  const clips = optionValues("--clip").map((clip) => resolve(clip));
  if (clips.length === 0) {
    const generated = join(dir, "generated-720p.mp4");
    spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", generated], { stdio: "ignore" });
    clips.push(generated);
    const real = sharedSample("h264_aac_636x360.mp4");
    if (real) clips.push(real);
  }
  console.log(`velora-host: ${hostPath}   runs: ${runs}   pitch kept`);
  console.log(`${"clip".padEnd(26)} ${"speed".padStart(5)} ${"list".padEnd(7)} ${"wall s".padStart(7)} ${"cpu s".padStart(7)}`);
  for (const clip of clips) {
    for (const speed of speeds) {
      const engine = engineArgs(clip, speed);
      const lists = { engine, plain: plainArgs(engine, speed) };
      const times = { engine: [], plain: [] };
      for (let r = 0; r < runs; r++) {
        for (const name of ["plain", "engine"]) times[name].push(timedRun(["ffmpeg", ...lists[name]]));
      }
      for (const name of ["plain", "engine"]) {
        const wall = median(times[name].map((t) => t.wall));
        const cpu = median(times[name].map((t) => t.cpu));
        console.log(`${clip.split("/").pop().slice(0, 26).padEnd(26)} ${String(speed).padStart(5)} ${name.padEnd(7)} ${wall.toFixed(2).padStart(7)} ${cpu.toFixed(2).padStart(7)}`);
      }
      console.log(`  engine: ${lists.engine.filter((a, i, all) => all[i - 1]?.startsWith("-filter") || a === "-fps_mode" || all[i - 1] === "-fps_mode").join(" ")}`);
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
