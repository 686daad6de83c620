import { useEffect, useState } from 'react';
import { attachLogForwarding, invoke, pageReady, type UnlistenFn } from './bridge';

export interface AppStatus {
  name: string;
  version: string;
  backendOk: boolean;
}

export default function App() {
  const [appStatus, setAppStatus] = useState<AppStatus | null>(null);
  const [initError, setInitError] = useState<string | null>(null);

  useEffect(() => {
    let disposed = false;
    let unlistenLog: UnlistenFn | null = null;
    (async () => {
      try {
        unlistenLog = await attachLogForwarding();
        if (disposed) unlistenLog();
      } catch {
        // Log forwarding is optional.
      }
      try {
        await pageReady();
      } catch {
        // Without the shell there are no events to wait for.
      }
      try {
        const status = await invoke<AppStatus>('get_app_status');
        if (!disposed) setAppStatus(status);
      } catch (error) {
        if (!disposed) setInitError(String(error));
      }
    })();
    return () => {
      disposed = true;
      unlistenLog?.();
    };
  }, []);

  return (
    <div className="frame">
      <aside className="sidebar">
        <div className="brand">
          <div className="brand-title">Velora</div>
          {appStatus && (
            <div className="brand-version" data-testid="app-version">
              v{appStatus.version}
            </div>
          )}
        </div>
      </aside>
      <main className="main">
        <h1>Velora</h1>
        {initError && (
          <div className="flash warn" data-testid="init-error">
            {initError}
          </div>
        )}
      </main>
    </div>
  );
}
