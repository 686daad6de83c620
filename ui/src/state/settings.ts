// The export folder as the Settings view shows it, and the answers of the settings commands.
import type { AppSettings } from '../commands';
import { clearError, showSuccess } from './flashes';
import type { PageState } from './page';

export const SOURCE_FOLDER_LABEL = 'Next to each source file';
export const EXPORT_FOLDER_SAVED = 'Export folder saved. All future videos will go here.';
export const SOURCE_FOLDER_SAVED = 'Exports will write next to each source file.';

export function exportFolderLabel(s: Pick<PageState, 'exportDir'>): string {
  return s.exportDir ?? SOURCE_FOLDER_LABEL;
}

export function settingsLoaded(s: PageState, settings: AppSettings): PageState {
  return { ...s, exportDir: settings.exportDir ?? null };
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
