// The application starts, shows its page, answers the page's calls and logs its start.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeFromPage, launchVelora, type Velora } from './support/velora';

describe('smoke', () => {
  let app: Velora;
  beforeAll(async () => {
    app = await launchVelora();
  });
  afterAll(async () => {
    await app?.close();
  });

  it('renders the version that get_app_status answered', async () => {
    const version = await app.browser.$('[data-testid="app-version"]');
    await version.waitForExist({ timeout: 20_000 });
    expect(await version.getText()).toBe('v1.0.0');
    expect(await app.browser.getTitle()).toBe('Velora');
    expect(await app.browser.getUrl()).toBe('app://localhost/index.html');
  });

  it('calls a command from the page', async () => {
    expect(await invokeFromPage(app.browser, 'get_app_status')).toEqual({
      ok: true,
      value: { name: 'Velora', version: '1.0.0', backendOk: true },
    });
  });

  it('rejects an unknown command with the bridge text', async () => {
    expect(await invokeFromPage(app.browser, 'nope')).toEqual({ ok: false, reason: 'Command nope not found' });
  });

  it('writes the three start-up records first, before any command is served', async () => {
    await app.waitForLog('get_app_status called');
    const lines = app.readLog().trimEnd().split('\n');
    const stamp = String.raw`^\[\d{4}-\d{2}-\d{2}\]\[\d{2}:\d{2}:\d{2}\]\[INFO\]\[velora_lib\] `;
    expect(lines[0]).toMatch(new RegExp(stamp + 'Velora backend starting$'));
    expect(lines[1]).toMatch(new RegExp(stamp + 'version=1\\.0\\.0$'));
    expect(lines[2]).toMatch(new RegExp(stamp + 'log_dir=' + app.logFile.replace(/\/velora\.log$/, '').replace(/[.]/g, '\\.') + '$'));
    expect(lines.findIndex((l) => l.includes('get_app_status called'))).toBeGreaterThan(2);
  });
});
