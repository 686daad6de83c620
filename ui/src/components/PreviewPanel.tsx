import { X } from 'lucide-react';
import { useCallback, useEffect, useLayoutEffect, useRef, type KeyboardEvent } from 'react';
import { convertFileSrc } from '../bridge';
import { cancelPreviewWork, makeProxy, makeSample, measureSize } from '../previewOperations';
import { formatDuration, formatSpeed } from '../state/format';
import type { PageState } from '../state/page';
import { planText } from '../state/planLine';
import { sizeKey } from '../state/sizeEstimate';
import {
  mediaTime,
  playback,
  played,
  seekBy,
  seekTo,
  setPlaying,
  settingsChanged,
  showSource,
  sourceFailed,
  sourceTime,
  toggleCompare,
  togglePlaying,
  SEEK_STEP_SECS,
  type PreviewState,
} from '../state/preview';
import { closePreviewPanel, previewedRow, previewSettings } from '../state/previewRow';
import type { Store } from '../state/store';
import { usePageValue } from './page';

const selectPanel = (s: PageState) => {
  const item = previewedRow(s);
  const settings = item ? previewSettings(s, item) : null;
  return {
    item,
    preview: s.preview,
    speed: settings?.speed ?? 1,
    audio: settings?.audio ?? 'keep-pitch',
    smoothMotion: settings?.smoothMotion ?? false,
    exportDir: s.exportDir,
    webmVideo: s.webmVideo,
    measuredBytes: item && settings ? (s.sizes[sizeKey(item.path, settings)] ?? null) : null,
    lossless: s.losslessWhenPossible,
  };
};

const updatePreview = (store: Store, change: (p: PreviewState) => PreviewState) =>
  store.update((s) => {
    const preview = change(s.preview);
    return preview === s.preview ? s : { ...s, preview };
  });

function loadable(path: string): string | null {
  try {
    return convertFileSrc(path);
  } catch {
    return null;
  }
}

// Where the focus goes back to when the panel closes: its row.
function focusRow(rowId: string | null) {
  if (rowId === null) return;
  requestAnimationFrame(() => document.querySelector<HTMLElement>(`[data-row-id="${CSS.escape(rowId)}"]`)?.focus());
}

// The preview of the chosen row: its picture and sound at the row's speed and audio choice, a 1x
// comparison, a real 5 s sample, and the plan of what the run will make.
export default function PreviewPanel() {
  const [{ item, preview, speed, audio, smoothMotion, exportDir, webmVideo, measuredBytes, lossless }, store] = usePageValue(selectPanel);
  const video = useRef<HTMLVideoElement>(null);
  const panel = useRef<HTMLElement>(null);
  const rowId = preview.rowId;
  const duration = item?.meta?.durationSecs ?? null;
  const { rate, preservesPitch, muted, note } = playback(preview, speed, audio);
  const media = preview.media;
  const sample = preview.sample;

  let src: string | null = null;
  if (item && preview.showingSample && sample.status === 'ready') src = loadable(sample.path);
  else if (item && media.kind === 'source') src = loadable(item.path);
  else if (media.kind === 'proxy') src = loadable(media.path);

  // The core stops what it makes for a row once the panel leaves it.
  useEffect(() => {
    if (rowId === null) return;
    return cancelPreviewWork;
  }, [rowId]);

  // The panel opens below the queue: on a short screen it is scrolled into sight, whole where it
  // fits.
  useEffect(() => {
    if (rowId === null) return;
    const reduced = window.matchMedia?.('(prefers-reduced-motion: reduce)').matches ?? false;
    panel.current?.scrollIntoView?.({ block: 'nearest', behavior: reduced ? 'auto' : 'smooth' });
  }, [rowId]);

  // A source the player cannot show: a proxy around the position.
  const proxyAt = media.kind === 'proxy-making' ? media.atSecs : null;
  useEffect(() => {
    if (proxyAt === null || rowId === null || !item) return;
    void makeProxy(store, rowId, item.path, proxyAt);
  }, [proxyAt, rowId, item?.path, store]);

  // A sample made with other settings says nothing of the next run.
  const settingsKey = `${speed}|${audio}|${smoothMotion}`;
  const lastSettings = useRef(settingsKey);
  useEffect(() => {
    if (lastSettings.current === settingsKey) return;
    lastSettings.current = settingsKey;
    updatePreview(store, settingsChanged);
  }, [settingsKey, store]);

  // The output's size for these settings, measured once they have stayed a moment.
  useEffect(() => {
    if (!item || item.meta === null) return;
    const timer = setTimeout(() => void measureSize(store, item, { speed, audio, smoothMotion }), 600);
    return () => clearTimeout(timer);
  }, [item?.path, settingsKey, store]);

  // Speed and sound apply at once, also while playing.
  useLayoutEffect(() => {
    const v = video.current;
    if (!v) return;
    v.defaultPlaybackRate = rate;
    v.playbackRate = rate;
    v.preservesPitch = preservesPitch;
    v.muted = muted;
  });

  useEffect(() => {
    const v = video.current;
    if (!v || !src) return;
    if (preview.playing) v.play().catch(() => updatePreview(store, (p) => setPlaying(p, false)));
    else v.pause();
  }, [preview.playing, src, store]);

  const onLoaded = () => {
    const v = video.current;
    if (!v) return;
    const s = store.get().preview;
    if (!s.showingSample) v.currentTime = mediaTime(s);
    v.playbackRate = rate;
  };
  const onTime = () => {
    const v = video.current;
    if (!v) return;
    updatePreview(store, (p) => (p.showingSample ? p : played(p, sourceTime(p, v.currentTime))));
  };
  const onError = () => updatePreview(store, (p) => (p.showingSample ? setPlaying(p, false) : sourceFailed(p)));

  const seek = useCallback(
    (change: (p: PreviewState) => PreviewState) => {
      const before = store.get().preview;
      const after = change(before);
      if (after === before) return;
      updatePreview(store, () => after);
      const v = video.current;
      if (v && after.media === before.media) v.currentTime = mediaTime(after);
    },
    [store],
  );

  const close = useCallback(() => {
    const id = store.get().preview.rowId;
    store.update(closePreviewPanel);
    focusRow(id);
  }, [store]);

  const onKeyDown = (e: KeyboardEvent<HTMLElement>) => {
    if (e.ctrlKey || e.metaKey || e.altKey) return;
    const target = e.target as HTMLElement;
    const onControl = target.tagName === 'BUTTON';
    if (e.key === 'Escape') {
      e.preventDefault();
      close();
    } else if (e.key === ' ' && !onControl) {
      e.preventDefault();
      updatePreview(store, togglePlaying);
    } else if (e.key === 'ArrowLeft' || e.key === 'ArrowRight') {
      e.preventDefault();
      seek((p) => seekBy(p, e.key === 'ArrowLeft' ? -SEEK_STEP_SECS : SEEK_STEP_SECS, duration));
    }
  };

  if (!item || rowId === null) return null;
  const plan = planText({ path: item.path, fileName: item.fileName, meta: item.meta, settings: { speed, audio, smoothMotion }, exportDir, webmVideo, measuredBytes, lossless });
  const position = preview.positionSecs;
  const showingSample = preview.showingSample && sample.status === 'ready';
  return (
    <section ref={panel} className="card preview-panel" aria-labelledby="preview-title" data-testid="preview-panel" onKeyDown={onKeyDown}>
      <div className="card-head">
        <h2 className="card-title preview-title" id="preview-title" title={item.fileName}>
          {showingSample ? `Sample of ${item.fileName}` : `Preview of ${item.fileName}`}
        </h2>
        <button type="button" className="icon-button" aria-label="Close preview" onClick={close}>
          <X size={16} aria-hidden="true" />
        </button>
      </div>
      <div className="preview-stage">
        {src ? (
          <video
            key={src}
            ref={video}
            src={src}
            aria-label={`Preview of ${item.fileName}`}
            data-testid="preview-video"
            data-media={showingSample ? 'sample' : media.kind}
            tabIndex={0}
            playsInline
            preload="auto"
            onLoadedMetadata={onLoaded}
            onTimeUpdate={onTime}
            onPlay={() => updatePreview(store, (p) => setPlaying(p, true))}
            onPause={() => updatePreview(store, (p) => setPlaying(p, false))}
            onEnded={() => updatePreview(store, (p) => setPlaying(p, false))}
            onError={onError}
            onClick={() => updatePreview(store, togglePlaying)}
          />
        ) : (
          <p className="preview-status" role="status" data-testid="preview-status">
            {media.kind === 'unplayable' ? media.message : 'Making a preview this player can show\u2026'}
          </p>
        )}
      </div>
      <div className="preview-controls">
        <button type="button" className="button small preview-play" disabled={!src} onClick={() => updatePreview(store, togglePlaying)}>
          {preview.playing ? 'Pause' : 'Play'}
        </button>
        {showingSample ? (
          <span className="preview-time" data-testid="preview-time">
            Sample {formatDuration(sample.durationSecs)} at {formatSpeed(speed)}, from {formatDuration(sample.startSecs)}
          </span>
        ) : (
          <>
            <input
              type="range"
              className="preview-seek"
              aria-label="Position in the source"
              min={0}
              max={duration ?? 0}
              step={0.1}
              value={Math.min(position, duration ?? position)}
              disabled={!duration}
              onChange={(e) => seek((p) => seekTo(p, Number(e.target.value), duration))}
            />
            <span className="preview-time" data-testid="preview-time">
              {formatDuration(position)} / {formatDuration(duration)}
              <span className="muted"> · output {formatDuration(position / speed)} / {formatDuration(duration === null ? null : duration / speed)}</span>
            </span>
          </>
        )}
      </div>
      <div className="preview-controls">
        {showingSample ? (
          <button type="button" className="button small" onClick={() => updatePreview(store, showSource)}>
            Back to the clip
          </button>
        ) : (
          <button type="button" className="button small" aria-pressed={preview.compare} disabled={!src} onClick={() => updatePreview(store, toggleCompare)}>
            Compare 1x
          </button>
        )}
        <button type="button" className="button small" disabled={sample.status === 'making'} onClick={() => void makeSample(store)}>
          {sample.status === 'making' ? 'Encoding the sample\u2026' : 'Encode a 5 s sample'}
        </button>
        <span className="preview-mode muted" data-testid="preview-mode">
          {showingSample ? 'The sample as the run makes it' : preview.compare ? 'Playing at 1x to compare' : `Playing at ${formatSpeed(rate)}`}
        </span>
      </div>
      {note && !preview.compare && !showingSample && (
        <p className="hint" data-testid="preview-note">
          {note}
        </p>
      )}
      {sample.status === 'failed' && (
        <p className="row-error" role="alert">
          {sample.message}
        </p>
      )}
      <p className="preview-plan" data-testid="preview-plan">
        {plan}
      </p>
    </section>
  );
}
