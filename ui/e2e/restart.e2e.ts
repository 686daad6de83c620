// Restarting from the page (after an update): the running instance ends and gives up the
// application id before the next one starts, so the new start becomes the running Velora instead
// of handing over to the one that is quitting.
import { execFileSync } from 'node:child_process';
import { afterAll, beforeAll, describe, expect, it } from 'vitest';
import { launchVelora, type Velora } from './support/velora';

const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

function veloraWindowPids(): number[] {
  let out = '';
  try {
    out = execFileSync('xdotool', ['search', '--onlyvisible', '--classname', '^com\\.velora\\.desktop$'], { encoding: 'utf8' });
  } catch {
    return []; // xdotool fails when nothing matches
  }
  const ids = out.split('\n').filter(Boolean);
  return [...new Set(ids.map((id) => Number(execFileSync('xdotool', ['getwindowpid', id], { encoding: 'utf8' }).trim())))];
}

describe('restart', () => {
  let app: Velora;
  let restarted: number[] = [];
  beforeAll(async () => {
    app = await launchVelora();
    await app.browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
  });
  afterAll(async () => {
    // The new instance is no child of the test's driver: it is ended here, by its process id.
    for (const pid of restarted) {
      try {
        process.kill(pid, 'SIGTERM');
      } catch {
        // already gone
      }
    }
    for (let waited = 0; waited < 5000 && restarted.some((pid) => { try { process.kill(pid, 0); return true; } catch { return false; } }); waited += 100) await pause(100);
    await app?.close();
  });

  it('ends this instance and starts a new one that owns the window', async () => {
    const before = veloraWindowPids();
    expect(before).toHaveLength(1);
    // The window closes right after the answer: the call is not awaited in the page.
    // The window may close before the driver reads the script's result.
    await app.browser
      .execute(() => {
        void window.__VELORA__!.op('restart', {});
      })
      .catch(() => {});
    let starts = 0;
    for (let waited = 0; waited < 20_000; waited += 200) {
      starts = app.readLog().split('\n').filter((l) => l.endsWith('Velora backend starting')).length;
      restarted = veloraWindowPids().filter((pid) => !before.includes(pid));
      if (starts === 2 && restarted.length === 1 && app.readLog().includes('get_app_status called')) break;
      await pause(200);
    }
    expect(app.readLog()).toContain('restart requested');
    expect(starts).toBe(2);
    expect(restarted).toHaveLength(1);
    expect(veloraWindowPids()).toEqual(restarted);
  });
});
