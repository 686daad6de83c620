// What the controls and the shell's notifications start: each operation calls the core through
// the command module and changes the page state only through the transitions of state/.
import {
  attachLogForwarding,
  normaliseError,
  notifyIfInactive,
  onDragDropEvent,
  openDialog,
  pageReady,
  revealItemInDir,
  type UnlistenFn,
} from './bridge';
import * as core from './commands';
import { clearError, reportError, showSuccess } from './state/flashes';
import { isValidSpeed } from './state/page';
import {
  appendFailed,
  appendInspected,
  beginImport,
  endImport,
  isQueued,
  SUPPORTED_EXTENSIONS,
  supportedPaths,
  UNSUPPORTED_FILES_MESSAGE,
} from './state/queue';
import { deletedPresetMessage, INVALID_SPEED_MESSAGE, presetsLoaded, savedPresetMessage, selectedPreset } from './state/speed';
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
import type { Store } from './state/store';

export const LAUNCH_CHECK_DELAY_MS = 2000;

// Filters, inspects and enqueues paths, one inspection at a time.
export async function importPaths(store: Store, paths: readonly string[]): Promise<void> {
  const kept = supportedPaths(paths);
  if (kept.length === 0) {
    store.update((s) => reportError(s, { message: UNSUPPORTED_FILES_MESSAGE }));
    return;
  }
  store.update(beginImport);
  try {
    for (const path of kept) {
      if (isQueued(store.get(), path)) continue;
      try {
        const meta = await core.inspectVideo(path);
        store.update((s) => appendInspected(s, path, meta));
      } catch (error) {
        store.update((s) => appendFailed(s, path, normaliseError(error).message));
      }
    }
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  } finally {
    store.update(endImport);
  }
}

export async function browse(store: Store): Promise<void> {
  if (store.get().processing) return;
  store.update(clearError);
  let picked: string | string[] | null;
  try {
    picked = await openDialog({ multiple: true, filters: [{ name: 'Video', extensions: [...SUPPORTED_EXTENSIONS] }] });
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
    store.update((s) => reportError(s, { message: normaliseError(error).message }));
  }
}

export async function loadPresets(store: Store): Promise<void> {
  try {
    const presets = await core.listPresets();
    store.update((s) => presetsLoaded(s, presets));
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

export async function loadSettings(store: Store): Promise<void> {
  try {
    const settings = await core.getSettings();
    store.update((s) => ({ ...s, exportDir: settings.exportDir ?? null }));
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
  }
}

export async function savePreset(store: Store): Promise<void> {
  const s = store.get();
  if (!isValidSpeed(s.speed)) {
    store.update((st) => reportError(st, { message: INVALID_SPEED_MESSAGE }));
    return;
  }
  if (s.savingPreset) return;
  store.update((st) => clearError({ ...st, savingPreset: true }));
  try {
    const saved = await core.savePreset(s.newPresetName, s.speed, s.preservePitch);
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
  store.update(clearError);
  try {
    await core.deletePreset(preset.id);
    store.update((s) => showSuccess(s, deletedPresetMessage(preset.name)));
    await loadPresets(store);
  } catch (error) {
    store.update((s) => reportError(s, normaliseError(error)));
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
    const result = await core.processBatch(request);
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
    await core.cancelProcessing();
  } catch (error) {
    store.update((s) => cancelFailed(s, normaliseError(error)));
  }
}

export async function checkForUpdate(store: Store, manual: boolean): Promise<void> {
  store.update((s) => ({ ...s, checkingUpdate: true, updateError: null, updateNotice: manual ? null : s.updateNotice }));
  try {
    const offer = await core.checkAppUpdate();
    store.update((s) => {
      if (offer) {
        return { ...s, updateOffer: offer, updateDismissed: false, updateNotice: manual ? `Version ${offer.version} is available.` : s.updateNotice };
      }
      return { ...s, updateOffer: null, updateNotice: manual ? 'You have the latest version.' : s.updateNotice };
    });
  } catch (error) {
    const { message } = normaliseError(error);
    if (manual) {
      store.update((s) => ({ ...s, updateError: message === '' ? 'Could not check for updates. Try again later.' : message, updateNotice: null }));
    } else {
      console.debug('check_app_update (launch):', message);
    }
  } finally {
    store.update((s) => ({ ...s, checkingUpdate: false }));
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
      const appStatus = await core.getAppStatus();
      if (disposed) return;
      store.update((s) => ({ ...s, appStatus }));
      const toolsStatus = await core.getMediaToolsStatus();
      if (disposed) return;
      store.update((s) => ({ ...s, toolsStatus }));
      await loadPresets(store);
      await loadSettings(store);
    } catch (error) {
      if (disposed) return;
      store.update((s) => ({ ...s, initError: normaliseError(error).message }));
    }
    if (disposed) return;
    try {
      keep(
        await core.onUpdateDownloadProgress((p) =>
          store.update((s) => ({ ...s, downloadedBytes: p.downloaded, downloadTotal: p.contentLength })),
        ),
      );
      keep(
        await core.onUpdateDownloadFinished(() =>
          store.update((s) => (s.downloadTotal ? { ...s, downloadedBytes: s.downloadTotal } : s)),
        ),
      );
      if (!disposed) launchCheck = setTimeout(() => void checkForUpdate(store, false), LAUNCH_CHECK_DELAY_MS);
      keep(await core.onProcessProgress((p) => store.update((s) => applyProgress(s, p))));
      keep(
        await onDragDropEvent((e) => {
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
