// What outlives the window: the appearance, the rail's last choices, History, dialog folders.
import { describe, expect, it } from 'vitest';
import { resolveAppearance, type Appearance } from '../appearance';
import type { AppSettings, AudioChoice, StoredHistoryEntry } from '../commands';
import { railAudio } from './audio';
import { lastAddedFolder } from './dialogs';
import { BUILT_IN, preset, row, state } from './fixtures';
import { formatFinishedAt } from './format';
import { HISTORY_LIMIT, historyLoaded, unstoredEntries } from './history';
import type { HistoryEntry, PageState } from './page';
import { rememberedChoices, restoreChoices, sameChoices, settingsLoaded } from './settings';
import { chooseChip } from './speed';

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

  // `back`: the choice the rail shows once the speed is 2x again.
  it.each<[string, Partial<AppSettings>, { speed: number; audio: AudioChoice; selectedPresetId: string; back: AudioChoice }]>([
    ['nothing remembered keeps the defaults', {}, { speed: 1.25, audio: 'keep-pitch', selectedPresetId: 'builtin-1.25', back: 'keep-pitch' }],
    ['a speed and pitch', { lastSpeed: 2, lastAudio: 'follow-speed' }, { speed: 2, audio: 'follow-speed', selectedPresetId: '', back: 'follow-speed' }],
    ['removed audio up to 4x', { lastSpeed: 2, lastAudio: 'remove' }, { speed: 2, audio: 'remove', selectedPresetId: '', back: 'remove' }],
    ['removed audio above 4x', { lastSpeed: 10, lastAudio: 'remove' }, { speed: 10, audio: 'remove', selectedPresetId: '', back: 'keep-pitch' }],
    ['a followed pitch above 4x', { lastSpeed: 10, lastAudio: 'follow-speed' }, { speed: 10, audio: 'follow-speed', selectedPresetId: '', back: 'follow-speed' }],
    ['the remembered preset wins over an earlier match', { lastSpeed: 2, lastAudio: 'keep-pitch', lastPresetId: 'mine' }, { speed: 2, audio: 'keep-pitch', selectedPresetId: 'mine', back: 'keep-pitch' }],
    ['a preset since deleted falls back to matching', { lastSpeed: 2, lastPresetId: 'gone' }, { speed: 2, audio: 'keep-pitch', selectedPresetId: 'builtin-2', back: 'keep-pitch' }],
    ['a speed out of range is ignored', { lastSpeed: 500 }, { speed: 1.25, audio: 'keep-pitch', selectedPresetId: 'builtin-1.25', back: 'keep-pitch' }],
  ])('%s', (_, remembered, expected) => {
    const next = restoreChoices(state({ presets }), settings(remembered));
    const back = railAudio(chooseChip(next, 2));
    expect({ speed: next.speed, audio: railAudio(next), selectedPresetId: next.selectedPresetId, back }).toEqual(expected);
    expect(next.speedText).toBe(String(expected.speed));
  });

  it.each<[Partial<PageState>, AudioChoice]>([
    [{ speed: 0.5, audio: 'follow-speed' }, 'follow-speed'],
    [{ speed: 10, audio: 'follow-speed', fastAudio: 'remove' }, 'remove'],
    [{ speed: 10, audio: 'remove', fastAudio: 'keep-pitch' }, 'keep-pitch'],
  ])('remembers the audio choice in force: %j is %s', (extra, lastAudio) => {
    expect(rememberedChoices(state({ ...extra, selectedPresetId: '' }))).toEqual({ lastSpeed: extra.speed, lastAudio, lastPresetId: null });
  });

  it('notices only real changes', () => {
    const s = state({ speed: 0.5, audio: 'follow-speed', selectedPresetId: '' });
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

describe('the Settings view reads what the core stores', () => {
  it.each<[string, Partial<AppSettings>, { appearance: string; keepFileDates: boolean; webmVideo: string }]>([
    ['an older file without the newer keys', {}, { appearance: 'system', keepFileDates: true, webmVideo: 'vp9' }],
    ['every choice made', { appearance: 'dark', keepFileDates: false, webmVideo: 'av1' }, { appearance: 'dark', keepFileDates: false, webmVideo: 'av1' }],
  ])('%s', (_, stored, expected) => {
    const next = settingsLoaded(state(), settings(stored));
    expect({ appearance: next.appearance, keepFileDates: next.keepFileDates, webmVideo: next.webmVideo }).toEqual(expected);
  });
});
