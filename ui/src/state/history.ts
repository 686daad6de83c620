// History between starts: the page's entries as the core stores them, and which entries of the
// page are not stored yet.
import type { StoredHistoryEntry } from '../commands';
import type { HistoryEntry, HistorySlice } from './page';

// The core keeps this many entries; the oldest go first.
export const HISTORY_LIMIT = 500;

export function toStored(entry: HistoryEntry): StoredHistoryEntry {
  return { ...entry, audio: entry.audio ?? null };
}

export function fromStored(entry: StoredHistoryEntry): HistoryEntry {
  return { ...entry };
}

// The stored History becomes the page's, followed by anything the page recorded before it arrived.
export function historyLoaded<S extends HistorySlice>(s: S, stored: StoredHistoryEntry[]): S {
  const known = new Set(stored.map((e) => e.id));
  const recent = s.history.filter((e) => !known.has(e.id));
  return { ...s, history: [...recent, ...stored.map(fromStored)].slice(0, HISTORY_LIMIT) };
}

// The entries of the page's History that are not among the stored ones, newest first.
export function unstoredEntries(history: readonly HistoryEntry[], storedIds: ReadonlySet<string>): HistoryEntry[] {
  return history.filter((e) => !storedIds.has(e.id));
}
