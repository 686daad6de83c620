import { X } from 'lucide-react';
import { useRef } from 'react';
import { deletePresetRow, deleteSelectedPreset, savePreset } from '../operations';
import { formatSpeed } from '../state/format';
import { applyPreset, canDeletePreset, canSavePreset, PRESET_NAME_MAX, presetDotColour, setNewPresetName } from '../state/speed';
import { usePage } from './page';

export default function PresetsCard() {
  const [state, store] = usePage('presets', 'selectedPresetId', 'processing', 'newPresetName', 'savingPreset');
  const nameBox = useRef<HTMLInputElement>(null);
  return (
    <section className="card" aria-labelledby="presets-title" data-testid="presets-card">
      <h2 className="card-title" id="presets-title">
        Presets
      </h2>
      <ul className="preset-list">
        {state.presets.map((preset, index) => {
          const selected = preset.id === state.selectedPresetId;
          return (
            <li key={preset.id + index} className={selected ? 'preset-row selected' : 'preset-row'} data-testid="preset-row">
              <button
                type="button"
                className="preset-apply"
                aria-pressed={selected}
                onClick={() => store.update((s) => applyPreset(s, preset))}
              >
                <span className="dot" style={{ background: presetDotColour(index) }} aria-hidden="true" />
                <span className="preset-name">{preset.name}</span>
                <span className="preset-speed">{formatSpeed(preset.speed)}</span>
              </button>
              {preset.kind === 'custom' && (
                <button
                  type="button"
                  className="icon-button"
                  aria-label={`Delete preset ${preset.name}`}
                  disabled={state.processing}
                  onClick={(e) => {
                    e.stopPropagation();
                    void deletePresetRow(store, preset.id);
                  }}
                >
                  <X size={15} aria-hidden="true" />
                </button>
              )}
            </li>
          );
        })}
      </ul>
      <div className="save-form">
        <label htmlFor="new-preset-name" className="visually-hidden">
          Preset name
        </label>
        <input
          ref={nameBox}
          id="new-preset-name"
          className="text-input"
          type="text"
          placeholder="Name this speed"
          maxLength={PRESET_NAME_MAX}
          value={state.newPresetName}
          disabled={state.processing}
          onChange={(e) => store.update((s) => setNewPresetName(s, e.target.value))}
        />
        <button type="button" className="button primary" disabled={!canSavePreset(state)} onClick={() => void savePreset(store)}>
          {state.savingPreset ? 'Saving…' : 'Save'}
        </button>
        <button type="button" className="button danger" disabled={!canDeletePreset(state)} onClick={() => void deleteSelectedPreset(store)}>
          Delete
        </button>
      </div>
      <button type="button" className="link" onClick={() => nameBox.current?.focus()}>
        + New preset
      </button>
    </section>
  );
}
