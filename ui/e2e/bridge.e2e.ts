// The bridge as the page sees it: faults inside a command, and the log stream.
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { invokeFromPage, launchVelora, type Velora } from './support/velora';

describe('bridge', () => {
  let app: Velora;
  beforeAll(async () => {
    app = await launchVelora();
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
  });
  afterAll(async () => {
    await app?.close();
  });

  it('answers a command that faults with code "failed", logs a PANIC record and keeps serving', async () => {
    expect(await invokeFromPage(app.browser, 'automation_fault')).toEqual({
      ok: false,
      reason: {
        code: 'failed',
        message: 'The command automation_fault failed unexpectedly.',
        technical: 'automation fault requested',
      },
    });
    const line = await app.waitForLog('PANIC at ');
    expect(line).toMatch(/\[ERROR\]\[velora_lib\] PANIC at \S*run\.cpp:\d+:\d+: automation fault requested$/);
    expect(await invokeFromPage(app.browser, 'get_app_status')).toMatchObject({ ok: true });
  });

  it('sends every written record to the page as "log://log" with its level', async () => {
    await app.browser.execute(() => {
      const seen: Array<{ message: string; level: number }> = [];
      (window as unknown as { __seen: typeof seen }).__seen = seen;
      window.__VELORA__!.listen('log://log', (e) => seen.push(e.payload as { message: string; level: number }));
    });
    await invokeFromPage(app.browser, 'get_app_status');
    await invokeFromPage(app.browser, 'automation_fault');
    await app.browser.waitUntil(
      async () => (await app.browser.execute(() => (window as unknown as { __seen: unknown[] }).__seen.length)) >= 2,
      { timeout: 10_000 },
    );
    const seen = await app.browser.execute(() => (window as unknown as { __seen: Array<{ message: string; level: number }> }).__seen);
    const fileLines = app.readLog().trimEnd().split('\n');
    const status = seen.find((r) => r.message.endsWith('get_app_status called'));
    const panic = seen.find((r) => r.message.includes('PANIC at '));
    expect(status?.level).toBe(3);
    expect(panic?.level).toBe(5);
    // The page receives the very line the file holds, without its line feed.
    for (const record of [status!, panic!]) expect(fileLines).toContain(record.message);
    expect(seen.findIndex((r) => r === status)).toBeLessThan(seen.findIndex((r) => r === panic));
  });
});
