// The page's start as performance marks, which bench/startup.mjs reads from the window: the
// script's first statement (main.tsx imports this module first, so it runs before React's modules
// and the page's), the call that renders App, and App's first effect, after React's first commit.
export type StartupMark = 'velora:script' | 'velora:render' | 'velora:first-effect';

// Each mark once: a development build runs App's effects twice.
export function markStartup(name: StartupMark): void {
  if (performance.getEntriesByName(name, 'mark').length === 0) performance.mark(name);
}

markStartup('velora:script');
