import { afterEach, describe, expect, it } from 'vitest';
import { fakeCore, removeFakeCore } from '../test/fakeCore';
import type { Preset } from '../commands';
import { deleteSelectedPreset, savePreset, undoRemoval } from '../operations';
import { createStore } from './store';
import { BUILT_IN, preset, state } from './fixtures';
import {
  applyPreset,
  canDeletePreset,
  canSavePreset,
  chooseChip,
  choosePresetOption,
  commitSpeedText,
  editSpeedText,
  presetDotColour,
  presetOptionLabel,
  presetsLoaded,
  rematchPreset,
  chooseAudio,
} from './speed';

const slow13 = preset('custom-1', 1.3);
const slow13b = preset('custom-2', 1.3);
const muted13 = preset('custom-3', 1.3, false);

describe('rematchPreset', () => {
  it.each([
    ['the first matching preset, in list order', 1.3, 'keep-pitch', [slow13, slow13b], 'custom-1'],
    ['a preset with the same speed and the pitch setting', 1.3, 'follow-speed', [slow13, muted13], 'custom-3'],
    ['none when nothing matches', 1.35, 'keep-pitch', [slow13, muted13], ''],
    ['none when only the pitch differs', 1.3, 'follow-speed', [slow13], ''],
    ['none for removed audio, whatever the pitch', 1.3, 'remove', [slow13, muted13], ''],
    ['a match within the tolerance', 1.3 + 1e-12, 'keep-pitch', [slow13], 'custom-1'],
    ['the built-in 1.25 at start-up', 1.25, 'keep-pitch', BUILT_IN, 'builtin-1.25'],
  ] as const)('selects %s', (_, speed, audio, presets, id) => {
    expect(rematchPreset(state({ speed, audio, presets: [...presets], selectedPresetId: 'x' })).selectedPresetId).toBe(id);
  });

  it('runs after loading the list', () => {
    expect(presetsLoaded(state(), BUILT_IN)).toMatchObject({ presets: BUILT_IN, selectedPresetId: 'builtin-1.25' });
  });
});

describe('applyPreset', () => {
  it('with two equal presets, clicking the second highlights the second', () => {
    const s = applyPreset(state({ presets: [slow13, slow13b], audio: 'keep-pitch' }), slow13b);
    expect(s).toMatchObject({ speed: 1.3, speedText: '1.3', audio: 'keep-pitch', selectedPresetId: 'custom-2' });
  });

  it('when the click also flips the pitch, the first equal preset ends up highlighted', () => {
    const s = applyPreset(state({ presets: [slow13, slow13b], audio: 'follow-speed' }), slow13b);
    expect(s).toMatchObject({ speed: 1.3, audio: 'keep-pitch', selectedPresetId: 'custom-1' });
  });

  it('the drop-down applies a preset; "Custom settings" only clears the highlight', () => {
    const s = choosePresetOption(state({ presets: BUILT_IN }), 'builtin-2');
    expect(s).toMatchObject({ speed: 2, speedText: '2', selectedPresetId: 'builtin-2' });
    expect(choosePresetOption(s, '')).toMatchObject({ speed: 2, speedText: '2', selectedPresetId: '' });
  });
});

describe('speed chips and the custom box', () => {
  it('a chip sets the speed, writes it into the box and rematches', () => {
    expect(chooseChip(state({ presets: BUILT_IN }), 2)).toMatchObject({ speed: 2, speedText: '2', selectedPresetId: 'builtin-2' });
    expect(chooseChip(state({ presets: BUILT_IN }), 0.5)).toMatchObject({ speed: 0.5, speedText: '0.5', selectedPresetId: '' });
  });

  it.each([
    ['1.3 is taken and the highlight leaves the 1.25 preset', '1.3', 1.3, '1.3', ''],
    ['1.30 is taken and written 1.3', '1.30', 1.3, '1.3', ''],
    ['a comma decimal is taken and written with a point', '1,5', 1.5, '1.5', 'builtin-1.5'],
    ['a per cent value is taken', '200%', 2, '2', 'builtin-2'],
    ['the lower end is taken', '0.1', 0.1, '0.1', ''],
    ['the upper end is taken', '100x', 100, '100', ''],
  ])('committing: %s', (_, typed, speed, speedText, selectedPresetId) => {
    const before = presetsLoaded(state({ errorMessage: 'old', errorDetail: 'd' }), BUILT_IN);
    const after = commitSpeedText(editSpeedText(before, typed));
    expect(after).toMatchObject({ speed, speedText, selectedPresetId, speedTextError: null, errorMessage: null });
  });

  it.each([
    ['0', '0x is out of range. Speed must be between 0.1x and 100x.'],
    ['101', '101x is out of range. Speed must be between 0.1x and 100x.'],
    ['abc', '\u201cabc\u201d is not a speed. Speed must be between 0.1x and 100x.'],
    ['', 'Speed must be between 0.1x and 100x.'],
  ])('committing %j keeps the speed in force, its chip and preset, and says why under the box', (typed, message) => {
    const before = presetsLoaded(state({ errorMessage: 'old' }), BUILT_IN);
    const after = commitSpeedText(editSpeedText(before, typed));
    expect(after).toMatchObject({ speed: 1.25, speedText: typed, selectedPresetId: 'builtin-1.25', speedTextError: message, errorMessage: 'old' });
    // Typing again takes the message away until the next commit; a chip puts the speed back in the box.
    expect(editSpeedText(after, '1').speedTextError).toBeNull();
    expect(chooseChip(after, 2)).toMatchObject({ speed: 2, speedText: '2', speedTextError: null });
  });

  it('letting the pitch follow the speed moves the highlight to a preset with pitch off, or clears it', () => {
    const s = state({ presets: [slow13, muted13], speed: 1.3, selectedPresetId: 'custom-1' });
    expect(chooseAudio(s, 'follow-speed').selectedPresetId).toBe('custom-3');
    expect(chooseAudio(state({ presets: BUILT_IN, selectedPresetId: 'builtin-1.25' }), 'follow-speed').selectedPresetId).toBe('');
  });
});

describe('preset rows and the save form', () => {
  it.each([
    ['a name', 'Lecture', {}, true],
    ['a name of only spaces', '   ', {}, false],
    ['an empty name', '', {}, false],
    ['a name with surrounding spaces', '  Talk  ', {}, true],
    ['during a run', 'Lecture', { processing: true }, false],
    ['while a save is in flight', 'Lecture', { savingPreset: true }, false],
  ])('Save with %s: %s', (_, newPresetName, extra, enabled) => {
    expect(canSavePreset(state({ newPresetName, ...extra }))).toBe(enabled);
  });

  it.each([
    ['a custom preset', 'custom-1', {}, true],
    ['a built-in preset', 'builtin-1.25', {}, false],
    ['no preset', '', {}, false],
    ['a custom preset during a run', 'custom-1', { processing: true }, false],
  ])('Delete with %s highlighted: %s', (_, selectedPresetId, extra, enabled) => {
    expect(canDeletePreset(state({ presets: [...BUILT_IN, slow13], selectedPresetId, ...extra }))).toBe(enabled);
  });

  it('labels custom presets and colours dots by position, every six', () => {
    expect(presetOptionLabel(slow13)).toBe('Preset custom-1 (custom)');
    expect(presetOptionLabel(BUILT_IN[0])).toBe('Slow review 0.75x');
    expect([0, 1, 5, 6, 7].map(presetDotColour)).toEqual(['#38bdf8', '#22c55e', '#eab308', '#38bdf8', '#22c55e']);
  });
});

describe('the save form and Undo against a core', () => {
  afterEach(removeFakeCore);

  function presetCore(presets: Preset[]) {
    return fakeCore({
      list_presets: () => presets,
      delete_preset: () => null,
      save_preset: ({ name, speed, preservePitch }) => ({ id: 'custom-9', name: name.trim(), speed, preservePitch, kind: 'custom' }),
    }).calls;
  }
  const saves = (calls: Array<[string, Record<string, unknown>]>) => calls.filter(([cmd]) => cmd === 'save_preset').map(([, args]) => args);

  it.each([
    ['1,5', [{ name: 'Talk', speed: 1.5, preservePitch: true }], null],
    ['0', [], '0x is out of range. Speed must be between 0.1x and 100x.'],
  ])('Save with %j in the box saves %j; a refused box says why under it and saves nothing', async (typed, saved, speedTextError) => {
    const calls = presetCore(BUILT_IN);
    const store = createStore(presetsLoaded(state({ newPresetName: 'Talk', speedText: typed }), BUILT_IN));
    await savePreset(store);
    expect(saves(calls)).toEqual(saved);
    expect(store.get().speedTextError).toBe(speedTextError);
    expect(store.get().speed).toBe(saved.length > 0 ? 1.5 : 1.25);
  });

  it('a deleted preset comes back by Undo, saved again with its name, speed and pitch', async () => {
    const talk = { ...preset('custom-1', 1.3, false), name: 'Talk' };
    const calls = presetCore([...BUILT_IN, talk]);
    const store = createStore(presetsLoaded(state({ selectedPresetId: 'custom-1', successMessage: 'Saved preset “Talk”.' }), [...BUILT_IN, talk]));
    store.update((s) => ({ ...s, selectedPresetId: 'custom-1' }));
    await deleteSelectedPreset(store);
    expect(store.get()).toMatchObject({ successMessage: null, notice: { text: 'Deleted preset “Talk”.', undo: { kind: 'preset', preset: talk } } });
    await undoRemoval(store);
    expect(saves(calls)).toEqual([{ name: 'Talk', speed: 1.3, preservePitch: false }]);
    expect(store.get()).toMatchObject({ notice: null, successMessage: 'Restored preset “Talk”.', selectedPresetId: 'custom-9' });
  });
});
