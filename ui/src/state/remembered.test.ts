// What outlives the window: the appearance, the rail's last choices, History, dialog folders.
import { describe, expect, it } from 'vitest';
import { resolveAppearance, type Appearance } from '../appearance';
import type { AppSettings, StoredHistoryEntry } from '../commands';
import { lastAddedFolder } from './dialogs';
import { BUILT_IN, preset, row, state } from './fixtures';
import { formatFinishedAt } from './format';
import { HISTORY_LIMIT, historyLoaded, unstoredEntries } from './history';
import type { HistoryEntry } from './page';
import { rememberedChoices, restoreChoices, sameChoices } from './settings';

const settings = (extra: Partial<AppSettings> = {}): AppSettings => ({
  exportDir: null,
  appearance: 'system',
  window: null,
  lastSpeed: null,
  lastAudio: null,
  lastPresetId: null,
  ...extra,
});

const entry = (id: string, at = 1): HistoryEntry => ({ id, at, fileName: `${id}.mp4`, speed: 1.5, status: 'completed', outputPath: null, error: null });
const stored = (id: string): StoredHistoryEntry => ({ ...entry(id), audio: 'keep-pitch' });

describe('appearance', () => {
  it.each<[Appearance, boolean, 'light' | 'dark']>([
    ['system', false, 'light'],
    ['system', true, 'dark'],
    ['light', true, 'light'],
    ['dark', false, 'dark'],
  ])('%s with a dark desktop %s paints %s', (chosen, systemDark, painted) => {
    expect(resolveAppearance(chosen, systemDark)).toBe(painted);
  });
});

describe('the rail remembered between starts', () => {
  const presets = [...BUILT_IN, preset('mine', 2)];

  it.each<[string, Partial<AppSettings>, { speed: number; preservePitch: boolean; selectedPresetId: string }]>([
    ['nothing remembered keeps the defaults', {}, { speed: 1.25, preservePitch: true, selectedPresetId: 'builtin-1.25' }],
    ['a speed and pitch', { lastSpeed: 2, lastAudio: 'follow-speed' }, { speed: 2, preservePitch: false, selectedPresetId: '' }],
    ['the remembered preset wins over an earlier match', { lastSpeed: 2, lastAudio: 'keep-pitch', lastPresetId: 'mine' }, { speed: 2, preservePitch: true, selectedPresetId: 'mine' }],
    ['a preset since deleted falls back to matching', { lastSpeed: 2, lastPresetId: 'gone' }, { speed: 2, preservePitch: true, selectedPresetId: 'builtin-2' }],
    ['a speed out of range is ignored', { lastSpeed: 500 }, { speed: 1.25, preservePitch: true, selectedPresetId: 'builtin-1.25' }],
  ])('%s', (_, remembered, expected) => {
    const next = restoreChoices(state({ presets }), settings(remembered));
    expect({ speed: next.speed, preservePitch: next.preservePitch, selectedPresetId: next.selectedPresetId }).toEqual(expected);
    expect(next.speedText).toBe(String(expected.speed));
  });

  it('remembers what is in force and notices only real changes', () => {
    const s = state({ speed: 0.5, preservePitch: false, selectedPresetId: '' });
    expect(rememberedChoices(s)).toEqual({ lastSpeed: 0.5, lastAudio: 'follow-speed', lastPresetId: null });
    expect(sameChoices(rememberedChoices(s), rememberedChoices({ ...s }))).toBe(true);
    expect(sameChoices(rememberedChoices(s), rememberedChoices({ ...s, selectedPresetId: 'x' }))).toBe(false);
  });
});

describe('History between starts', () => {
  it('puts what the page recorded before the stored entries arrived in front, capped', () => {
    const many = Array.from({ length: HISTORY_LIMIT }, (_, i) => stored(`s${i}`));
    const next = historyLoaded(state({ history: [entry('new'), entry('s0')] }), many);
    expect(next.history.map((e) => e.id).slice(0, 3)).toEqual(['new', 's0', 's1']);
    expect(next.history).toHaveLength(HISTORY_LIMIT);
  });

  it('stores only the entries it has not stored', () => {
    expect(unstoredEntries([entry('c'), entry('b'), entry('a')], new Set(['a'])).map((e) => e.id)).toEqual(['c', 'b']);
  });

  it('shows the time alone for today and the day before it otherwise', () => {
    const now = new Date(2026, 11, 16, 15, 0).getTime();
    const today = formatFinishedAt(new Date(2026, 11, 16, 9, 5).getTime(), now);
    const earlier = formatFinishedAt(new Date(2026, 11, 2, 9, 5).getTime(), now);
    expect(today).toMatch(/9:05/);
    expect(today).not.toMatch(/Dec|2/);
    expect(earlier).toMatch(/Dec/);
    expect(earlier).toMatch(/9:05/);
    expect(formatFinishedAt(Number.NaN, now)).toBe('');
  });
});

describe('where Browse opens', () => {
  it.each<[string, string[], string | null]>([
    ['an empty queue: the fallback folder', [], null],
    ['the folder of the file added last', ['/a/one.mp4', '/b/c/two.mp4'], '/b/c'],
    ['a file at the root', ['/clip.mp4'], '/'],
  ])('%s', (_, paths, folder) => {
    const queue = paths.map((path, i) => ({ ...row(`r${i}`), path }));
    expect(lastAddedFolder({ queue })).toBe(folder);
  });
});
