// The export folder as the Settings view shows it, and the answers of the settings commands.
import type { AppSettings, PreferencesChange } from '../commands';
import { clearError, showSuccess } from './flashes';
import { speedToText } from './format';
import { isFast, railAudio } from './audio';
import { isValidSpeed, type PageState, type SettingsSlice } from './page';
import { presetMatches, rematchPreset } from './speed';

export const SOURCE_FOLDER_LABEL = 'Next to each source file';
export const EXPORT_FOLDER_SAVED = 'Export folder saved. All future videos will go here.';
export const SOURCE_FOLDER_SAVED = 'Exports will write next to each source file.';

export function exportFolderLabel(s: Pick<SettingsSlice, 'exportDir'>): string {
  return s.exportDir ?? SOURCE_FOLDER_LABEL;
}

export function settingsLoaded<S extends SettingsSlice>(s: S, settings: AppSettings): S {
  return {
    ...s,
    exportDir: settings.exportDir ?? null,
    appearance: settings.appearance ?? 'system',
    keepFileDates: settings.keepFileDates ?? true,
    webmVideo: settings.webmVideo ?? 'vp9',
    losslessWhenPossible: settings.losslessWhenPossible ?? true,
  };
}

// At start-up: the speed, audio choice and preset in force when the window was last used. A
// remembered preset is highlighted again only while it still exists and matches.
export function restoreChoices(s: PageState, settings: AppSettings): PageState {
  let next = s;
  const speed = settings.lastSpeed;
  if (speed !== null && speed !== undefined && isValidSpeed(speed))
    next = { ...next, speed, speedText: speedToText(speed), speedTextError: null };
  const audio = settings.lastAudio;
  if (audio && isFast(next.speed)) {
    // Only the choice in force is stored: a kept or followed pitch above 4x stands for the choice
    // up to 4x too; "remove" leaves that one as it is.
    next = { ...next, fastAudio: audio, audio: audio === 'remove' ? next.audio : audio };
  } else if (audio) {
    next = { ...next, audio, fastAudio: 'remove' };
  }
  const preset = next.presets.find((p) => p.id === settings.lastPresetId && presetMatches(p, next.speed, railAudio(next)));
  return preset ? { ...next, selectedPresetId: preset.id } : rematchPreset(next);
}

// What the window remembers of the rail.
export function rememberedChoices(s: Pick<PageState, 'speed' | 'audio' | 'fastAudio' | 'selectedPresetId'>): Required<Pick<PreferencesChange, 'lastSpeed' | 'lastAudio' | 'lastPresetId'>> {
  return {
    lastSpeed: s.speed,
    lastAudio: railAudio(s),
    lastPresetId: s.selectedPresetId === '' ? null : s.selectedPresetId,
  };
}

export function sameChoices(a: ReturnType<typeof rememberedChoices>, b: ReturnType<typeof rememberedChoices>): boolean {
  return a.lastSpeed === b.lastSpeed && a.lastAudio === b.lastAudio && a.lastPresetId === b.lastPresetId;
}

// The answer of save_export_dir: the folder it now holds, the success flash, no error flash.
export function exportDirSaved(s: PageState, settings: AppSettings): PageState {
  const next = settingsLoaded(s, settings);
  return clearError(showSuccess(next, next.exportDir === null ? SOURCE_FOLDER_SAVED : EXPORT_FOLDER_SAVED));
}

// The first folder of an open dialog's answer, or none when the user chose nothing.
export function chosenFolder(picked: string | string[] | null): string | null {
  const first = Array.isArray(picked) ? picked[0] : picked;
  return first ? first : null;
}
