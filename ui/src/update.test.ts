// The update check and install as the page runs them against a shell that answers as told.
import { afterEach, describe, expect, it, vi } from 'vitest';
import type { UpdateOffer } from './commands';
import { cancelUpdate, checkForUpdate, exportSupport, installUpdate } from './operations';
import { initialState, type PageState } from './state/page';
import { createStore } from './state/store';
import { fakeCore, removeFakeCore, type Handlers } from './test/fakeCore';

const OFFER = { version: '1.3.0', currentVersion: '1.2.0', notes: 'Faster exports.', date: null };

// A check's answer: the offer (or none), or the reason it fails.
type Answer = { ok: UpdateOffer | null } | { fails: unknown };

const ok = <T,>(value: T) => () => value;
const fails = (reason: unknown) => () => Promise.reject(reason);

const updateFields = (s: PageState) => ({
  updateOffer: s.updateOffer,
  updateDismissed: s.updateDismissed,
  checkingUpdate: s.checkingUpdate,
  updateNotice: s.updateNotice,
  updateError: s.updateError,
});

afterEach(() => {
  removeFakeCore();
  vi.restoreAllMocks();
});

describe('checkForUpdate', () => {
  // Before each check: an earlier offer the user dismissed, an old notice and an old error.
  const before = { updateOffer: { ...OFFER, version: '1.2.5' }, updateDismissed: true, updateNotice: 'old notice', updateError: 'old error' };
  it.each<[string, boolean, Answer, Partial<PageState>]>([
    ['manual, offer', true, { ok: OFFER }, { updateOffer: OFFER, updateDismissed: false, updateNotice: 'Version 1.3.0 is available.', updateError: null }],
    ['silent, offer', false, { ok: OFFER }, { updateOffer: OFFER, updateDismissed: false, updateNotice: 'old notice', updateError: null }],
    ['manual, none', true, { ok: null }, { updateOffer: null, updateDismissed: true, updateNotice: 'You have the latest version.', updateError: null }],
    ['silent, none', false, { ok: null }, { updateOffer: null, updateDismissed: true, updateNotice: 'old notice', updateError: null }],
    ['manual, failure', true, { fails: 'Could not reach the update server.' }, { ...before, updateNotice: null, updateError: 'Could not reach the update server.' }],
    ['manual, failure without text', true, { fails: '' }, { ...before, updateNotice: null, updateError: 'Could not check for updates. Try again later.' }],
    ['silent, failure', false, { fails: 'Could not reach the update server.' }, { ...before, updateError: null }],
  ])('%s', async (_name, manual, answer, expected) => {
    fakeCore({ check_app_update: 'ok' in answer ? ok(answer.ok) : fails(answer.fails) });
    const debug = vi.spyOn(console, 'debug').mockImplementation(() => {});
    const store = createStore({ ...initialState, ...before });
    const pending = checkForUpdate(store, manual);
    expect(store.get().checkingUpdate).toBe(true);
    await pending;
    expect(updateFields(store.get())).toEqual({ ...updateFields({ ...initialState, ...before }), ...expected, checkingUpdate: false });
    const silentFailure = !manual && 'fails' in answer;
    expect(debug.mock.calls).toEqual(silentFailure ? [['check_app_update (launch):', 'Could not reach the update server.']] : []);
  });
});

describe('installUpdate', () => {
  it('downloads and installs, then asks the shell to restart', async () => {
    const core = fakeCore({ install_app_update: ok(null), restart: ok(null) });
    const store = createStore({ ...initialState, updateOffer: OFFER, updateError: 'old', downloadedBytes: 7, downloadTotal: 9 });
    const pending = installUpdate(store);
    expect(store.get()).toMatchObject({ installingUpdate: true, updateError: null, downloadedBytes: 0, downloadTotal: null });
    await pending;
    expect(core.asked).toEqual(['install_app_update', 'restart']);
    expect(store.get().updateError).toBeNull();
  });

  it.each<[string, Partial<Handlers>, string]>([
    ['the install fails', { install_app_update: fails('The update signature is not valid.') }, 'The update signature is not valid.'],
    ['the install fails without text', { install_app_update: fails('') }, 'Could not install the update. Try again later.'],
    ['the restart fails', { install_app_update: ok(null), restart: fails('Could not restart.') }, 'Could not restart.'],
  ])('when %s, shows the error and brings the banner back', async (_name, handlers, message) => {
    fakeCore(handlers);
    const store = createStore({ ...initialState, updateOffer: OFFER });
    await installUpdate(store);
    expect(store.get()).toMatchObject({ installingUpdate: false, updateError: message, updateOffer: OFFER, updateDismissed: false });
  });

  it.each<[string, Partial<PageState>]>([
    ['without an offer', { updateOffer: null }],
    ['while installing', { updateOffer: OFFER, installingUpdate: true }],
  ])('does nothing %s', async (_name, given) => {
    const core = fakeCore();
    const store = createStore({ ...initialState, ...given });
    const before = store.get();
    await installUpdate(store);
    expect(core.asked).toEqual([]);
    expect(store.get()).toBe(before);
  });
});

describe('cancelUpdate', () => {
  it('Later during the download stops it, puts the offer away and shows no error', async () => {
    let failInstall: (reason: unknown) => void = () => {};
    const core = fakeCore({
      install_app_update: () => new Promise<null>((_resolve, reject) => (failInstall = reject)),
      cancel_update: () => {
        failInstall('The update was cancelled.');
        return null;
      },
    });
    const store = createStore({ ...initialState, updateOffer: OFFER, downloadedBytes: 5, downloadTotal: 10 });
    const installing = installUpdate(store);
    await cancelUpdate(store);
    await installing;
    expect(core.asked).toEqual(['install_app_update', 'cancel_update']);
    expect(store.get()).toMatchObject({ installingUpdate: false, updateError: null, updateDismissed: true, updateOffer: OFFER });

    // Nothing to stop: nothing is sent.
    await cancelUpdate(store);
    expect(core.asked).toEqual(['install_app_update', 'cancel_update']);
  });
});

describe('exportSupport', () => {
  it('offers the dated name, saves, reveals, and reports the count', async () => {
    const core = fakeCore({
      export_support_zip: ok({ zipPath: '/tmp/s.zip', logDir: '/l', filesIncluded: 4 }),
      dialog_save: ok('/tmp/s.zip'),
      reveal: fails('no file manager'),
    });
    const store = createStore(initialState);
    await exportSupport(store, new Date(2025, 0, 3, 9, 5));
    expect(core.ops[0]).toEqual([
      'dialog_save',
      { defaultPath: 'Velora-support-20250103-0905.zip', fallbackFolder: 'downloads', filters: [{ name: 'Zip archive', extensions: ['zip'] }] },
    ]);
    expect(core.asked.slice(0, 2)).toEqual(['dialog_save', 'export_support_zip']);
    expect(store.get()).toMatchObject({
      successMessage: 'Support zip saved (4 files). Attach it in email to support@velora.app.',
      errorMessage: null,
      exportingSupport: false,
    });
  });

  it('leaves no message when the dialog is cancelled', async () => {
    const core = fakeCore({ dialog_save: ok(null) });
    const store = createStore({ ...initialState, errorMessage: 'old' });
    await exportSupport(store);
    expect(core.asked).toEqual(['dialog_save']);
    expect(store.get()).toMatchObject({ successMessage: null, errorMessage: null, exportingSupport: false });
  });
});
