// What becomes of a video's frames at a speed, as the core decides it (media/frame_plan): slow
// motion at source rate × speed shows every frame once when that is at least 24 fps, else the
// source's rate is kept and frames are repeated; speeding up keeps the source's rate and drops
// frames evenly; no output runs above 120 fps. With smooth motion, repeated frames are
// interpolated and dropped ones blended in (at most 8 into each).
export const MIN_SLOW_MOTION_FPS = 24;
export const MAX_OUTPUT_FPS = 120;
export const MAX_BLENDED_FRAMES = 8;

// Rates within this fraction of each other count as equal.
const SAME_RATE = 1e-9;

const sameRate = (a: number, b: number) => Math.abs(a - b) <= Math.max(a, b) * SAME_RATE;

// The closest fraction to a positive value with a denominator of at most `maxDen`.
function nearestFraction(value: number, maxDen: number): [number, number] {
  let [p0, q0, p1, q1] = [0, 1, 1, 0];
  let x = value;
  for (let i = 0; i < 64; i++) {
    const whole = Math.floor(x);
    if (whole > 1e15) break;
    const q2 = q0 + whole * q1;
    if (q2 > maxDen) break;
    const p2 = p0 + whole * p1;
    [p0, q0, p1, q1] = [p1, q1, p2, q2];
    const rest = x - whole;
    if (rest < 1e-12 || Math.abs(p1 / q1 - value) <= value * 1e-15) break;
    x = 1 / rest;
  }
  return q1 === 0 ? [Math.round(value), 1] : [p1, q1];
}

export function plannedOutputFps(sourceFps: number, speed: number): number {
  const everyFrame = speed < 1 && sourceFps * speed >= MIN_SLOW_MOTION_FPS * (1 - SAME_RATE);
  return Math.min(everyFrame ? sourceFps * speed : sourceFps, MAX_OUTPUT_FPS);
}

// "29.97", "30", "7.5": at most two decimals.
function rateText(fps: number): string {
  return fps.toFixed(2).replace(/\.?0+$/, '');
}

// "240 fps → 60 fps: every frame kept"; none when the source's rate is unknown.
export function framePlanLine(sourceFps: number | null | undefined, speed: number, smoothMotion: boolean): string | null {
  if (sourceFps === null || sourceFps === undefined || !Number.isFinite(sourceFps) || sourceFps <= 0) return null;
  if (!Number.isFinite(speed) || speed <= 0) return null;
  const outputFps = plannedOutputFps(sourceFps, speed);
  // Source frames per output frame.
  const ratio = (sourceFps * speed) / outputFps;
  let fate: string;
  if (sameRate(ratio, 1)) fate = 'every frame kept';
  else if (ratio < 1) fate = smoothMotion ? 'frames interpolated' : 'frames repeated';
  else if (smoothMotion) fate = `${Math.min(Math.ceil(ratio * (1 - SAME_RATE)), MAX_BLENDED_FRAMES)} frames blended into each`;
  else {
    const [num, den] = nearestFraction(ratio, 100);
    fate = `${num - den} of ${num} frames dropped`;
  }
  return `${rateText(sourceFps)} fps \u2192 ${rateText(outputFps)} fps: ${fate}`;
}
