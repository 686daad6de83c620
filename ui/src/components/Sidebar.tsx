import { CircleQuestionMark, Clock, Play, RefreshCw, Settings, type LucideIcon } from 'lucide-react';
import appIcon from 'virtual:app-icon';
import { setView, type View } from '../state/page';
import { usePage } from './page';

const VIEWS: Array<{ view: View; label: string; Icon: LucideIcon }> = [
  { view: 'convert', label: 'Convert', Icon: Play },
  { view: 'history', label: 'History', Icon: Clock },
  { view: 'settings', label: 'Settings', Icon: Settings },
  { view: 'help', label: 'Help & Support', Icon: CircleQuestionMark },
];

export default function Sidebar() {
  const [state, store] = usePage('view', 'appStatus');
  return (
    <aside className="sidebar">
      <div className="brand">
        <img src={appIcon} alt="" width={36} height={36} />
        <div className="brand-text">
          <div className="brand-title">Velora</div>
          {state.appStatus && (
            <div className="brand-version" data-testid="app-version">
              v{state.appStatus.version}
            </div>
          )}
        </div>
      </div>
      <nav className="nav" aria-label="Views">
        {VIEWS.map(({ view, label, Icon }) => (
          <button
            key={view}
            type="button"
            className={state.view === view ? 'nav-button on' : 'nav-button'}
            aria-current={state.view === view ? 'page' : undefined}
            title={label}
            onClick={() => store.update((s) => setView(s, view))}
          >
            <Icon size={18} aria-hidden="true" />
            <span className="nav-label">{label}</span>
          </button>
        ))}
        <button type="button" className="nav-button" title="Refresh" onClick={() => window.location.reload()}>
          <RefreshCw size={18} aria-hidden="true" />
          <span className="nav-label">Refresh</span>
        </button>
      </nav>
    </aside>
  );
}
