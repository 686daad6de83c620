// What a user does with the real window: drags files from another window, answers the open
// dialog by typing, and what the tests keep of it: screenshots under ui/e2e/out/.
import { execFileSync, spawn } from 'node:child_process';
import { mkdirSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import type { Velora } from './velora';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..');
export const OUT_DIR = join(ui, 'e2e', 'out');
// The real-world samples beside the project (VELORA_SHARED_MEDIA names another place).
export const SHARED_MEDIA = resolve(process.env.VELORA_SHARED_MEDIA ?? join(ui, '..', '..', 'shared', 'media'));

export const pause = (ms: number) => new Promise((r) => setTimeout(r, ms));

export function xdotool(...steps: string[][]) {
  for (const step of steps) execFileSync('xdotool', step);
}

// Writes a screenshot of the window as the X server shows it to ui/e2e/out/<name>.png, once the
// page has painted its latest state.
export async function screenshot(app: Velora, name: string): Promise<string> {
  mkdirSync(OUT_DIR, { recursive: true });
  const file = join(OUT_DIR, `${name}.png`);
  await app.browser.executeAsync((done: () => void) => requestAnimationFrame(() => requestAnimationFrame(() => done())));
  await pause(200);
  const window = execFileSync('xdotool', ['search', '--onlyvisible', '--name', '^Velora$']).toString().trim().split('\n')[0];
  execFileSync('import', ['-window', window, file]);
  return file;
}

// A drag source window at (x, y) that offers `paths` as a file manager does.
async function dragSource(x: number, y: number, paths: string[]) {
  const binary = join(dirname(process.env.VELORA_E2E_BINARY!), 'velora-drag-source');
  const child = spawn(binary, [String(x), String(y), ...paths], { stdio: ['ignore', 'pipe', 'inherit'] });
  const exited = new Promise<void>((r) => child.once('exit', () => r()));
  await new Promise<void>((resolveReady, reject) => {
    child.stdout!.on('data', (chunk: Buffer) => chunk.toString().includes('ready') && resolveReady());
    child.once('exit', (code) => reject(new Error(`drag source exited with ${code}`)));
  });
  await pause(300);
  return {
    async done() {
      await Promise.race([exited, pause(5000).then(() => child.kill())]);
    },
  };
}

// Drags `paths` from another window onto the page at (700, 400). `whileOver` runs while the
// files hover over the window, before they are dropped.
export async function dragFiles(paths: string[], whileOver: () => Promise<void> = async () => {}) {
  const source = await dragSource(1420, 100, paths);
  xdotool(['mousemove', '1480', '140'], ['mousedown', '1'], ['mousemove', '1460', '150'], ['mousemove', '1300', '250']);
  await pause(200);
  xdotool(['mousemove', '700', '400']);
  await pause(300);
  xdotool(['mousemove', '710', '410']);
  await pause(300);
  await whileOver();
  xdotool(['mouseup', '1']);
  await source.done();
}

// Waits for the window titled `title`, focuses it and sends the keys. A window that has its name
// but is not mapped yet refuses the focus (BadMatch); that is tried again.
export function typeInto(title: string, ...keys: string[][]) {
  for (let attempt = 1; ; attempt++) {
    try {
      execFileSync('xdotool', ['search', '--sync', '--onlyvisible', '--name', `^${title}$`, 'windowfocus', '--sync'], { stdio: 'pipe' });
      break;
    } catch (error) {
      if (attempt === 20) throw error;
      execFileSync('sleep', ['0.2']);
    }
  }
  xdotool(...keys);
}

// The open dialog of Browse: types `path` into its location box and opens it. A folder is
// entered, and then every file the dialog lists is chosen.
export async function answerOpenDialog(path: string, { allInFolder = false, title = 'Add videos' } = {}) {
  await pause(700);
  typeInto(title, ['key', 'ctrl+l'], ['type', '--delay', '20', path], ['sleep', '0.4'], ['key', 'Return']);
  if (allInFolder) {
    xdotool(['sleep', '0.8'], ['key', 'ctrl+a'], ['sleep', '0.3'], ['key', 'Return']);
  }
}
