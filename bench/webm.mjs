// WebM encode settings against MP4: time, size and picture quality of each candidate.
//
//   node bench/webm.mjs [--runs N] [--ffmpeg PATH] [--clip PATH ...] [--only NAME,NAME]
//
// Every clip (by default a generated 10 s 1280x720 clip with sound, and the 10 s 720p MKV of the
// shared sample folder when it is there) is re-timed to 2x with pitch kept, exactly as Velora's
// argument list does it, once with the MP4 settings and once per VP9 candidate. For each it prints
// the median wall time, the median processor time (user + system, which the machine's other load
// disturbs less), the file size, and the SSIM of the picture against the source at the same speed
// (against the source re-timed without loss through the same filter and muxer family, frame by
// frame).
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { median, option, optionValues, sharedSample, timedRun } from "./common.mjs";

const runs = Number(option("--runs", "3"));
const ffmpeg = option("--ffmpeg", "ffmpeg");
const only = option("--only", "");
const sandbox = mkdtempSync(join(tmpdir(), "velora-webm-"));

const candidates = [
  { name: "mp4: libx264 veryfast crf 23", ext: "mp4", video: ["-c:v", "libx264", "-preset", "veryfast", "-crf", "23", "-pix_fmt", "yuv420p"], audio: ["-c:a", "aac", "-b:a", "192k"], tail: ["-movflags", "+faststart", "-f", "mp4"] },
  { name: "vp9 crf 32 (cpu-used default)", video: ["-crf", "32", "-b:v", "0", "-row-mt", "1"] },
  { name: "vp9 + cpu-used 4", video: ["-crf", "32", "-b:v", "0", "-row-mt", "1", "-cpu-used", "4"] },
  { name: "vp9 + cpu-used 5", video: ["-crf", "32", "-b:v", "0", "-row-mt", "1", "-cpu-used", "5"] },
  { name: "vp9 + cpu-used 4 tile-columns 2", video: ["-crf", "32", "-b:v", "0", "-row-mt", "1", "-cpu-used", "4", "-tile-columns", "2"] },
  { name: "vp9 + realtime cpu-used 8", video: ["-crf", "32", "-b:v", "0", "-row-mt", "1", "-deadline", "realtime", "-cpu-used", "8"] },
  { name: "vp9 + cpu-used 6", video: ["-crf", "32", "-b:v", "0", "-row-mt", "1", "-cpu-used", "6"] },
  { name: "vp9 + cpu-used 8", video: ["-crf", "32", "-b:v", "0", "-row-mt", "1", "-cpu-used", "8"] },
  { name: "vp9 + realtime cpu-used 6", video: ["-crf", "32", "-b:v", "0", "-row-mt", "1", "-deadline", "realtime", "-cpu-used", "6"] },
  // Real-time speed with a higher CRF, to bring the size back to that of the first setting.
  { name: "vp9 realtime cpu-used 8 crf 36", video: ["-crf", "36", "-b:v", "0", "-row-mt", "1", "-deadline", "realtime", "-cpu-used", "8"] },
  { name: "vp9 realtime cpu-used 8 crf 40", video: ["-crf", "40", "-b:v", "0", "-row-mt", "1", "-deadline", "realtime", "-cpu-used", "8"] },
  { name: "vp9 realtime cpu-used 6 crf 36", video: ["-crf", "36", "-b:v", "0", "-row-mt", "1", "-deadline", "realtime", "-cpu-used", "6"] },
].map((c) =>
  c.ext
    ? c
    : { ...c, ext: "webm", video: ["-c:v", "libvpx-vp9", ...c.video], audio: ["-c:a", "libopus", "-b:a", "128k"], tail: ["-f", "webm"] },
).filter((c) => !only || only.split(",").some((part) => c.name.includes(part)));


function frameRate(file) {
  const out = spawnSync("ffprobe", ["-v", "error", "-select_streams", "v:0", "-show_entries", "stream=r_frame_rate", "-of", "csv=p=0", file], { encoding: "utf8" }).stdout.trim();
  return out || "30";
}

// The source at the same speed without loss, through the same filter, frame-rate handling and
// muxer family as the output, so that frame n of both shows the same moment.
function reference(source, speed, ext) {
  const path = join(sandbox, `reference-${ext}.${ext === "mp4" ? "mp4" : "mkv"}`);
  const codec = ext === "mp4" ? ["-c:v", "libx264", "-preset", "ultrafast", "-qp", "0", "-pix_fmt", "yuv420p", "-f", "mp4"]
    : ["-c:v", "ffv1", "-pix_fmt", "yuv420p", "-f", "matroska"];
  const result = spawnSync(ffmpeg, ["-v", "error", "-nostdin", "-y", "-i", source, "-filter:v", `setpts=PTS/${speed}`, ...codec, "-an", "-sn", "-dn", path]);
  if (result.status !== 0) throw new Error(`reference failed: ${result.stderr}`);
  return path;
}

function frames(file) {
  const out = spawnSync("ffprobe", ["-v", "error", "-count_frames", "-select_streams", "v:0", "-show_entries", "stream=nb_read_frames", "-of", "csv=p=0", file], { encoding: "utf8" }).stdout.trim();
  return Number(out);
}

function ssim(output, ref) {
  if (frames(output) !== frames(ref)) return NaN;
  const graph = "[0:v]setpts=N,format=yuv420p[a];[1:v]setpts=N,format=yuv420p[b];[a][b]ssim";
  const result = spawnSync(ffmpeg, ["-nostdin", "-hide_banner", "-i", output, "-i", ref, "-lavfi", graph, "-f", "null", "-"], { encoding: "utf8" });
  const m = /SSIM .*All:([0-9.]+)/.exec(result.stderr);
  return m ? Number(m[1]) : NaN;
}

function makeClip() {
  const path = join(sandbox, "generated-720p.mp4");
  spawnSync(ffmpeg, ["-v", "error", "-y", "-f", "lavfi", "-i", "testsrc2=size=1280x720:rate=30:duration=10",
    "-f", "lavfi", "-i", "sine=frequency=440:sample_rate=48000:duration=10",
    "-c:v", "libx264", "-preset", "ultrafast", "-pix_fmt", "yuv420p", "-c:a", "aac", path], { stdio: "ignore" });
  return path;
}

try {
  const clips = optionValues("--clip").map((clip) => resolve(clip));
  if (clips.length === 0) {
    clips.push(makeClip());
    const real = sharedSample("mkv_h264_aac_2subs.mkv");
    if (real) clips.push(real);
  }
  const speed = 2;
  console.log(`ffmpeg: ${ffmpeg}   runs: ${runs}   speed: ${speed}x, pitch kept`);
  for (const clip of clips) {
    console.log(`\n${clip}`);
    console.log(`${"settings".padEnd(34)} ${"wall s".padStart(8)} ${"cpu s".padStart(8)} ${"size KiB".padStart(9)} ${"SSIM".padStart(8)}`);
    const refs = { mp4: reference(clip, speed, "mp4"), webm: reference(clip, speed, "webm") };
    for (const c of candidates) {
      const output = join(sandbox, `out.${c.ext}`);
      const argv = [ffmpeg, "-hide_banner", "-nostdin", "-y", "-i", clip, "-filter:v", `setpts=PTS/${speed}`, ...c.video,
        "-filter:a", "atempo=2", ...c.audio, "-sn", "-dn", "-map_chapters", "-1", ...c.tail, output];
      const walls = [];
      const cpus = [];
      for (let r = 0; r < runs; r++) {
        const t = timedRun(argv);
        walls.push(t.wall);
        cpus.push(t.cpu);
      }
      const size = statSync(output).size / 1024;
      console.log(`${c.name.padEnd(34)} ${median(walls).toFixed(2).padStart(8)} ${median(cpus).toFixed(2).padStart(8)} ${size.toFixed(0).padStart(9)} ${ssim(output, refs[c.ext]).toFixed(4).padStart(8)}`);
    }
  }
} finally {
  rmSync(sandbox, { recursive: true, force: true });
}
