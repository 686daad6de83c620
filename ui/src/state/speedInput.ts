// What a person may type for a speed: "1.5", "1,5", "1.5x", "150%". A value outside the supported
// range, or text that is no number, is refused with a message that names the range in words.
import { formatSpeed } from './format';
import { MAX_SPEED, MIN_SPEED, isValidSpeed } from './page';

export const SPEED_RANGE_TEXT = `${formatSpeed(MIN_SPEED)} – ${formatSpeed(MAX_SPEED)}`;
export const INVALID_SPEED_MESSAGE = `Speed must be between ${formatSpeed(MIN_SPEED)} and ${formatSpeed(MAX_SPEED)}.`;

export type SpeedParse = { ok: true; speed: number } | { ok: false; message: string };

// A number with a point or a comma as its decimal mark, an optional sign, and either an "x" (or
// "×") after it, or a per cent sign.
const SPEED_PATTERN = /^([+-]?(?:\d+(?:[.,]\d*)?|[.,]\d+))\s*(x|×|%)?$/i;

export function parseSpeed(text: string): SpeedParse {
  const typed = text.trim();
  if (typed === '') return { ok: false, message: INVALID_SPEED_MESSAGE };
  const match = SPEED_PATTERN.exec(typed);
  if (!match) return { ok: false, message: `\u201c${typed}\u201d is not a speed. ${INVALID_SPEED_MESSAGE}` };
  const number = Number(match[1].replace(',', '.'));
  const speed = match[2] === '%' ? number / 100 : number;
  if (!isValidSpeed(speed)) return { ok: false, message: `${formatSpeed(speed)} is out of range. ${INVALID_SPEED_MESSAGE}` };
  return { ok: true, speed };
}
