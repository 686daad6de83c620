import { describe, expect, it } from 'vitest';
import { row, state } from './fixtures';
import { closedPreview } from './preview';
import { closePreviewPanel, openPreview, previewFollowsSelection, previewSettings, previewedRow } from './previewRow';

describe('the preview panel in the page', () => {
  const queue = [row('a'), row('b'), row('c', 'unreadable', { meta: null })];

  it('opens on the chosen row and selects it; an unreadable row is only selected', () => {
    const s = openPreview(state({ queue }), 'b');
    expect(s.selectedItemId).toBe('b');
    expect(s.preview.rowId).toBe('b');
    expect(previewedRow(s)?.id).toBe('b');
    const unreadable = openPreview(s, 'c');
    expect(unreadable.selectedItemId).toBe('c');
    expect(unreadable.preview).toEqual(closedPreview);
    expect(openPreview(s, 'b')).toBe(s);
    expect(openPreview(s, 'gone')).toBe(s);
  });

  it('follows the selection while open, and closes when its row leaves the queue', () => {
    const open = openPreview(state({ queue }), 'a');
    expect(previewFollowsSelection({ ...open, selectedItemId: 'b' }).preview.rowId).toBe('b');
    // Removing the row selects another: the panel closes rather than show it.
    expect(previewFollowsSelection({ ...open, queue: queue.slice(1), selectedItemId: 'b' }).preview).toEqual(closedPreview);
    const closed = state({ queue, selectedItemId: 'b' });
    expect(previewFollowsSelection(closed)).toBe(closed);
    expect(closePreviewPanel(open).preview).toEqual(closedPreview);
    expect(closePreviewPanel(closed)).toBe(closed);
  });

  it('plays a row with its own speed, else the rail speed and the audio choice for it', () => {
    const s = state({ queue: [row('a', 'queued', { override: { speed: 3, fitSecs: null, audio: null } }), row('b')], speed: 1.5, audio: 'follow-speed' });
    expect(previewSettings(s, s.queue[0])).toEqual({ speed: 3, audio: 'follow-speed', smoothMotion: false });
    expect(previewSettings(s, s.queue[1])).toEqual({ speed: 1.5, audio: 'follow-speed', smoothMotion: false });
  });
});
