// What every benchmark script starts with: the checkout's root, its options, a private X server
// when there is no display, a private HOME, a free port, and small numeric helpers.
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, mkdtempSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath, pathToFileURL } from 'node:url';

export const root = resolve(dirname(fileURLToPath(import.meta.url)), '..');

const args = process.argv.slice(2);

// The value after `--name` on the command line, else `fallback`.
export function option(name, fallback) {
  const i = args.indexOf(name);
  return i >= 0 && i + 1 < args.length ? args[i + 1] : fallback;
}

// Every value given with a repeatable `--name`.
export function optionValues(name) {
  const values = [];
  for (let i = 0; i + 1 < args.length; i++) if (args[i] === name) values.push(args[i + 1]);
  return values;
}

// Without a display, runs the calling script again inside xvfb-run (a screen the window fits on)
// and exits with its status.
export function ensureDisplay(scriptUrl) {
  if (process.env.DISPLAY) return;
  const child = spawnSync(
    'xvfb-run',
    ['-a', '-s', '-screen 0 1600x1000x24', process.execPath, fileURLToPath(scriptUrl), ...args],
    { stdio: 'inherit' },
  );
  process.exit(child.status ?? 1);
}

// Exits with a hint when a program the benchmark needs has not been built.
export function requireBuilt(path, hint) {
  if (existsSync(path)) return;
  console.error(`bench: ${path} does not exist; build it first (${hint})`);
  process.exit(2);
}

// A fresh temporary folder, and an environment whose HOME and XDG folders lie inside it, so that
// nothing a benchmark starts touches the real user folders.
export function sandbox(prefix) {
  const dir = mkdtempSync(join(tmpdir(), prefix));
  const env = {
    ...process.env,
    HOME: join(dir, 'home'),
    XDG_CONFIG_HOME: join(dir, 'config'),
    XDG_STATE_HOME: join(dir, 'state'),
    XDG_DATA_HOME: join(dir, 'data'),
    XDG_CACHE_HOME: join(dir, 'cache'),
  };
  mkdirSync(env.HOME, { recursive: true });
  return { dir, env };
}

// A TCP port on 127.0.0.1 that was free a moment ago.
export function freePort() {
  return new Promise((done) => {
    const server = createServer();
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => done(port));
    });
  });
}

// WebdriverIO's remote() from the page's dependencies.
export async function webdriverRemote() {
  const module = await import(
    pathToFileURL(join(root, 'ui', 'node_modules', 'webdriverio', 'build', 'node.js')).href
  );
  return module.remote;
}

// A WebDriver session on the test build of the window (started with --automation), once
// WebKitWebDriver answers on `port` and the page shows its version.
export async function openWindow(port, binary) {
  for (let i = 0; i < 150; i++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch {
      await sleep(100);
    }
  }
  const remote = await webdriverRemote();
  const browser = await remote({
    hostname: '127.0.0.1',
    port,
    logLevel: 'error',
    capabilities: {
      'wdio:enforceWebDriverClassic': true,
      'webkitgtk:browserOptions': { binary, args: ['--automation'] },
    },
  });
  await browser.$('[data-testid="app-version"]').waitForExist({ timeout: 20_000 });
  return browser;
}

export const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// The middle value, or the mean of the two middle values of an even count.
export function median(values) {
  const sorted = [...values].sort((a, b) => a - b);
  const mid = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Runs a program to its end under /usr/bin/time: its wall time and its processor time (user +
// system, which the machine's other load disturbs less), in seconds, and its standard error.
export function timedRun(argv) {
  const result = spawnSync('/usr/bin/time', ['-f', '%e %U %S', ...argv], {
    encoding: 'utf8',
    stdio: ['ignore', 'ignore', 'pipe'],
  });
  if (result.status !== 0) throw new Error(`${argv.join(' ')} failed: ${result.stderr}`);
  const [wall, user, system] = result.stderr.trim().split('\n').pop().split(' ').map(Number);
  return { wall, cpu: user + system, stderr: result.stderr };
}

// A file of the shared sample folder beside the checkout (or beside the folder of worktrees);
// nothing when it is not there.
export function sharedSample(name) {
  return [resolve(root, '..', 'shared', 'media'), resolve(root, '..', '..', 'shared', 'media')]
    .map((folder) => join(folder, name))
    .find((file) => existsSync(file));
}
