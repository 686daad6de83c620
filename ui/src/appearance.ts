// The page's colour scheme: the desktop's (what WebKitGTK reports from the GTK theme as
// `prefers-color-scheme`), or the one chosen in Settings. The style sheet's dark palette applies
// when the root element carries data-appearance="dark".
export type Appearance = 'system' | 'light' | 'dark';

export const APPEARANCES: readonly { value: Appearance; label: string }[] = [
  { value: 'system', label: 'System' },
  { value: 'light', label: 'Light' },
  { value: 'dark', label: 'Dark' },
];

export function resolveAppearance(chosen: Appearance, systemDark: boolean): 'light' | 'dark' {
  if (chosen === 'system') return systemDark ? 'dark' : 'light';
  return chosen;
}

// The desktop's dark scheme, as the web view reports it.
export const DARK_QUERY = '(prefers-color-scheme: dark)';

let chosenAppearance: Appearance = 'system';
let listening = false;

function systemPrefersDark(): boolean {
  return typeof window.matchMedia === 'function' && window.matchMedia(DARK_QUERY).matches;
}

function paint(): void {
  document.documentElement.dataset.appearance = resolveAppearance(chosenAppearance, systemPrefersDark());
}

// Applies the chosen appearance now and, for "system", whenever the desktop's scheme changes.
export function applyAppearance(chosen: Appearance): void {
  chosenAppearance = chosen;
  if (!listening && typeof window.matchMedia === 'function') {
    window.matchMedia(DARK_QUERY).addEventListener('change', paint);
    listening = true;
  }
  paint();
}
