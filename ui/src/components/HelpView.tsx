import {
  checkForUpdate,
  copyEmail,
  copyLogPath,
  exportSupport,
  installUpdate,
  openLogFolder,
  openMailApp,
  openWebsite,
} from '../operations';
import { SHORTCUTS } from '../state/keyboard';
import { SUPPORT_EMAIL } from '../state/support';
import { usePage, usePageValue } from './page';
import type { PageState } from '../state/page';

const version = (s: PageState) => s.appStatus?.version ?? null;
const offered = (s: PageState) => s.updateOffer?.version ?? null;

export default function HelpView() {
  const [state, store] = usePage('checkingUpdate', 'installingUpdate', 'updateNotice', 'exportingSupport');
  const [current] = usePageValue(version);
  const [offer] = usePageValue(offered);
  return (
    <section className="card help" aria-labelledby="help-title" data-testid="help-view">
      <h2 className="card-title" id="help-title">
        Help &amp; Support
      </h2>

      <div className="help-block" data-testid="help-about">
        <h3>About</h3>
        <p className="about-line">
          Velora{current !== null && <span className="muted"> v{current}</span>}
        </p>
        <p className="hint">Local processing · Linux</p>
        <div className="button-row">
          <button
            type="button"
            className="button"
            disabled={state.checkingUpdate || state.installingUpdate}
            onClick={() => void checkForUpdate(store, true)}
          >
            {state.checkingUpdate ? 'Checking…' : 'Check for updates'}
          </button>
          {offer !== null && (
            <button type="button" className="button primary" disabled={state.installingUpdate} onClick={() => void installUpdate(store)}>
              Install {offer}
            </button>
          )}
        </div>
        {state.updateNotice && (
          <p className="hint" data-testid="update-notice">
            {state.updateNotice}
          </p>
        )}
      </div>

      <div className="help-block">
        <h3>Quick tips</h3>
        <ul>
          <li>Drop or browse a video on Convert (MP4, MOV, MKV, WebM, AVI…).</li>
          <li>Pick speed or preset, then Process.</li>
        </ul>
      </div>

      <div className="help-block">
        <h3>Links</h3>
        <div className="button-row">
          <button type="button" className="button primary" onClick={() => void openWebsite(store)}>
            Website
          </button>
        </div>
      </div>

      <div className="help-block">
        <h3>Contact</h3>
        <p>
          <a className="link" href={`mailto:${SUPPORT_EMAIL}`}>
            {SUPPORT_EMAIL}
          </a>
        </p>
        <div className="button-row">
          <button type="button" className="button" onClick={() => void copyEmail(store)}>
            Copy email
          </button>
          <button type="button" className="button" onClick={() => void openMailApp(store)}>
            Open mail app
          </button>
        </div>
      </div>

      <div className="help-block" data-testid="help-diagnostics">
        <h3>Diagnostics for support</h3>
        <p className="hint">
          If something breaks, export a support zip and attach it then email it to {SUPPORT_EMAIL}. Logs stay on your computer until you
          send them. No video files are included.
        </p>
        <ol>
          <li>
            Click <strong>Export support zip</strong> and save the file.
          </li>
          <li>Email {SUPPORT_EMAIL} and attach that zip.</li>
          <li>Write the steps you took, in order, until it failed.</li>
        </ol>
        <div className="button-row">
          <button type="button" className="button primary" disabled={state.exportingSupport} onClick={() => void exportSupport(store)}>
            {state.exportingSupport ? 'Exporting…' : 'Export support zip'}
          </button>
          <button type="button" className="button" onClick={() => void openLogFolder(store)}>
            Open log folder
          </button>
          <button type="button" className="button" onClick={() => void copyLogPath(store)}>
            Copy log path
          </button>
        </div>
      </div>

      <div className="help-block" data-testid="help-shortcuts">
        <h3>Keyboard shortcuts</h3>
        <dl className="shortcut-list">
          {SHORTCUTS.map(({ keys, what }) => (
            <div key={keys} className="shortcut">
              <dt>
                <kbd>{keys}</kbd>
              </dt>
              <dd>{what}</dd>
            </div>
          ))}
        </dl>
      </div>
    </section>
  );
}
