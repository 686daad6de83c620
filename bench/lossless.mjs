// What lossless re-timing saves: a 60 s 1920x1080 30 fps clip with sound at 1.5x, pitch kept,
// made three ways.
//
//   node bench/lossless.mjs [--runs N] [--encode-runs N] [--host PATH] [--clip PATH]
//
//   lossless   one process_video call through a freshly started velora-host with `lossless`:
//              the video stream copied with scaled timestamps, the audio re-timed and encoded;
//   re-encode  the same call without it: the video encoded again at the planned rate;
//   copy       FFmpeg's own stream copy of the whole file (`-c copy`), the physical floor;
//   audio      FFmpeg re-timing and encoding the audio alone, as the lossless job does.
//
// The goal: lossless within 1.3x of copy + audio, and at least 10x faster than the re-encode.
// Medians of `runs` runs (the re-encode `encode-runs` times, once by default: it is long), wall
// and processor time (user + system, which the machine's other load disturbs less; for the host
// calls the processor time is that of the host and its FFmpeg and FFprobe children).
import { spawnSync } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join, resolve } from 'node:path';

import { median, option, requireBuilt, root, sandbox, timedRun } from './common.mjs';

const runs = Number(option('--runs', '3'));
const encodeRuns = Number(option('--encode-runs', '1'));
const hostPath = resolve(option('--host', join(root, 'build', 'velora-host')));
const speed = 1.5;
requireBuilt(hostPath, 'cmake --build build --target velora-host');

const { dir, env } = sandbox('velora-lossless-');

// One process_video call through a new host: its times and the core's answer.
function hostCall(clip, lossless) {
  const request = { inputPath: clip, speed, audio: 'keep-pitch', preservePitch: true, lossless, outputDir: dir };
  const line = JSON.stringify({ id: 1, cmd: 'process_video', args: { request } }) + '\n';
  const started = process.hrtime.bigint();
  const result = spawnSync('/usr/bin/time', ['-f', '%U %S', hostPath], { env, input: line, encoding: 'utf8' });
  const wall = Number(process.hrtime.bigint() - started) / 1e9;
  const answer = result.stdout
    .split('\n')
    .filter(Boolean)
    .map((l) => JSON.parse(l))
    .find((l) => l.id === 1);
  if (!answer?.ok) throw new Error(`process_video failed: ${result.stdout} ${result.stderr}`);
  rmSync(answer.ok.outputPath, { force: true });
  const [user, system] = result.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { wall, cpu: user + system, result: answer.ok };
}

function row(name, times) {
  const wall = median(times.map((t) => t.wall));
  const cpu = median(times.map((t) => t.cpu));
  console.log(`${name.padEnd(10)} ${wall.toFixed(2).padStart(8)} ${cpu.toFixed(2).padStart(8)}`);
  return wall;
}

try {
  let clip = option('--clip', null);
  if (clip) {
    clip = resolve(clip);
  } else {
    clip = join(dir, 'lecture-1080p.mp4');
    console.log('making a 60 s 1920x1080 30 fps clip with sound...');
    const made = spawnSync(
      'ffmpeg',
      ['-v', 'error', '-y', '-f', 'lavfi', '-i', 'testsrc2=size=1920x1080:rate=30:duration=60', '-f', 'lavfi', '-i',
        'sine=frequency=440:sample_rate=48000:duration=60', '-c:v', 'libx264', '-preset', 'ultrafast', '-crf', '23',
        '-pix_fmt', 'yuv420p', '-c:a', 'aac', '-b:a', '128k', clip],
      { stdio: 'inherit' },
    );
    if (made.status !== 0) throw new Error('could not make the clip');
  }
  const copyOut = join(dir, 'copy.mp4');
  const audioOut = join(dir, 'audio.m4a');
  const times = { lossless: [], reencode: [], copy: [], audio: [] };
  let applied = null;
  for (let r = 0; r < runs; r++) {
    times.copy.push(timedRun(['ffmpeg', '-v', 'error', '-y', '-i', clip, '-c', 'copy', copyOut]));
    times.audio.push(
      timedRun(['ffmpeg', '-v', 'error', '-y', '-i', clip, '-vn', '-filter:a', `atempo=${speed}`, '-c:a', 'aac', '-b:a', '192k', audioOut]),
    );
    const call = hostCall(clip, true);
    applied = call.result;
    times.lossless.push(call);
  }
  for (let r = 0; r < encodeRuns; r++) times.reencode.push(hostCall(clip, false));

  console.log(`velora-host: ${hostPath}   clip: ${clip.split('/').pop()}   speed ${speed}, pitch kept   runs: ${runs} (re-encode ${encodeRuns})`);
  console.log(`lossless applied: ${applied.losslessApplied}   ${applied.framePlan ?? ''}${applied.losslessReason ? '   ' + applied.losslessReason : ''}`);
  console.log(`${'job'.padEnd(10)} ${'wall s'.padStart(8)} ${'cpu s'.padStart(8)}`);
  const copy = row('copy', times.copy);
  const audio = row('audio', times.audio);
  const lossless = row('lossless', times.lossless);
  const reencode = row('re-encode', times.reencode);
  console.log(`lossless / (copy + audio): ${(lossless / (copy + audio)).toFixed(2)}   (goal: at most 1.3)`);
  console.log(`re-encode / lossless:      ${(reencode / lossless).toFixed(1)}   (goal: at least 10)`);
} finally {
  rmSync(dir, { recursive: true, force: true });
}
