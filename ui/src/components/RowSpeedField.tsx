import { useState } from 'react';
import { speedToText } from '../state/format';
import type { PageState, QueueItem } from '../state/page';
import { fitText, parseRowSpeed, rowSpeedText, setRowOverride } from '../state/rowSpeed';
import { usePageValue } from './page';

const rail = (s: PageState) => ({ speed: s.speed, audio: s.audio, fastAudio: s.fastAudio, smoothMotion: s.smoothMotion });

// The speed of a ready row, editable on the row: the rail's speed until the row is given its own
// speed ("1.5", "150%") or a length to fit ("10:00"). Emptying the field follows the rail again.
// `reachable`: the field is a Tab stop only on the row that holds the queue's Tab stop.
export default function RowSpeedField({ item, reachable = true }: { item: QueueItem; reachable?: boolean }) {
  const [settings, store] = usePageValue(rail);
  const [draft, setDraft] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const own = item.override !== null && (item.override.speed !== null || item.override.fitSecs !== null);
  const text = draft ?? (own ? rowSpeedText(item.override) : speedToText(settings.speed));
  const fit = fitText(settings, item);
  const errorId = `row-speed-error-${item.id}`;
  const commit = () => {
    if (draft === null) return;
    const parsed = parseRowSpeed(draft, item);
    if (!parsed.ok) {
      setError(parsed.message);
      return;
    }
    store.update((s) => setRowOverride(s, item.id, parsed.override));
    setDraft(null);
    setError(null);
  };
  return (
    <span className={own ? 'row-speed own' : 'row-speed'} onClick={(e) => e.stopPropagation()}>
      <span className="row-speed-box">
        <input
          tabIndex={reachable ? 0 : -1}
          type="text"
          inputMode="decimal"
          autoComplete="off"
          spellCheck={false}
          aria-label={`Speed for ${item.fileName}`}
          aria-invalid={error !== null}
          aria-describedby={error ? errorId : undefined}
          title="A speed (1.5, 150%) or a length to fit (10:00); empty follows the rail"
          value={text}
          onChange={(e) => {
            setDraft(e.target.value);
            setError(null);
          }}
          onBlur={commit}
          onKeyDown={(e) => {
            e.stopPropagation();
            if (e.key === 'Enter') commit();
            if (e.key === 'Escape') {
              setDraft(null);
              setError(null);
            }
          }}
        />
        {!item.override?.fitSecs && <span aria-hidden="true">x</span>}
      </span>
      {fit && <span className="row-fit">{fit}</span>}
      {error && (
        <span className="row-speed-error" id={errorId} role="alert">
          {error}
        </span>
      )}
    </span>
  );
}
