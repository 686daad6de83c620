// A private session bus with a desktop notification server on it, for watching the notifications
// the application posts: dbus-daemon and e2e/support/notification-server.py.
import { spawn, type ChildProcess } from 'node:child_process';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { fileURLToPath } from 'node:url';

export interface Notification {
  id: number;
  appName: string;
  summary: string;
  body: string;
  actions: string[];
}

export interface NotificationBus {
  // The value for DBUS_SESSION_BUS_ADDRESS.
  address: string;
  // The notifications posted so far, oldest first.
  posted(): Notification[];
  // Clicks the notification, as a user does.
  click(id: number): Promise<void>;
  stop(): Promise<void>;
}

function firstLine(child: ChildProcess, what: string, test: (line: string) => boolean): Promise<string> {
  return new Promise((resolve, reject) => {
    const lines = createInterface({ input: child.stdout! });
    const timer = setTimeout(() => reject(new Error(`${what} did not start`)), 10_000);
    lines.on('line', (line) => {
      if (!test(line)) return;
      clearTimeout(timer);
      resolve(line);
    });
    child.once('exit', (code) => reject(new Error(`${what} exited with ${code}`)));
  });
}

export async function startNotificationBus(): Promise<NotificationBus> {
  const daemon = spawn('dbus-daemon', ['--session', '--nofork', '--nopidfile', '--print-address=1'], { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = (await firstLine(daemon, 'dbus-daemon', (l) => l.includes('='))).trim();
  const script = join(dirname(fileURLToPath(import.meta.url)), 'notification-server.py');
  // Debian's Python, which has the GObject bindings (python3-gi).
  const server = spawn('/usr/bin/python3', [script, address], { stdio: ['pipe', 'pipe', 'inherit'] });
  const records: Array<Record<string, unknown>> = [];
  const ready = firstLine(server, 'the notification server', (l) => l.includes('"ready"'));
  createInterface({ input: server.stdout! }).on('line', (line) => records.push(JSON.parse(line)));
  await ready;
  const exited = (child: ChildProcess) => new Promise<void>((r) => (child.exitCode !== null ? r() : child.once('exit', () => r())));
  return {
    address,
    posted: () => records.filter((r) => 'summary' in r) as unknown as Notification[],
    async click(id) {
      const before = records.length;
      server.stdin!.write(`click ${id}\n`);
      for (let waited = 0; waited < 5000 && !records.slice(before).some((r) => r.clicked === id); waited += 50) {
        await new Promise((r) => setTimeout(r, 50));
      }
    },
    async stop() {
      server.stdin!.end();
      server.kill('SIGTERM');
      daemon.kill('SIGTERM');
      await Promise.all([exited(server), exited(daemon)]);
    },
  };
}
