// What smooth motion costs: the encode of one job with and without it, at a slowing and a
// speeding-up speed. Slowing down adds motion-compensated interpolation (minterpolate) where
// frames would be repeated; speeding up blends the frames that would be dropped (tmix).
//
//   node bench/smooth.mjs [--runs N] [--host PATH] [--clip PATH ...] [--speed S ...]
//
// For every clip (by default a generated 10 s 1280x720 30 fps clip with sound, and the 2 s
// 1920x1080 24 fps MP4 of the shared sample folder when it is there) and speed (by default 0.5
// and 4, pitch kept), the argument lists are taken from the log of real process_video calls
// with smoothMotion off and on, and each list is run with FFmpeg directly, in turn, `runs` times.
// Prints the median wall time and the median processor time (user + system), the speed of the
// encode (seconds of output per second of wall time) and the video filter of each list.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync, rmSync } from "node:fs";
import { join, resolve } from "node:path";

import { median, option, optionValues, requireBuilt, root, sandbox, sharedSample, timedRun } from "./common.mjs";

const runs = Number(option("--runs", "3"));
const hostPath = resolve(option("--host", join(root, "build", "velora-host")));
const speeds = optionValues("--speed").map(Number);
if (speeds.length === 0) speeds.push(0.5, 4);
requireBuilt(hostPath, "cmake --build build --target velora-host");

const { dir, env } = sandbox("velora-smooth-");

// The last FFmpeg argument list the host logged.
function loggedArgs() {
  const logs = join(env.XDG_STATE_HOME, "com.velora.desktop", "logs");
  const text = readdirSync(logs).map((name) => readFileSync(join(logs, name), "utf8")).join("");
  const lines = text.split("\n").filter((line) => line.includes("[velora_lib::media::ffmpeg] ffmpeg "));
  if (lines.length === 0) throw new Error("velora-host logged no FFmpeg argument list");
  return lines.pop().split("[velora_lib::media::ffmpeg] ffmpeg ")[1].split(" ");
}

// The argument list of a real job, and the length of its output in seconds.
function engineJob(clip, speed, smoothMotion) {
  const request = { inputPath: clip, speed, audio: "keep-pitch", smoothMotion, outputDir: dir };
  const line = JSON.stringify({ id: 1, cmd: "process_video", args: { request } }) + "\n";
  const result = spawnSync(hostPath, [], { env, input: line, encoding: "utf8" });
  const answer = result.stdout.split("\n").filter(Boolean).map((l) => JSON.parse(l)).find((l) => l.id === 1);
  if (!answer?.ok) throw new Error(`process_video failed: ${result.stdout}`);
  rmSync(answer.ok.outputPath, { force: true });
  return { args: loggedArgs(), seconds: answer.ok.durationSecs, plan: answer.ok.framePlan };
}

try {
  const clips = optionValues("--clip").map((clip) => resolve(clip));
  if (clips.length === 0) {
    const generated = join(dir, "generated-720p.mp4");
    spawnSync("ffmpeg", ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10",
      "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
      "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", generated], { stdio: "ignore" });
    clips.push(generated);
    const real = sharedSample("rot_1080p_aac51.mp4");
    if (real) clips.push(real);
  }
  console.log(`velora-host: ${hostPath}   runs: ${runs}   pitch kept`);
  console.log(`${"clip".padEnd(24)} ${"speed".padStart(5)} ${"smooth".padEnd(6)} ${"wall s".padStart(7)} ${"cpu s".padStart(7)} ${"x real".padStart(7)}  frames`);
  for (const clip of clips) {
    for (const speed of speeds) {
      for (const smooth of [false, true]) {
        const job = engineJob(clip, speed, smooth);
        const times = [];
        for (let r = 0; r < runs; r++) times.push(timedRun(["ffmpeg", ...job.args]));
        const wall = median(times.map((t) => t.wall));
        const cpu = median(times.map((t) => t.cpu));
        const pace = job.seconds ? (job.seconds / wall).toFixed(2) : "?";
        console.log(`${clip.split("/").pop().slice(0, 24).padEnd(24)} ${String(speed).padStart(5)} ${(smooth ? "on" : "off").padEnd(6)} ${wall.toFixed(2).padStart(7)} ${cpu.toFixed(2).padStart(7)} ${pace.padStart(7)}  ${job.plan}`);
        console.log(`  -filter:v ${job.args[job.args.indexOf("-filter:v") + 1]}`);
      }
    }
  }
} finally {
  rmSync(dir, { recursive: true, force: true });
}
