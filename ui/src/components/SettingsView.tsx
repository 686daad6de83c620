import { APPEARANCES, type Appearance } from '../appearance';
import { chooseAppearance, chooseExportFolder, saveExportFolder, saveSetting } from '../operations';
import { exportFolderLabel } from '../state/settings';
import { usePage } from './page';

export default function SettingsView() {
  const [state, store] = usePage('exportDir', 'appearance', 'keepFileDates', 'webmVideo');
  return (
    <section className="card" aria-labelledby="settings-title" data-testid="settings-view">
      <h2 className="card-title" id="settings-title">
        Settings
      </h2>
      <div className="field">
        <span className="field-label" id="export-folder-label">
          Export folder
        </span>
        <p className="hint">New videos always go here. You pick this once.</p>
        <div className="path-box" aria-labelledby="export-folder-label" data-testid="export-folder">
          {exportFolderLabel(state)}
        </div>
        <div className="button-row">
          <button type="button" className="button primary" onClick={() => void chooseExportFolder(store)}>
            Choose folder
          </button>
          <button type="button" className="button" disabled={state.exportDir === null} onClick={() => void saveExportFolder(store, null)}>
            Use source folder
          </button>
        </div>
      </div>
      <div className="field">
        <label className="field-label" htmlFor="appearance">
          Appearance
        </label>
        <p className="hint">System follows the desktop's light or dark style.</p>
        <select
          id="appearance"
          className="select appearance-select"
          value={state.appearance}
          onChange={(e) => void chooseAppearance(store, e.target.value as Appearance)}
        >
          {APPEARANCES.map((a) => (
            <option key={a.value} value={a.value}>
              {a.label}
            </option>
          ))}
        </select>
      </div>
      <div className="field">
        <label className="checkbox">
          <input type="checkbox" checked={state.keepFileDates} onChange={(e) => void saveSetting(store, { keepFileDates: e.target.checked })} />
          Keep the original file dates
        </label>
        <p className="hint">New videos keep the date their source was recorded, so photo libraries file them in the right day.</p>
      </div>
      <div className="field">
        <label className="field-label" htmlFor="webm-video">
          WebM video
        </label>
        <select
          id="webm-video"
          className="select"
          value={state.webmVideo}
          onChange={(e) => void saveSetting(store, { webmVideo: e.target.value as 'vp9' | 'av1' })}
        >
          <option value="vp9">VP9 (plays everywhere)</option>
          <option value="av1">AV1 (faster, smaller; needs a recent player)</option>
        </select>
      </div>
    </section>
  );
}
