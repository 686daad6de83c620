// Page-wide rules installed before the page mounts: no context menu, and the developer-tool
// shortcuts are swallowed.

export function isSwallowedKey(e: Pick<KeyboardEvent, 'key' | 'ctrlKey' | 'shiftKey' | 'metaKey' | 'altKey'>): boolean {
  const key = e.key.toLowerCase();
  if (key === 'f12') return true;
  if (e.ctrlKey && e.shiftKey && (key === 'i' || key === 'j' || key === 'c')) return true;
  if (e.metaKey && e.altKey && (key === 'i' || key === 'j')) return true;
  return false;
}

export function installGlobalRules(target: Window = window): void {
  target.addEventListener('contextmenu', (e) => e.preventDefault());
  target.addEventListener(
    'keydown',
    (e) => {
      if (isSwallowedKey(e)) {
        e.preventDefault();
        e.stopPropagation();
      }
    },
    true,
  );
}
