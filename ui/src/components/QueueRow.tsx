import { X } from 'lucide-react';
import { memo, useCallback, useRef, useState } from 'react';
import { convertFileSrc } from '../bridge';
import type { AudioChoice } from '../commands';
import { formatDuration, formatSpeed } from '../state/format';
import { framePlanLine } from '../state/framePlan';
import type { PageState, QueueItem } from '../state/page';
import { hasLiveThumbnail, isRetryable, rowFacts, statusBadgeText, tileText } from '../state/queue';
import { rowShownSettings, timeLeftVisible } from '../state/run';
import { usePageValue } from './page';
import { activeRowId } from '../state/keyboard';
import { colourPlanLine } from '../state/colourPlan';
import { rowFramePlan } from '../state/lossless';
import { planText } from '../state/planLine';
import { sizeKey } from '../state/sizeEstimate';
import { trackPlanLine } from '../state/trackPlan';
import RowSpeedField from './RowSpeedField';
import { drawStill, releaseVideo, useThumbnailTurn } from './thumbnails';

interface Props {
  id: string;
  // A click (no key) or Enter or Space on the row.
  onSelect(id: string, byKey: string | null): void;
  onRemove(id: string): void;
  onShow(path: string): void;
  onRetry(id: string): void;
}

function Thumbnail({ item }: { item: QueueItem }) {
  // 'video' while the clip loads, 'still' once its first frame is in the canvas.
  const [shown, setShown] = useState<'video' | 'still' | 'failed'>('video');
  const cell = useRef<HTMLDivElement>(null);
  const still = useRef<HTMLCanvasElement>(null);
  const live = hasLiveThumbnail(item.path) && item.meta !== null;
  const { go, done } = useThumbnailTurn(cell, live);
  if (live) {
    let src: string | null = null;
    try {
      src = convertFileSrc(item.path);
    } catch {
      src = null;
    }
    const capture = (video: HTMLVideoElement) => {
      let drawn = false;
      try {
        drawn = still.current !== null && cell.current !== null && drawStill(video, still.current, cell.current);
      } catch {
        drawn = false; // the video stays and shows the frame itself
      }
      if (drawn || video.videoWidth === 0) {
        releaseVideo(video);
        setShown(drawn ? 'still' : 'failed');
      }
      done();
    };
    return (
      <div className="thumb" ref={cell}>
        <canvas ref={still} className="thumb-still" hidden={shown !== 'still'} aria-hidden="true" data-source={src ?? undefined} />
        {go && src && shown === 'video' && (
          <video
            src={src}
            muted
            preload="metadata"
            aria-hidden="true"
            tabIndex={-1}
            onLoadedMetadata={done}
            onLoadedData={(event) => capture(event.currentTarget)}
            onError={() => {
              setShown('failed');
              done();
            }}
          />
        )}
      </div>
    );
  }
  return (
    <div className="thumb" aria-hidden="true">
      <span className="thumb-tile">{tileText(item)}</span>
    </div>
  );
}

// The flag of a row's audio choice; following the speed is what re-timing does by itself.
const AUDIO_FLAG: Record<AudioChoice, string | null> = {
  'keep-pitch': 'Preserve pitch',
  'follow-speed': null,
  remove: 'No audio',
};

// A row reads only its own item and the few settings it shows, so progress on another row does
// not draw it again.
function QueueRow({ id, onSelect, onRemove, onShow, onRetry }: Props) {
  const select = useCallback(
    (s: PageState) => {
      const item = s.queue.find((row) => row.id === id);
      const shown = item ? rowShownSettings(s, item) : null;
      const speed = shown?.speed ?? s.speed;
      return {
        item,
        selected: s.selectedItemId === id,
        // The row holding the queue's one Tab stop; the other rows and their buttons are reached
        // with the arrow keys.
        active: activeRowId(s) === id,
        speed,
        audio: shown?.audio ?? null,
        smoothMotion: shown?.smoothMotion ?? false,
        ...(item?.status === 'unreadable'
          ? { plan: null, lossless: null }
          : rowFramePlan(
              framePlanLine(item?.meta?.frameRate, speed, shown?.smoothMotion ?? false),
              item?.meta,
              item?.path ?? '',
              speed,
              shown?.smoothMotion ?? false,
              s.losslessWhenPossible,
            )),
        colour: item?.status === 'unreadable' ? null : colourPlanLine(item?.meta, item?.path ?? '', s.webmVideo),
        // What the run will make of it, as the row's tooltip.
        tooltip:
          item && shown && item.status !== 'unreadable'
            ? planText({
                path: item.path,
                fileName: item.fileName,
                meta: item.meta,
                settings: shown,
                exportDir: s.exportDir,
                webmVideo: s.webmVideo,
                measuredBytes: s.sizes[sizeKey(item.path, shown)] ?? null,
                lossless: s.losslessWhenPossible,
              })
            : undefined,
        tracks: item?.status === 'unreadable' ? null : trackPlanLine(item?.meta, item?.path ?? ''),
        processing: s.processing,
      };
    },
    [id],
  );
  const [{ item, selected, active, speed, audio, smoothMotion, plan, lossless, colour, tracks, tooltip, processing }] = usePageValue(select);
  if (!item) return null;
  const unreadable = item.status === 'unreadable';
  return (
    <li
      className={selected ? 'queue-row selected' : 'queue-row'}
      aria-current={selected ? 'true' : undefined}
      tabIndex={active ? 0 : -1}
      data-row-id={id}
      data-testid="queue-row"
      title={tooltip}
      onClick={() => onSelect(item.id, null)}
      onKeyDown={(e) => {
        if (e.target === e.currentTarget && !e.ctrlKey && !e.metaKey && !e.altKey && (e.key === 'Enter' || e.key === ' ')) {
          e.preventDefault();
          onSelect(item.id, e.key);
        }
      }}
    >
      <Thumbnail item={item} />
      <div className="row-info">
        <div className="row-name" title={item.fileName}>
          {item.fileName}
        </div>
        <div className="row-facts" data-testid="row-facts">
          {rowFacts(item.meta).map((fact, i) => (
            <span key={i}>{fact}</span>
          ))}
        </div>
        <div className="row-flags">
          {!unreadable &&
            (item.status === 'queued' && !processing ? <RowSpeedField item={item} reachable={active} /> : <span className="flag">{formatSpeed(speed)}</span>)}
          {!unreadable && audio && AUDIO_FLAG[audio] && <span className="flag">{AUDIO_FLAG[audio]}</span>}
          {!unreadable && smoothMotion && <span className="flag">Smooth motion</span>}
          {item.error && (
            <span className="row-error" data-testid="row-error">
              {item.error}
            </span>
          )}
        </div>
        {plan && (
          <div className="row-plan" data-testid="row-plan">
            {plan}
            {lossless && <span data-testid="row-lossless">{` \u00b7 ${lossless}`}</span>}
          </div>
        )}
        {colour && (
          <div className="row-plan" data-testid="row-colour-plan">
            {colour}
          </div>
        )}
        {tracks && (
          <div className="row-plan" data-testid="row-track-plan">
            {tracks}
          </div>
        )}
      </div>
      <span className="row-status">
        <span className={`pill ${item.status}`} data-testid="row-status">
          {statusBadgeText(item)}
        </span>
        {item.status === 'processing' && (
          <span
            className="row-progress"
            role="progressbar"
            aria-label={`Progress of ${item.fileName}`}
            aria-valuemin={0}
            aria-valuemax={100}
            aria-valuenow={Math.round(item.progressPercent ?? 0)}
          >
            <span className="row-progress-fill" style={{ width: `${Math.round(item.progressPercent ?? 0)}%` }} />
          </span>
        )}
        {timeLeftVisible(item) && (
          <span className="time-left" data-testid="row-time-left">
            {formatDuration(item.etaSecs)} left
          </span>
        )}
      </span>
      <span className="row-actions">
        {isRetryable(item) && (
          <button
            type="button"
            className="link"
            aria-label={`Retry ${item.fileName}`}
            tabIndex={active ? 0 : -1}
            disabled={processing}
            onClick={(e) => {
              e.stopPropagation();
              onRetry(item.id);
            }}
          >
            Retry
          </button>
        )}
        {item.outputPath && (
          <button
            type="button"
            className="link"
            tabIndex={active ? 0 : -1}
            onClick={(e) => {
              e.stopPropagation();
              onShow(item.outputPath!);
            }}
          >
            Show
          </button>
        )}
      </span>
      <button
        type="button"
        className="icon-button"
        aria-label={`Remove ${item.fileName}`}
        tabIndex={active ? 0 : -1}
        disabled={processing}
        onClick={(e) => {
          e.stopPropagation();
          onRemove(item.id);
        }}
      >
        <X size={16} aria-hidden="true" />
      </button>
    </li>
  );
}

export default memo(QueueRow);
