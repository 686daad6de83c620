// The rail's audio choice. Above FAST_AUDIO_ABOVE the rail pre-selects "remove": the choice made
// up to that speed is kept aside and comes back when the speed does.
import type { AudioChoice, Preset } from '../commands';
import type { PageState } from './page';

export const FAST_AUDIO_ABOVE = 4;
export const FAST_AUDIO_NOTE = 'Audio above 4x is rarely useful';

export const AUDIO_CHOICES: readonly { value: AudioChoice; label: string; hint: string }[] = [
  { value: 'keep-pitch', label: 'Keep the pitch', hint: 'Keeps voices natural' },
  { value: 'follow-speed', label: 'Follow the speed', hint: 'Pitch rises and falls' },
  { value: 'remove', label: 'Remove the audio', hint: 'No sound' },
];

export type AudioSlots = Pick<PageState, 'audio' | 'fastAudio'>;

export const isFast = (speed: number) => speed > FAST_AUDIO_ABOVE;

// The choice for a video made at `speed`: the one above 4x or the one up to it.
export function audioAt(s: AudioSlots, speed: number): AudioChoice {
  return isFast(speed) ? s.fastAudio : s.audio;
}

// The choice the rail shows, for its own speed.
export function railAudio(s: AudioSlots & Pick<PageState, 'speed'>): AudioChoice {
  return audioAt(s, s.speed);
}

// The slots once the speed becomes `speed`, the choice `audio` being made for that speed (none:
// the slots as they are). Up to 4x the slot above is "remove" again, ready for the next time.
export function slotsAt(s: AudioSlots, speed: number, audio: AudioChoice | null = null): AudioSlots {
  if (isFast(speed)) return { audio: s.audio, fastAudio: audio ?? s.fastAudio };
  return { audio: audio ?? s.audio, fastAudio: 'remove' };
}

// Presets store the older form: a kept or followed pitch.
export const presetAudio = (preset: Pick<Preset, 'preservePitch'>): AudioChoice => (preset.preservePitch ? 'keep-pitch' : 'follow-speed');
export const keepsPitch = (audio: AudioChoice) => audio === 'keep-pitch';
