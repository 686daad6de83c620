// WebM video: SVT-AV1 against VP9. Which AV1 CRF gives files no larger than VP9's at an SSIM at
// least as high, and how long each encode takes.
//
//   node bench/av1.mjs [--runs N] [--ffmpeg PATH] [--clip PATH ...] [--preset P] [--crfs 30,34]
//
// Every clip (by default the real clips of the shared sample folder) is re-timed to 2x, picture
// only, once with Velora's VP9 settings and once per AV1 CRF at the given SVT-AV1 preset. For
// each it prints the median wall time, the median processor time, the file size and the SSIM of
// the picture against the source re-timed without loss (frame n against frame n). Then, per CRF,
// whether every clip's AV1 file is at most as large as its VP9 file with an SSIM at least as high.
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, resolve } from "node:path";

import { median, option, optionValues, sharedSample, timedRun } from "./common.mjs";

const runs = Number(option("--runs", "1"));
const ffmpeg = option("--ffmpeg", "ffmpeg");
const preset = option("--preset", "10");
const crfs = option("--crfs", "32,35,38,41,44").split(",").map(Number);
const sandbox = mkdtempSync(join(tmpdir(), "velora-av1-"));
const speed = 2;

const vp9 = ["-c:v", "libvpx-vp9", "-crf", "32", "-b:v", "0", "-row-mt", "1", "-cpu-used", "4"];
const av1 = (crf) => ["-c:v", "libsvtav1", "-preset", preset, "-crf", String(crf), "-pix_fmt", "yuv420p"];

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

// The source at 2x without loss, through the same filter and muxer family as the outputs.
function reference(source) {
  const path = join(sandbox, "reference.mkv");
  const result = spawnSync(ffmpeg, ["-v", "error", "-nostdin", "-y", "-i", source, "-filter:v", `setpts=PTS/${speed}`,
    "-c:v", "ffv1", "-pix_fmt", "yuv420p", "-an", "-sn", "-dn", "-f", "matroska", path]);
  if (result.status !== 0) throw new Error(`reference failed: ${result.stderr}`);
  return path;
}

function measure(clip, video, ref, name) {
  const output = join(sandbox, `${name}.webm`);
  const argv = [ffmpeg, "-hide_banner", "-nostdin", "-loglevel", "error", "-y", "-i", clip, "-filter:v", `setpts=PTS/${speed}`,
    ...video, "-an", "-sn", "-dn", "-map_chapters", "-1", "-f", "webm", output];
  const walls = [];
  const cpus = [];
  for (let r = 0; r < runs; r++) {
    const t = timedRun(argv);
    walls.push(t.wall);
    cpus.push(t.cpu);
  }
  return { wall: median(walls), cpu: median(cpus), kib: statSync(output).size / 1024, ssim: ssim(output, ref) };
}

const row = (name, m) =>
  `${name.padEnd(22)} ${m.wall.toFixed(2).padStart(7)} ${m.cpu.toFixed(2).padStart(7)} ${m.kib.toFixed(1).padStart(9)} ${m.ssim.toFixed(4).padStart(7)}`;

try {
  const clips = optionValues("--clip").map((clip) => resolve(clip));
  if (clips.length === 0) {
    for (const name of ["h264_aac_636x360.mp4", "mkv_h264_aac_2subs.mkv", "trim_buck_bunny_vp9_opus.webm", "bbb_vp8_vorbis.webm", "awesome_widescreen.mov"]) {
      const path = sharedSample(name);
      if (path) clips.push(path);
    }
  }
  if (clips.length === 0) throw new Error("no clips: pass --clip FILE or put the shared sample folder beside the checkout");
  console.log(`ffmpeg: ${ffmpeg}   runs: ${runs}   speed: ${speed}x, picture only   SVT-AV1 preset ${preset}`);
  const verdicts = new Map(crfs.map((crf) => [crf, true]));
  for (const clip of clips) {
    console.log(`\n${clip}`);
    console.log(`${"settings".padEnd(22)} ${"wall s".padStart(7)} ${"cpu s".padStart(7)} ${"size KiB".padStart(9)} ${"SSIM".padStart(7)}`);
    const ref = reference(clip);
    const base = measure(clip, vp9, ref, "vp9");
    console.log(row("vp9 crf 32 cpu-used 4", base));
    for (const crf of crfs) {
      const m = measure(clip, av1(crf), ref, `av1-${crf}`);
      const ok = m.kib <= base.kib && m.ssim >= base.ssim;
      if (!ok) verdicts.set(crf, false);
      console.log(`${row(`av1 crf ${crf}`, m)}  ${ok ? "no larger, SSIM no lower" : m.kib > base.kib ? "larger" : "lower SSIM"}`);
    }
  }
  console.log("\nAV1 CRFs no larger than VP9 at an SSIM at least as high on every clip:",
    [...verdicts].filter(([, ok]) => ok).map(([crf]) => crf).join(", ") || "none");
} finally {
  rmSync(sandbox, { recursive: true, force: true });
}
