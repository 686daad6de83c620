// Starting the real application for one test file: a WebKitWebDriver of its own, whose session
// launches build-e2e/velora --automation with HOME and the XDG folders in a fresh temporary folder
// and a D-Bus session bus of its own (Velora runs once per session bus: a start on the same bus
// hands its files to the running window).
import { spawn, type ChildProcess } from 'node:child_process';
import { createWriteStream, existsSync, mkdirSync, mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { remote } from 'webdriverio';

export interface LaunchOptions {
  // Command-line arguments after --automation (files to open).
  args?: string[];
  // Prepares the program to start, given the fresh HOME; by default the test build itself.
  binary?: (home: string) => string;
  // Prepares the fresh HOME before the application starts.
  prepare?: (home: string) => void;
  // More environment for the application. A DBUS_SESSION_BUS_ADDRESS here is a bus the test
  // runs itself; otherwise the application gets a private bus of its own.
  env?: Record<string, string>;
}

export interface Velora {
  browser: WebdriverIO.Browser;
  // The application's environment (its HOME, XDG folders and session bus): a second start with it
  // reaches the running application.
  env: NodeJS.ProcessEnv;
  binary: string;
  // The temporary folder that HOME points at; XDG folders are inside it.
  home: string;
  logFile: string;
  readLog(): string;
  // Waits until the log file has a line containing `text` and returns that line.
  waitForLog(text: string, timeoutMs?: number): Promise<string>;
  // Ends the application; `keep` sees its HOME after it ended, before the folder is removed.
  close(keep?: (home: string) => void): Promise<void>;
}

// The rejection travels as `reason`: a WebDriver answer whose value has an `error` key is taken
// for a driver error by the client.
export type PageAnswer = { ok: true; value: unknown } | { ok: false; reason: unknown };

// The process and all its descendants (the application and WebKit's processes under the driver).
function processTree(root: number): number[] {
  const parents = new Map<number, number>();
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      parents.set(Number(entry), Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]));
    } catch {
      // gone meanwhile
    }
  }
  const all = [root];
  for (let i = 0; i < all.length; i++) for (const [pid, ppid] of parents) if (ppid === all[i]) all.push(pid);
  return all;
}

// WebKit's processes end shortly after the application; they write into HOME until then.
async function waitForEnd(processes: number[]): Promise<void> {
  for (let waited = 0; waited < 10_000 && processes.some((pid) => existsSync(`/proc/${pid}`)); waited += 100) {
    await new Promise((r) => setTimeout(r, 100));
  }
}

async function removeHome(home: string, processes: number[]): Promise<void> {
  await waitForEnd(processes);
  rmSync(home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
}

function freePort(): Promise<number> {
  return new Promise((resolvePort, reject) => {
    const server = createServer();
    server.once('error', reject);
    server.listen(0, '127.0.0.1', () => {
      const address = server.address();
      const port = typeof address === 'object' && address ? address.port : 0;
      server.close(() => resolvePort(port));
    });
  });
}

async function waitForDriver(port: number, driver: ChildProcess): Promise<void> {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    if (driver.exitCode !== null) throw new Error(`WebKitWebDriver exited with ${driver.exitCode}`);
    try {
      const res = await fetch(`http://127.0.0.1:${port}/status`);
      if (res.ok) return;
    } catch {
      // not listening yet
    }
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error('WebKitWebDriver did not start');
}

// A private session bus; resolves with its address once it listens. The services it starts (the
// settings store among them) get `env`, the test's HOME and XDG folders.
async function startBus(env: NodeJS.ProcessEnv): Promise<{ address: string; bus: ChildProcess; exited: Promise<void> }> {
  const bus = spawn('dbus-daemon', ['--session', '--nofork', '--nosyslog', '--print-address=1'], { env, stdio: ['ignore', 'pipe', 'ignore'] });
  const exited = new Promise<void>((r) => bus.once('exit', () => r()));
  const address = await new Promise<string>((resolveAddress, reject) => {
    let text = '';
    bus.stdout!.on('data', (chunk: Buffer) => {
      text += chunk.toString();
      if (text.includes('\n')) resolveAddress(text.slice(0, text.indexOf('\n')).trim());
    });
    bus.once('exit', (code) => reject(new Error(`dbus-daemon exited with ${code}`)));
  });
  return { address, bus, exited };
}

export async function launchVelora(options: LaunchOptions = {}): Promise<Velora> {
  const testBuild = process.env.VELORA_E2E_BINARY;
  if (!testBuild || !existsSync(testBuild)) throw new Error('VELORA_E2E_BINARY must name the test build (run through npm run e2e)');
  const home = mkdtempSync(join(tmpdir(), 'velora-e2e-'));
  const binary = options.binary ? options.binary(home) : testBuild;
  const folders = {
    HOME: home,
    XDG_CONFIG_HOME: join(home, 'config'),
    XDG_STATE_HOME: join(home, 'state'),
    XDG_DATA_HOME: join(home, 'data'),
    XDG_CACHE_HOME: join(home, 'cache'),
    // GTK keeps its settings in a file in XDG_CONFIG_HOME, written below.
    GSETTINGS_BACKEND: 'keyfile',
  };
  // The file dialogs start in the working folder (HOME), not in Recent, where a typed folder is
  // not taken.
  mkdirSync(join(home, 'config', 'glib-2.0', 'settings'), { recursive: true });
  writeFileSync(join(home, 'config', 'glib-2.0', 'settings', 'keyfile'), "[org/gtk/settings/file-chooser]\nstartup-mode='cwd'\n");
  options.prepare?.(home);
  const session = options.env?.DBUS_SESSION_BUS_ADDRESS ? undefined : await startBus({ ...process.env, ...folders });
  const env = {
    ...process.env,
    ...folders,
    ...(session ? { DBUS_SESSION_BUS_ADDRESS: session.address } : {}),
    ...options.env,
  };
  const stopBus = async () => {
    if (!session) return;
    session.bus.kill('SIGTERM');
    await session.exited;
  };
  const port = await freePort();
  const driver = spawn('WebKitWebDriver', [`--port=${port}`], { cwd: home, env, stdio: ['ignore', 'pipe', 'pipe'] });
  const output = createWriteStream(join(home, 'driver-and-app.log'));
  driver.stdout?.pipe(output);
  driver.stderr?.pipe(output);
  const driverExited = new Promise<void>((r) => driver.once('exit', () => r()));

  let browser: WebdriverIO.Browser;
  try {
    await waitForDriver(port, driver);
    browser = await remote({
      hostname: '127.0.0.1',
      port,
      logLevel: 'error',
      connectionRetryCount: 0,
      capabilities: {
        'wdio:enforceWebDriverClassic': true,
        'webkitgtk:browserOptions': { binary, args: ['--automation', ...(options.args ?? [])] },
      } as WebdriverIO.Capabilities,
    });
  } catch (error) {
    const processes = processTree(driver.pid!);
    driver.kill('SIGTERM');
    await driverExited;
    const log = existsSync(join(home, 'driver-and-app.log')) ? readFileSync(join(home, 'driver-and-app.log'), 'utf8') : '';
    await removeHome(home, processes);
    await stopBus();
    throw new Error(`could not start Velora: ${String(error)}\n${log}`);
  }

  const logFile = join(home, 'state', 'com.velora.desktop', 'logs', 'velora.log');
  const readLog = () => (existsSync(logFile) ? readFileSync(logFile, 'utf8') : '');
  return {
    browser,
    env,
    binary,
    home,
    logFile,
    readLog,
    async waitForLog(text, timeoutMs = 10_000) {
      const deadline = Date.now() + timeoutMs;
      for (;;) {
        const line = readLog().split('\n').find((l) => l.includes(text));
        if (line !== undefined) return line;
        if (Date.now() > deadline) throw new Error(`no log line contains ${JSON.stringify(text)}:\n${readLog()}`);
        await new Promise((r) => setTimeout(r, 100));
      }
    },
    async close(keep) {
      const processes = processTree(driver.pid!);
      try {
        await browser.deleteSession();
      } catch {
        // the application may be gone already
      }
      driver.kill('SIGTERM');
      await driverExited;
      output.end();
      if (keep) {
        await waitForEnd(processes);
        keep(home);
      }
      if (!process.env.VELORA_E2E_KEEP) await removeHome(home, processes);
      await stopBus();
    },
  };
}

// Calls a command through the page's bridge and reports how the page saw the answer.
export function invokeFromPage(browser: WebdriverIO.Browser, cmd: string, args: Record<string, unknown> = {}): Promise<PageAnswer> {
  return browser.execute(
    (c: string, a: Record<string, unknown>) =>
      window.__VELORA__!.invoke(c, a).then(
        (value) => ({ ok: true as const, value }),
        (reason) => ({ ok: false as const, reason }),
      ),
    cmd,
    args,
  ) as unknown as Promise<PageAnswer>;
}

// Runs a window-shell operation through the page's bridge.
export function opFromPage(browser: WebdriverIO.Browser, name: string, args: Record<string, unknown> = {}): Promise<PageAnswer> {
  return browser.execute(
    (n: string, a: Record<string, unknown>) =>
      window.__VELORA__!.op(n, a).then(
        (value) => ({ ok: true as const, value }),
        (reason) => ({ ok: false as const, reason }),
      ),
    name,
    args,
  ) as unknown as Promise<PageAnswer>;
}
