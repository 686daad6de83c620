import { act, cleanup, render, screen, within } from '@testing-library/react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import App from './App';
import type { Events } from './commands';
import { BUILT_IN, meta, preset, row, state } from './state/fixtures';
import { createStore } from './state/store';
import { fakeCore, removeFakeCore, startUpHandlers } from './test/fakeCore';

// A core that answers the start-up calls and inspections; the page's calls are recorded.
function fakeShell() {
  const core = fakeCore({ ...startUpHandlers([...BUILT_IN, preset('custom-1', 1.3)]), inspect_video: ({ path }) => meta(path) });
  const emit = <K extends keyof Events>(name: K, payload: Events[K]) => act(() => core.emit(name, payload));
  return {
    // The commands sent, by name.
    get calls() {
      return core.calls.map(([cmd]) => cmd);
    },
    emit,
    listening: core.listening,
  };
}

const disabled = (e: HTMLElement) => (e as HTMLButtonElement).disabled;
// The one button named `name` by its text or its label, inside `root`.
function button(name: string | RegExp, root: ParentNode = document): HTMLButtonElement {
  const found = [...root.querySelectorAll('button')].filter((b) => {
    const label = b.getAttribute('aria-label') ?? b.textContent?.trim() ?? '';
    return typeof name === 'string' ? label === name : name.test(label);
  });
  expect(found, String(name)).toHaveLength(1);
  return found[0];
}

afterEach(() => {
  cleanup();
  removeFakeCore();
});

describe('App', () => {
  it('disables what starts or changes a run while processing, and ignores drops', async () => {
    const shell = fakeShell();
    const store = createStore(state({ queue: [row('a', 'processing'), row('b')], processing: true, newPresetName: 'Lecture' }));
    render(<App store={store} />);
    await vi.waitFor(() => expect(shell.listening('velora://drag-drop')).toBe(true));
    const queue = screen.getByTestId('queue-card');
    for (const name of ['+ Add more', 'Clear all', 'Remove a.mp4', 'Remove b.mp4']) {
      expect(disabled(button(name, queue))).toBe(true);
    }
    for (const chip of ['0.5x', '0.75x', '1x', '1.25x', '1.5x', '2x']) expect(disabled(button(chip))).toBe(true);
    expect(disabled(screen.getByLabelText('Preset'))).toBe(true);
    expect(disabled(screen.getByLabelText('Custom speed'))).toBe(true);
    for (const choice of ['Keep the pitch', 'Follow the speed', 'Remove the audio', 'Smooth motion'])
      expect(disabled(screen.getByLabelText(new RegExp(`^${choice}`)))).toBe(true);
    expect(disabled(screen.getByLabelText('Preset name'))).toBe(true);
    expect(disabled(button('Save'))).toBe(true);
    expect(disabled(button('Delete preset Preset custom-1'))).toBe(true);
    // Preset rows still apply their values for the next run.
    const row13 = button(/^Preset custom-1/);
    expect(disabled(row13)).toBe(false);
    act(() => row13.click());
    expect(store.get()).toMatchObject({ speed: 1.3, selectedPresetId: 'custom-1' });
    expect(disabled(button('Delete'))).toBe(true);

    shell.emit('velora://drag-drop', { type: 'enter', paths: ['/v/c.mp4'], position: { x: 1, y: 1 } });
    expect(screen.getByTestId('drop-zone').classList.contains('on')).toBe(true);
    shell.emit('velora://drag-drop', { type: 'drop', paths: ['/v/c.mp4'], position: { x: 1, y: 1 } });
    expect(screen.getByTestId('drop-zone').classList.contains('on')).toBe(false);
    expect(shell.calls).not.toContain('inspect_video');
  });

  it('starts up in order, then imports a drop and navigates between views', async () => {
    const shell = fakeShell();
    const store = createStore();
    render(<App store={store} />);
    await vi.waitFor(() => expect(shell.listening('velora://drag-drop')).toBe(true));
    expect(shell.calls).toEqual(['get_app_status', 'get_media_tools_status', 'list_presets', 'get_settings', 'get_history']);
    expect(screen.getByTestId('app-version').textContent).toBe('v1.0.0');
    expect(store.get().selectedPresetId).toBe('builtin-1.25');

    shell.emit('velora://drag-drop', { type: 'drop', paths: ['/v/notes.txt', '/v/CLIP.MP4'], position: { x: 1, y: 1 } });
    await vi.waitFor(() => expect(screen.getByText('Queue (1)')).toBeTruthy());
    expect(screen.getByTestId('queue-foot').textContent).toBe('Total 1 file');
    expect(screen.queryByRole('alert')).toBeNull();

    // History's code is loaded when it is first opened; Convert stays until it can be drawn.
    act(() => button('History').click());
    expect(screen.getByTestId('queue-card')).toBeTruthy();
    expect(await screen.findByTestId('history-view')).toBeTruthy();
    expect(screen.queryByTestId('queue-card')).toBeNull();
    expect(screen.queryByText('Speed settings')).toBeNull();
    act(() => button('Convert').click());
    expect(screen.getByText('Queue (1)')).toBeTruthy();
  });

  it('shows an error with its detail on request, and a later error without detail has no button', async () => {
    fakeShell();
    const store = createStore(state({ errorMessage: 'Could not read saved presets.', errorDetail: 'EACCES' }));
    render(<App store={store} />);
    const alert = screen.getByRole('alert');
    act(() => button('Show details', alert).click());
    expect(within(alert).getByText('EACCES')).toBeTruthy();
    act(() => button('Hide details', alert).click());
    expect(within(alert).queryByText('EACCES')).toBeNull();
    act(() => store.update((s) => ({ ...s, errorMessage: 'Speed must be between 0.25x and 4x.', errorDetail: null })));
    expect(within(screen.getByRole('alert')).queryByRole('button', { name: 'Show details' })).toBeNull();
    // Every message can be closed.
    act(() => button('Close message', screen.getByRole('alert')).click());
    expect(screen.queryByRole('alert')).toBeNull();
  });
});
