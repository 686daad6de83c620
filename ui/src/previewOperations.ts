// What the preview panel asks of the core: a proxy of a source the web view cannot decode, a
// sample encoded as the run would make it, and stopping either when the panel leaves its row.
import { normaliseError } from './bridge';
import { invoke, type ProcessRequest } from './commands';
import type { QueueItem, RowSettings } from './state/page';
import { previewedRow, previewSettings } from './state/previewRow';
import { sizeKey } from './state/sizeEstimate';
import { proxyFailed, proxyMade, sampleFailed, sampleMade, sampleStarted } from './state/preview';
import type { Store } from './state/store';

// Answers from the core for a row the panel no longer shows, or for a clip it stopped asking
// for, change nothing (the transitions check the row and the state they expect).
export async function makeProxy(store: Store, rowId: string, path: string, atSecs: number): Promise<void> {
  try {
    const clip = await invoke('make_preview', { path, positionSecs: atSecs });
    store.update((s) => ({ ...s, preview: proxyMade(s.preview, rowId, clip) }));
  } catch (error) {
    const failure = normaliseError(error);
    if (failure.code === 'cancelled') return;
    store.update((s) => ({ ...s, preview: proxyFailed(s.preview, rowId, failure.message) }));
  }
}

// The request a run would send for the row.
function requestFor(item: QueueItem, settings: RowSettings): ProcessRequest {
  return {
    inputPath: item.path,
    speed: settings.speed,
    preservePitch: settings.audio !== 'follow-speed',
    audio: settings.audio,
    smoothMotion: settings.smoothMotion,
    outputDir: null,
    jobIndex: null,
    jobTotal: null,
  };
}

// The core measures the output's size for the row's settings; the plan line shows it once known.
// A failure leaves the rough figure in place.
export async function measureSize(store: Store, item: QueueItem, settings: RowSettings): Promise<void> {
  const key = sizeKey(item.path, settings);
  if (store.get().sizes[key] !== undefined) return;
  try {
    const { bytes } = await invoke('estimate_size', { request: requestFor(item, settings) });
    store.update((s) => ({ ...s, sizes: { ...s.sizes, [key]: bytes } }));
  } catch {
    // cancelled, or the video could not be measured: the rough figure stays
  }
}

export async function makeSample(store: Store): Promise<void> {
  const s = store.get();
  const item = previewedRow(s);
  if (!item || s.preview.sample.status === 'making') return;
  const settings = previewSettings(s, item);
  const positionSecs = s.preview.positionSecs;
  store.update((st) => ({ ...st, preview: sampleStarted(st.preview) }));
  try {
    const clip = await invoke('make_sample', { request: requestFor(item, settings), positionSecs });
    store.update((st) => ({ ...st, preview: sampleMade(st.preview, item.id, { path: clip.path, startSecs: clip.startSecs, durationSecs: clip.durationSecs }) }));
  } catch (error) {
    const failure = normaliseError(error);
    const message = failure.code === 'cancelled' ? 'The sample was stopped.' : failure.message;
    store.update((st) => ({ ...st, preview: sampleFailed(st.preview, item.id, message) }));
  }
}

// The panel left its row: whatever the core is making for it stops.
export function cancelPreviewWork(): void {
  invoke('cancel_preview').catch(() => undefined);
}
