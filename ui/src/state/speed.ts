// Speed settings and presets: the rail's speed, audio choice, smooth motion and highlighted preset.
import type { AudioChoice, Preset } from '../commands';
import { presetAudio, railAudio, slotsAt } from './audio';
import { clearError } from './flashes';
import { speedToText } from './format';
import { isValidSpeed, type PageState } from './page';
import { parseSpeed } from './speedInput';

export const SPEED_CHIPS = [0.5, 0.75, 1, 1.25, 1.5, 2] as const;
export const PRESET_DOT_COLOURS = ['#38bdf8', '#22c55e', '#a855f7', '#f97316', '#0ea5e9', '#eab308'] as const;
export const PRESET_NAME_MAX = 64;
export const SPEED_MATCH_TOLERANCE = 1e-9;

export function presetDotColour(index: number): string {
  return PRESET_DOT_COLOURS[index % PRESET_DOT_COLOURS.length];
}

export function presetOptionLabel(preset: Preset): string {
  return preset.kind === 'custom' ? `${preset.name} (custom)` : preset.name;
}

// A preset keeps or follows the pitch; "remove" matches none.
export function presetMatches(preset: Preset, speed: number, audio: AudioChoice): boolean {
  return Math.abs(preset.speed - speed) < SPEED_MATCH_TOLERANCE && presetAudio(preset) === audio;
}

// The highlight moves to the first preset, in list order, that matches the speed and audio choice.
export function rematchPreset(s: PageState): PageState {
  const audio = railAudio(s);
  const match = s.presets.find((p) => presetMatches(p, s.speed, audio));
  return { ...s, selectedPresetId: match ? match.id : '' };
}

// Sets the speed and keeps the custom box in step with it: the box then holds the speed in force.
// Crossing 4x switches between the audio choice up to 4x and the one above it.
function withSpeed(s: PageState, speed: number): PageState {
  const written = speedToText(speed);
  const speedText = isValidSpeed(speed) && written !== s.speedText ? written : s.speedText;
  return { ...s, ...slotsAt(s, speed), speed, speedText, speedTextError: null };
}

export function chooseChip(s: PageState, value: number): PageState {
  return rematchPreset(withSpeed(s, value));
}

// What the user types; committed only on change or when the box loses focus.
export function editSpeedText(s: PageState, speedText: string): PageState {
  return { ...s, speedText, speedTextError: null };
}

// A valid speed ("1.5", "1,5", "1.5x", "150%") becomes the speed in force. Anything else leaves
// the speed, the chips and the highlighted preset as they are, and says why under the box.
export function commitSpeedText(s: PageState): PageState {
  const parsed = parseSpeed(s.speedText);
  if (!parsed.ok) return s.speedTextError === parsed.message ? s : { ...s, speedTextError: parsed.message };
  return rematchPreset(clearError(withSpeed({ ...s, speedText: speedToText(parsed.speed) }, parsed.speed)));
}

// The audio choice for the speed in force; above 4x it lasts until the speed is 4x or below again.
export function chooseAudio(s: PageState, audio: AudioChoice): PageState {
  return rematchPreset({ ...s, ...slotsAt(s, s.speed, audio) });
}

export function setSmoothMotion(s: PageState, smoothMotion: boolean): PageState {
  return { ...s, smoothMotion };
}

// A preset sets the speed and its audio choice, above 4x too.
export function applyPreset(s: PageState, preset: Preset): PageState {
  const audio = presetAudio(preset);
  const audioChanged = audio !== railAudio(s);
  const next: PageState = {
    ...s,
    ...slotsAt(s, preset.speed, audio),
    speed: preset.speed,
    speedText: speedToText(preset.speed),
    speedTextError: null,
    selectedPresetId: preset.id,
  };
  return audioChanged ? rematchPreset(next) : next;
}

// The pitch a preset saved now keeps. "Remove" is not stored in presets: the choice up to 4x
// stands for it, and keeps the pitch when it is "remove" too.
export function presetPitch(s: Pick<PageState, 'speed' | 'audio' | 'fastAudio'>): boolean {
  const audio = railAudio(s);
  if (audio !== 'remove') return audio === 'keep-pitch';
  return s.audio !== 'follow-speed';
}

// The drop-down: "Custom settings" (the empty value) only removes the highlight.
export function choosePresetOption(s: PageState, id: string): PageState {
  const preset = s.presets.find((p) => p.id === id);
  return preset ? applyPreset({ ...s, selectedPresetId: id }, preset) : { ...s, selectedPresetId: id };
}

export function selectedPreset(s: Pick<PageState, 'presets' | 'selectedPresetId'>): Preset | undefined {
  return s.presets.find((p) => p.id === s.selectedPresetId);
}

export function setNewPresetName(s: PageState, newPresetName: string): PageState {
  return { ...s, newPresetName };
}

export function canSavePreset(s: Pick<PageState, 'processing' | 'savingPreset' | 'newPresetName'>): boolean {
  return !s.processing && !s.savingPreset && s.newPresetName.trim() !== '';
}

export function canDeletePreset(s: Pick<PageState, 'processing' | 'presets' | 'selectedPresetId'>): boolean {
  return !s.processing && selectedPreset(s)?.kind === 'custom';
}

export function presetsLoaded(s: PageState, presets: Preset[]): PageState {
  return rematchPreset({ ...s, presets });
}

export const savedPresetMessage = (name: string) => `Saved preset \u201c${name}\u201d.`;
export const deletedPresetMessage = (name: string) => `Deleted preset \u201c${name}\u201d.`;
export const restoredPresetMessage = (name: string) => `Restored preset \u201c${name}\u201d.`;
