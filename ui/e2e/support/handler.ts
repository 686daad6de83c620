// The desktop's default application for mailto: and https: addresses and for folders, registered
// in the test's own XDG folders (a desktop entry and mimeapps.list): a script that writes what it
// is given to a file, one line per launch.
import { chmodSync, existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const ID = 'velora-test-handler.desktop';
const TYPES = ['x-scheme-handler/mailto', 'x-scheme-handler/https', 'inode/directory'];

const record = (home: string) => join(home, 'handled.txt');

export function registerHandler(home: string): void {
  const script = join(home, 'handler.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record(home)}'\n`);
  chmodSync(script, 0o755);
  mkdirSync(join(home, 'data', 'applications'), { recursive: true });
  writeFileSync(
    join(home, 'data', 'applications', ID),
    `[Desktop Entry]\nType=Application\nName=Handler\nNoDisplay=true\nExec=${script} %u\nMimeType=${TYPES.join(';')};\n`,
  );
  mkdirSync(join(home, 'config'), { recursive: true });
  writeFileSync(join(home, 'config', 'mimeapps.list'), `[Default Applications]\n${TYPES.map((t) => `${t}=${ID}`).join('\n')}\n`);
}

// What the handler was given so far, oldest first.
export function handled(home: string): string[] {
  return existsSync(record(home)) ? readFileSync(record(home), 'utf8').split('\n').filter(Boolean) : [];
}
