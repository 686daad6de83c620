// One flash at a time, the success flash's fading, and the words for failed system helpers.
import { describe, expect, it } from 'vitest';
import { clearFlashes, expireSuccess, reportError, showNotice, showRunSummary, showSuccess } from './flashes';
import { state } from './fixtures';
import { friendlyHelperError, NO_FILE_MANAGER, NO_MAIL_APP, NO_NETWORK, type Helper } from './helperErrors';
import type { PageState } from './page';

const shown = (s: PageState) => ({ error: s.errorMessage, success: s.successMessage, summary: s.runSummary?.heading ?? null, notice: s.notice?.text ?? null });
const summary = { heading: 'Done: 1 video saved', tone: 'ok' as const, detail: '' };

describe('one flash at a time', () => {
  const before = state({ errorMessage: 'old error', errorDetail: 'raw', detailsShown: true, successMessage: 'old success', runSummary: summary, notice: { text: 'old notice', undo: null } });
  it.each<[string, (s: PageState) => PageState, ReturnType<typeof shown>]>([
    ['an error', (s) => reportError(s, { message: 'Could not read settings.' }), { error: 'Could not read settings.', success: null, summary: null, notice: null }],
    ['a success', (s) => showSuccess(s, 'Saved preset “x”.'), { error: null, success: 'Saved preset “x”.', summary: null, notice: null }],
    ['a notice', (s) => showNotice(s, '1 file skipped'), { error: null, success: null, summary: null, notice: '1 file skipped' }],
    ['the run summary', (s) => showRunSummary(s, summary), { error: null, success: null, summary: 'Done: 1 video saved', notice: null }],
    ['closing (× or Escape)', clearFlashes, { error: null, success: null, summary: null, notice: null }],
  ])('%s replaces whatever was shown', (_, show, expected) => {
    const next = show(before);
    expect(shown(next)).toEqual(expected);
    expect(next.detailsShown).toBe(false);
  });

  it('a success fades when its time is up, but not one that replaced it', () => {
    const s = showSuccess(state(), 'Saved preset “a”.');
    expect(expireSuccess(s, 'Saved preset “a”.').successMessage).toBeNull();
    const replaced = showSuccess(s, 'Saved preset “b”.');
    expect(expireSuccess(replaced, 'Saved preset “a”.')).toBe(replaced);
    const error = reportError(s, { message: 'x' });
    expect(expireSuccess(error, 'Saved preset “a”.')).toBe(error);
  });
});

describe('failed system helpers in words a person understands', () => {
  it.each<[Helper, { message: string; technical: string | null }, { message: string; technical: string | null }]>([
    ['update-check', { message: 'Could not resolve host: updates.velora.app', technical: null }, { message: NO_NETWORK, technical: 'Could not resolve host: updates.velora.app' }],
    ['update-check', { message: "Couldn't connect to server", technical: null }, { message: NO_NETWORK, technical: "Couldn't connect to server" }],
    ['update-check', { message: 'Connection timed out after 30001 milliseconds', technical: null }, { message: NO_NETWORK, technical: 'Connection timed out after 30001 milliseconds' }],
    ['update-check', { message: 'The update feed is not valid.', technical: 'missing field `version`' }, { message: 'The update feed is not valid.', technical: 'missing field `version`' }],
    ['file-manager', { message: 'Operation not supported', technical: null }, { message: NO_FILE_MANAGER, technical: 'Operation not supported' }],
    [
      'file-manager',
      { message: 'No application is registered as handling this file', technical: 'Failed to execute child process “dbus-launch”' },
      { message: NO_FILE_MANAGER, technical: 'No application is registered as handling this file\nFailed to execute child process “dbus-launch”' },
    ],
    ['mail', { message: 'No application is registered as handling this file', technical: null }, { message: NO_MAIL_APP, technical: 'No application is registered as handling this file' }],
    ['mail', { message: '', technical: null }, { message: NO_MAIL_APP, technical: null }],
  ])('%s: %j', (helper, error, expected) => expect(friendlyHelperError(helper, error)).toEqual(expected));
});
