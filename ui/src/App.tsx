import { lazy, Suspense, useDeferredValue, useEffect, useState } from 'react';
import Announcer from './components/Announcer';
import ConvertView from './components/ConvertView';
import Flashes from './components/Flashes';
import Footer from './components/Footer';
import { useNarrow } from './components/layout';
import { useShortcuts } from './components/shortcuts';
import { StoreContext, useSelected } from './components/page';
import Sidebar from './components/Sidebar';
import SpeedRail from './components/SpeedRail';
import UpdateBanners from './components/UpdateBanners';
import { startUp } from './operations';
import { markStartup } from './startup';
import type { PageState } from './state/page';
import { createStore, type Store } from './state/store';

// The other views' code is loaded when one is first opened, not at start-up.
const HistoryView = lazy(() => import('./components/HistoryView'));
const SettingsView = lazy(() => import('./components/SettingsView'));
const HelpView = lazy(() => import('./components/HelpView'));

const selectView = (s: PageState) => s.view;

// Holds the page state, draws the frame and the view shown, and starts the page.
export default function App({ store: given }: { store?: Store }) {
  const [store] = useState(() => given ?? createStore());
  // While the chosen view's code loads, the view shown stays (rather than an empty column).
  const view = useDeferredValue(useSelected(store, selectView));
  useEffect(() => markStartup('velora:first-effect'), []);
  useEffect(() => startUp(store), [store]);
  useShortcuts(store);
  const convert = view === 'convert';
  const narrow = useNarrow();
  return (
    <StoreContext.Provider value={store}>
      <div className={[convert && !narrow ? 'frame with-rail' : 'frame', narrow ? 'narrow' : ''].join(' ').trim()}>
        <Sidebar />
        <main className="main">
          <h1>Velora</h1>
          <Flashes />
          <UpdateBanners />
          <div className="main-content">
            <Suspense fallback={null}>
              {convert && <ConvertView rail={narrow ? <SpeedRail /> : null} />}
              {view === 'history' && <HistoryView />}
              {view === 'settings' && <SettingsView />}
              {view === 'help' && <HelpView />}
            </Suspense>
          </div>
          <Footer />
        </main>
        {convert && !narrow && <SpeedRail />}
        <Announcer />
      </div>
    </StoreContext.Provider>
  );
}
