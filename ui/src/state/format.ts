// Formatting rules shared by the views.

const DASH = '—';

const missing = (value: number | null | undefined): value is null | undefined =>
  value === null || value === undefined || Number.isNaN(value);

export function formatBytes(n: number): string {
  if (n < 1024) return `${n} B`;
  if (n < 1024 ** 2) return `${(n / 1024).toFixed(1)} KB`;
  if (n < 1024 ** 3) return `${(n / 1024 ** 2).toFixed(1)} MB`;
  return `${(n / 1024 ** 3).toFixed(2)} GB`;
}

export function formatDuration(s: number | null | undefined): string {
  if (missing(s)) return DASH;
  const a = Math.max(0, Math.round(s));
  return `${Math.floor(a / 60)}:${String(a % 60).padStart(2, '0')}`;
}

export function formatFps(f: number | null | undefined): string {
  if (missing(f)) return DASH;
  return `${f.toFixed(2)} fps`;
}

export function formatResolution(w: number | null | undefined, h: number | null | undefined): string {
  if (w === null || w === undefined || h === null || h === undefined) return DASH;
  return `${w}\u00d7${h}`;
}

// A speed written with up to four decimals and no trailing zeros (1.3, 2, 1.3333): the custom
// speed box's text.
export function speedToText(x: number): string {
  return String(Number(x.toFixed(4)));
}

export function formatSpeed(x: number): string {
  return `${speedToText(x)}x`;
}

// When a History entry finished: the time alone for today, else the day and the time.
export function formatFinishedAt(ms: number, now: number): string {
  try {
    const date = new Date(ms);
    if (Number.isNaN(date.getTime())) return '';
    if (date.toDateString() === new Date(now).toDateString()) return formatTimeOfDay(ms);
    return date.toLocaleString(undefined, { day: 'numeric', month: 'short', hour: 'numeric', minute: '2-digit' });
  } catch {
    return '';
  }
}

export function formatTimeOfDay(ms: number): string {
  try {
    const date = new Date(ms);
    if (Number.isNaN(date.getTime())) return '';
    return date.toLocaleTimeString(undefined, { hour: 'numeric', minute: '2-digit' });
  } catch {
    return '';
  }
}

export function baseName(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  const rest = path.slice(cut + 1);
  return rest === '' ? path : rest;
}

// The extension of a path in lower case, without its dot; empty when it has none.
export function pathExtension(path: string): string {
  const dot = path.lastIndexOf('.');
  return dot < 0 ? '' : path.slice(dot + 1).toLowerCase();
}

// The folder part of a path: the text before the last "/" or "\\" ("/" for a file at the root).
export function folderOf(path: string): string {
  const cut = Math.max(path.lastIndexOf('/'), path.lastIndexOf('\\'));
  if (cut < 0) return '.';
  return cut === 0 ? path.slice(0, 1) : path.slice(0, cut);
}
