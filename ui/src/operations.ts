// What the controls and the shell's notifications start: each operation calls the core through
// the command module and changes the page state only through the transitions of state/.
import {
  attachLogForwarding,
  normaliseError,
  notifyIfInactive,
  openDialog,
  openPath,
  openUrl,
  pageReady,
  relaunch,
  revealItemInDir,
  saveDialog,
  type UnlistenFn,
} from './bridge';
import { invoke, listen, type PreferencesChange } from './commands';
import { clearError, expireUndo, reportError, reportErrorOr, showNotice, showSuccess } from './state/flashes';
import { initialState, isValidSpeed } from './state/page';
import {
  alreadyQueued,
  appendInspected,
  clearAllWithUndo,
  restoreRows,
  appendUnreadable,
  beginImport,
  endImport,
  importNotice,
  isSupportedPath,
  knownPath,
  notAVideo,
  readingFile,
  retryPath,
  SUPPORTED_EXTENSIONS,
  supportedPaths,
  UNSUPPORTED_FILES_MESSAGE,
} from './state/queue';
import { baseName, folderOf } from './state/format';
import type { Undo } from './state/page';
import { commitSpeedText, deletedPresetMessage, presetPitch, presetsLoaded, restoredPresetMessage, savedPresetMessage, selectedPreset } from './state/speed';
import { INVALID_SPEED_MESSAGE } from './state/speedInput';
import {
  applyBatchRejection,
  applyBatchResult,
  applyProgress,
  batchRequest,
  beginCancel,
  beginRun,
  cancelFailed,
  planRun,
  runEndedNotice,
} from './state/run';
import { chosenFolder, exportDirSaved, rememberedChoices, restoreChoices, sameChoices, settingsLoaded } from './state/settings';
import { historyLoaded, toStored, unstoredEntries } from './state/history';
import { friendlyHelperError } from './state/helperErrors';
import { clearHistory } from './state/run';
import { ADD_VIDEOS_TITLE, lastAddedFolder } from './state/dialogs';
import { applyAppearance, type Appearance } from './appearance';
import type { Store } from './state/store';
import {
  COPIED_EMAIL_MESSAGE,
  COPIED_LOG_PATH_MESSAGE,
  COPY_EMAIL_FAILED,
  COPY_LOG_PATH_FAILED,
  LOG_FOLDER_FAILED,
  MAIL_APP_URL,
  openedLogFolderMessage,
  SUPPORT_EMAIL,
  SUPPORT_ZIP_FAILED,
  supportZipName,
  supportZipSavedMessage,
  WEBSITE_FAILED,
  WEBSITE_URL,
} from './state/support';
import {
  beginCheck,
  beginInstall,
  canInstall,
  checkAnswered,
  checkFailed,
  downloadFinished,
  downloadProgress,
  endCheck,
  installCancelled,
  installFailed,
} from './state/update';

export const LAUNCH_CHECK_DELAY_MS = 2000;

// Filters, inspects and enqueues paths, one inspection at a time, saying which file it reads. A
// path already queued as failed or cancelled is queued again, an unreadable one is read again;
// what was skipped is told once at the end.
export async function importPaths(store: Store, paths: readonly string[]): Promise<void> {
  const kept = supportedPaths(paths);
  if (kept.length === 0) {
    store.update((s) => reportError(s, { message: UNSUPPORTED_FILES_MESSAGE }));
    return;
  }
  const skipped = paths.filter((path) => !isSupportedPath(path)).map(notAVideo);
  const queuedAgain: string[] = [];
  store.update((s) => beginImport(s, kept.length));
  try {
    for (const [i, path] of kept.entries()) {
      store.update((s) => readingFile(s, i + 1, kept.length));
      const known = knownPath(store.get(), path);
      if (known === 'already queued') {
        skipped.push(alreadyQueued(path));
        continue;
      }
      if (known === 'retry') {
        store.update((s) => retryPath(s, path));
        queuedAgain.push(baseName(path));
        continue;
      }
      try {
        const meta = await invoke('inspect_video', { path });
        store.update((s) => appendInspected(s, path, meta));
      } catch (error) {
        store.update((s) => appendUnreadable(s, path, normaliseError(error).message));
      }
    }
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  } finally {
    store.update(endImport);
  }
  const notice = importNotice(skipped, queuedAgain);
  if (notice !== null) store.update((s) => showNotice(s, notice));
}

export async function browse(store: Store): Promise<void> {
  if (store.get().processing) return;
  store.update(clearError);
  let picked: string | string[] | null;
  try {
    picked = await openDialog({
      title: ADD_VIDEOS_TITLE,
      multiple: true,
      defaultPath: lastAddedFolder(store.get()) ?? undefined,
      fallbackFolder: 'videos',
      filters: [{ name: 'Video', extensions: [...SUPPORTED_EXTENSIONS] }],
    });
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
    return;
  }
  if (picked === null) return;
  await importPaths(store, Array.isArray(picked) ? picked : [picked]);
}

// Reveals a file in the file manager; a failure becomes the error flash's text.
export async function reveal(store: Store, path: string): Promise<void> {
  try {
    await revealItemInDir(path);
  } catch (error) {
    store.update((s) => reportError(s, friendlyHelperError('file-manager', normaliseError(error))));
  }
}

export async function loadPresets(store: Store): Promise<void> {
  try {
    const presets = await invoke('list_presets');
    store.update((s) => presetsLoaded(s, presets));
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

// With `restore` (at start-up), the rail takes back the speed, audio choice and preset it had.
export async function loadSettings(store: Store, restore = false): Promise<void> {
  try {
    const settings = await invoke('get_settings');
    store.update((s) => (restore ? restoreChoices(settingsLoaded(s, settings), settings) : settingsLoaded(s, settings)));
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

export async function chooseAppearance(store: Store, appearance: Appearance): Promise<void> {
  await saveSetting(store, { appearance });
}

// A setting of the Settings view: shown at once, stored, and taken back from the core's answer.
export async function saveSetting(store: Store, change: Pick<PreferencesChange, 'appearance' | 'keepFileDates' | 'webmVideo' | 'losslessWhenPossible'>): Promise<void> {
  store.update((s) => ({ ...s, ...change }));
  try {
    const settings = await invoke('save_preferences', { change });
    store.update((s) => settingsLoaded(s, settings));
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

// The stored History, before anything the page recorded since it started.
export async function loadHistory(store: Store): Promise<void> {
  try {
    const stored = await invoke('get_history');
    store.update((s) => historyLoaded(s, stored));
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

export async function clearStoredHistory(store: Store): Promise<void> {
  store.update(clearHistory);
  try {
    await invoke('clear_history');
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

export const REMEMBER_DELAY_MS = 400;

// Keeps what outlives the window in step with the page: the appearance is painted at once, the
// rail's choices are stored a moment after they settle, and new History entries are stored as
// they are recorded. Answers the function that stops it.
export function rememberBetweenStarts(store: Store): () => void {
  let saved = rememberedChoices(store.get());
  let timer: ReturnType<typeof setTimeout> | null = null;
  let appearance = store.get().appearance;
  let history = store.get().history;
  const storedIds = new Set(history.map((e) => e.id));
  applyAppearance(appearance);
  const stop = store.subscribe(() => {
    const s = store.get();
    if (s.appearance !== appearance) {
      appearance = s.appearance;
      applyAppearance(appearance);
    }
    if (s.history !== history) {
      history = s.history;
      const added = unstoredEntries(history, storedIds);
      for (const entry of added) storedIds.add(entry.id);
      if (added.length > 0)
        invoke('add_history', { entries: added.map(toStored) }).catch((error) => store.update((st) => reportError(st, normaliseError(error))));
    }
    const choices = rememberedChoices(s);
    if (sameChoices(choices, saved)) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      saved = choices;
      invoke('save_preferences', { change: choices }).catch(() => {
        // Not remembering the rail is not worth a flash; the next change tries again.
        saved = rememberedChoices(initialState);
      });
    }, REMEMBER_DELAY_MS);
  });
  return () => {
    stop();
    if (timer !== null) clearTimeout(timer);
  };
}

// Saves the speed in force under the typed name. What the custom box holds is committed first, so
// a preset is never saved with a speed other than the one the box shows; a refused box stops it.
export async function savePreset(store: Store): Promise<void> {
  store.update(commitSpeedText);
  const s = store.get();
  if (s.speedTextError !== null || !isValidSpeed(s.speed)) {
    store.update((st) => reportError(st, { message: INVALID_SPEED_MESSAGE }));
    return;
  }
  if (s.savingPreset) return;
  store.update((st) => clearError({ ...st, savingPreset: true }));
  try {
    const saved = await invoke('save_preset', { name: s.newPresetName, speed: s.speed, preservePitch: presetPitch(s) });
    store.update((st) => ({ ...st, newPresetName: '' }));
    await loadPresets(store);
    store.update((st) => showSuccess({ ...st, selectedPresetId: saved.id }, savedPresetMessage(saved.name)));
  } catch (error) {
    store.update((st) => reportError(st, normaliseError(error)));
  } finally {
    store.update((st) => ({ ...st, savingPreset: false }));
  }
}

// Deletes the highlighted preset when it is a custom one.
export async function deleteSelectedPreset(store: Store): Promise<void> {
  const preset = selectedPreset(store.get());
  if (!preset || preset.kind !== 'custom') return;
  // The flash of an earlier save would stand beside this one's notice.
  store.update((s) => ({ ...clearError(s), successMessage: null }));
  try {
    await invoke('delete_preset', { id: preset.id });
    // The notice comes with the list that no longer holds the preset.
    await loadPresets(store);
    offerUndo(store, deletedPresetMessage(preset.name), { kind: 'preset', preset });
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

// How long a removal can be undone.
export const UNDO_MS = 10_000;

// Shows a removal's notice with "Undo" for UNDO_MS.
function offerUndo(store: Store, text: string, undo: Undo): void {
  store.update((s) => showNotice(s, text, undo));
  const notice = store.get().notice;
  if (notice) setTimeout(() => store.update((s) => expireUndo(s, notice)), UNDO_MS);
}

// "Clear all": the queue empties, and "Undo" brings its rows back for a while.
export function clearQueue(store: Store): void {
  store.update(clearAllWithUndo);
  const notice = store.get().notice;
  if (notice?.undo) setTimeout(() => store.update((s) => expireUndo(s, notice)), UNDO_MS);
}

// "Undo" of the notice: the rows come back, or the preset is saved again.
export async function undoRemoval(store: Store): Promise<void> {
  const undo = store.get().notice?.undo;
  if (!undo) return;
  if (undo.kind === 'rows') {
    store.update((s) => restoreRows(s, undo));
    return;
  }
  const { preset } = undo;
  store.update((s) => ({ ...clearError(s), notice: null }));
  try {
    const saved = await invoke('save_preset', { name: preset.name, speed: preset.speed, preservePitch: preset.preservePitch });
    await loadPresets(store);
    store.update((s) => showSuccess({ ...s, selectedPresetId: saved.id }, restoredPresetMessage(saved.name)));
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

// "Open output folder": the folder of the last output, in the file manager.
export async function openOutputFolder(store: Store): Promise<void> {
  const last = store.get().lastOutputPath;
  if (!last) return;
  try {
    await openPath(folderOf(last));
  } catch (error) {
    store.update((s) => reportError(s, friendlyHelperError('file-manager', normaliseError(error))));
  }
}

// The "×" of a preset row: that preset becomes the highlighted one and is deleted.
export async function deletePresetRow(store: Store, id: string): Promise<void> {
  if (store.get().processing) return;
  store.update((s) => ({ ...s, selectedPresetId: id }));
  await deleteSelectedPreset(store);
}

// Process: the pending rows go to the core as one batch; its answer (or refusal) concludes the
// run. A desktop notification tells a user who is in another window that the run ended.
export async function startRun(store: Store): Promise<void> {
  const run = planRun(store.get());
  if (!run) return;
  store.update((s) => beginRun(s, run));
  const request = batchRequest(store.get(), run);
  try {
    const result = await invoke('process_batch', { request });
    store.update((s) => applyBatchResult(s, run, result, Date.now()));
  } catch (error) {
    store.update((s) => applyBatchRejection(s, run, normaliseError(error), Date.now()));
  }
  notifyIfInactive(runEndedNotice(store.get())).catch((error) =>
    console.debug('notify:', normaliseError(error).message),
  );
}

export async function cancelRun(store: Store): Promise<void> {
  const before = store.get();
  store.update(beginCancel);
  if (store.get() === before) return;
  try {
    await invoke('cancel_processing');
  } catch (error) {
    store.update((s) => cancelFailed(s, normaliseError(error)));
  }
}

export async function checkForUpdate(store: Store, manual: boolean): Promise<void> {
  store.update((s) => beginCheck(s, manual));
  try {
    const offer = await invoke('check_app_update');
    store.update((s) => checkAnswered(s, offer, manual));
  } catch (error) {
    const failure = normaliseError(error);
    if (!manual) console.debug('check_app_update (launch):', failure.message);
    const friendly = friendlyHelperError('update-check', failure);
    store.update((s) => checkFailed(s, friendly.message, manual, friendly.technical));
  } finally {
    store.update(endCheck);
  }
}

// "Update now" or "Install {version}": download and install the offer, then restart into it.
// Counts installs and their cancellations, so that an install the user cancelled does not report
// its failure ("The update was cancelled.") afterwards.
let installRun = 0;

export async function installUpdate(store: Store): Promise<void> {
  if (!canInstall(store.get())) return;
  const run = ++installRun;
  store.update(beginInstall);
  try {
    await invoke('install_app_update');
    if (run !== installRun) return;
    await relaunch();
  } catch (error) {
    if (run !== installRun) return;
    store.update((s) => installFailed(s, normaliseError(error).message));
  }
}

// "Later" during the download: the core stops it and removes what it had saved.
export async function cancelUpdate(store: Store): Promise<void> {
  if (!store.get().installingUpdate) return;
  installRun += 1;
  store.update(installCancelled);
  try {
    await invoke('cancel_update');
  } catch (error) {
    console.debug('cancel_update:', normaliseError(error).message);
  }
}

export async function chooseExportFolder(store: Store): Promise<void> {
  let folder: string | null;
  try {
    folder = chosenFolder(
      await openDialog({ directory: true, multiple: false, defaultPath: store.get().exportDir ?? undefined, fallbackFolder: 'videos' }),
    );
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
    return;
  }
  if (folder === null) return;
  await saveExportFolder(store, folder);
}

// Saves the export folder; none means next to each source file.
export async function saveExportFolder(store: Store, folder: string | null): Promise<void> {
  try {
    const settings = await invoke('save_export_dir', { exportDir: folder });
    store.update((s) => exportDirSaved(s, settings));
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

export async function openWebsite(store: Store): Promise<void> {
  try {
    await openUrl(WEBSITE_URL);
  } catch (error) {
    store.update((s) => reportErrorOr(s, normaliseError(error), WEBSITE_FAILED));
  }
}

export async function openMailApp(store: Store): Promise<void> {
  try {
    await openUrl(MAIL_APP_URL);
  } catch (error) {
    store.update((s) => reportError(s, friendlyHelperError('mail', normaliseError(error))));
  }
}

export async function copyEmail(store: Store): Promise<void> {
  try {
    await navigator.clipboard.writeText(SUPPORT_EMAIL);
    store.update((s) => showSuccess(s, COPIED_EMAIL_MESSAGE));
  } catch {
    store.update((s) => reportError(s, { message: COPY_EMAIL_FAILED }));
  }
}

export async function exportSupport(store: Store, now: Date = new Date()): Promise<void> {
  if (store.get().exportingSupport) return;
  store.update((s) => clearError({ ...s, exportingSupport: true }));
  try {
    const path = await saveDialog({
      defaultPath: supportZipName(now),
      fallbackFolder: 'downloads',
      filters: [{ name: 'Zip archive', extensions: ['zip'] }],
    });
    if (path === null) return;
    const result = await invoke('export_support_zip', { outputPath: path });
    store.update((s) => showSuccess(s, supportZipSavedMessage(result.filesIncluded)));
    revealItemInDir(result.zipPath).catch(() => {});
  } catch (error) {
    store.update((s) => reportErrorOr(s, normaliseError(error), SUPPORT_ZIP_FAILED));
  } finally {
    store.update((s) => ({ ...s, exportingSupport: false }));
  }
}

export async function openLogFolder(store: Store): Promise<void> {
  store.update(clearError);
  try {
    const path = await invoke('open_log_dir');
    store.update((s) => showSuccess(s, openedLogFolderMessage(path)));
  } catch (error) {
    store.update((s) => reportErrorOr(s, normaliseError(error), LOG_FOLDER_FAILED));
  }
}

export async function copyLogPath(store: Store): Promise<void> {
  store.update(clearError);
  try {
    const path = await invoke('get_log_dir');
    await navigator.clipboard.writeText(path);
    store.update((s) => showSuccess(s, COPIED_LOG_PATH_MESSAGE));
  } catch (error) {
    store.update((s) => reportErrorOr(s, normaliseError(error), COPY_LOG_PATH_FAILED));
  }
}

// Start-up of the page, in order; yields the tear-down.
export function startUp(store: Store): () => void {
  let disposed = false;
  const subscriptions: UnlistenFn[] = [];
  let launchCheck: ReturnType<typeof setTimeout> | null = null;
  const keep = (unlisten: UnlistenFn) => (disposed ? unlisten() : subscriptions.push(unlisten));

  (async () => {
    try {
      keep(await attachLogForwarding());
    } catch {
      // Log forwarding is optional.
    }
    try {
      const appStatus = await invoke('get_app_status');
      if (disposed) return;
      store.update((s) => ({ ...s, appStatus }));
      const toolsStatus = await invoke('get_media_tools_status');
      if (disposed) return;
      store.update((s) => ({ ...s, toolsStatus }));
      await loadPresets(store);
      await loadSettings(store, true);
      await loadHistory(store);
      if (disposed) return;
      const forget = rememberBetweenStarts(store);
      subscriptions.push(forget);
    } catch (error) {
      if (disposed) return;
      store.update((s) => ({ ...s, initError: normaliseError(error).message }));
    }
    if (disposed) return;
    try {
      keep(
        await listen('update-download-progress', (p) => store.update((s) => downloadProgress(s, p))),
      );
      keep(
        await listen('update-download-finished', () => store.update(downloadFinished)),
      );
      if (!disposed) launchCheck = setTimeout(() => void checkForUpdate(store, false), LAUNCH_CHECK_DELAY_MS);
      keep(await listen('process-progress', (p) => store.update((s) => applyProgress(s, p))));
      keep(
        await listen('velora://drag-drop', (e) => {
          if (e.type === 'enter' || e.type === 'over') {
            if (!store.get().dragOver) store.update((s) => ({ ...s, dragOver: true }));
          } else if (e.type === 'leave') {
            store.update((s) => ({ ...s, dragOver: false }));
          } else {
            store.update((s) => ({ ...s, dragOver: false }));
            if (!store.get().processing) void importPaths(store, e.paths);
          }
        }),
      );
      // The shell holds its events until the page listens.
      await pageReady();
    } catch {
      // Without the shell there are no events.
    }
  })();

  return () => {
    disposed = true;
    if (launchCheck !== null) clearTimeout(launchCheck);
    for (const unlisten of subscriptions.splice(0)) unlisten();
  };
}
