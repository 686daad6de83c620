import { useEffect, useRef } from 'react';
import { saveSetting } from '../operations';
import { AUDIO_CHOICES, FAST_AUDIO_NOTE, isFast, railAudio } from '../state/audio';
import { formatSpeed } from '../state/format';
import {
  chooseAudio,
  chooseChip,
  choosePresetOption,
  commitSpeedText,
  editSpeedText,
  presetOptionLabel,
  setSmoothMotion,
  SPEED_CHIPS,
} from '../state/speed';
import { SPEED_RANGE_TEXT } from '../state/speedInput';
import { usePage } from './page';

export default function SpeedCard() {
  const [state, store] = usePage('presets', 'selectedPresetId', 'processing', 'speed', 'speedText', 'speedTextError', 'audio', 'fastAudio', 'smoothMotion', 'losslessWhenPossible');
  const audio = railAudio(state);
  const disabled = state.processing;
  // React's onChange follows every key stroke; the box commits on the element's own change event
  // (Enter, the arrows, leaving an edited box) and when it loses focus.
  const boxRef = useRef<HTMLInputElement>(null);
  useEffect(() => {
    const box = boxRef.current;
    if (!box) return;
    const commit = () => store.update(commitSpeedText);
    box.addEventListener('change', commit);
    return () => box.removeEventListener('change', commit);
  }, [store]);
  return (
    <section className="card" aria-labelledby="speed-title">
      <h2 className="card-title" id="speed-title">
        Speed settings
      </h2>
      <div className="field">
        <label className="field-label" htmlFor="preset-select">
          Preset
        </label>
        <select
          id="preset-select"
          className="select"
          value={state.selectedPresetId}
          disabled={disabled || state.presets.length === 0}
          onChange={(e) => store.update((s) => choosePresetOption(s, e.target.value))}
        >
          <option value="">Custom settings</option>
          {state.presets.map((p) => (
            <option key={p.id} value={p.id}>
              {presetOptionLabel(p)}
            </option>
          ))}
        </select>
      </div>
      <div className="field" role="group" aria-labelledby="chips-label">
        <span className="field-label" id="chips-label">
          Speed
        </span>
        <div className="chips">
          {SPEED_CHIPS.map((value) => (
            <button
              key={value}
              type="button"
              className={state.speed === value ? 'chip on' : 'chip'}
              aria-pressed={state.speed === value}
              disabled={disabled}
              onClick={() => store.update((s) => chooseChip(s, value))}
            >
              {formatSpeed(value)}
            </button>
          ))}
        </div>
      </div>
      <div className="field">
        <label className="field-label" htmlFor="custom-speed">
          Custom speed
        </label>
        <div className="custom-speed">
          <div className="number-box">
            <input
              id="custom-speed"
              type="text"
              inputMode="decimal"
              autoComplete="off"
              spellCheck={false}
              aria-invalid={state.speedTextError !== null}
              aria-describedby={state.speedTextError ? 'custom-speed-error' : undefined}
              value={state.speedText}
              disabled={disabled}
              ref={boxRef}
              onChange={(e) => store.update((s) => editSpeedText(s, e.target.value))}
              onBlur={() => store.update(commitSpeedText)}
            />
            <span className="unit" aria-hidden="true">
              x
            </span>
          </div>
          <span className="hint">{SPEED_RANGE_TEXT}</span>
        </div>
        {state.speedTextError && (
          <span className="speed-error" id="custom-speed-error" role="alert" data-testid="speed-error">
            {state.speedTextError}
          </span>
        )}
      </div>
      {/* The sound and the motion: a label column beside the choices, to keep the card short. */}
      <div className="field choices">
        <span className="field-label" id="audio-label">
          Audio
        </span>
        <div className="audio-choice" role="radiogroup" aria-labelledby="audio-label" aria-describedby={isFast(state.speed) ? 'audio-note' : undefined}>
          {AUDIO_CHOICES.map((choice) => (
            <label key={choice.value} className="radio">
              <input
                type="radio"
                name="audio"
                value={choice.value}
                checked={audio === choice.value}
                disabled={disabled}
                aria-describedby={`audio-hint-${choice.value}`}
                onChange={() => store.update((s) => chooseAudio(s, choice.value))}
              />
              <span className="radio-text">
                <span className="radio-label">{choice.label}</span>
                <span className="hint" id={`audio-hint-${choice.value}`}>
                  {choice.hint}
                </span>
              </span>
            </label>
          ))}
          {isFast(state.speed) && (
            <span className="audio-note" id="audio-note" data-testid="audio-note">
              {FAST_AUDIO_NOTE}
            </span>
          )}
        </div>
        <span className="field-label">Motion</span>
        <div className="motion-choice">
          <label className="checkbox">
            <input
              type="checkbox"
              checked={state.smoothMotion}
              disabled={disabled}
              aria-describedby="smooth-motion-hint"
              onChange={(e) => store.update((s) => setSmoothMotion(s, e.target.checked))}
            />
            Smooth motion
          </label>
          <span className="hint" id="smooth-motion-hint">
            Fills in or blends frames. Slower to encode.
          </span>
          <label className="checkbox">
            <input
              type="checkbox"
              checked={state.losslessWhenPossible}
              disabled={disabled}
              aria-describedby="lossless-hint"
              data-testid="lossless"
              onChange={(e) => void saveSetting(store, { losslessWhenPossible: e.target.checked })}
            />
            Lossless when possible
          </label>
          <span className="hint" id="lossless-hint">
            Copies every frame untouched; plays at the source's rate × speed.
          </span>
        </div>
      </div>
    </section>
  );
}
