#!/usr/bin/env node
// Runs the end-to-end tests (e2e/**/*.e2e.ts) against the test build of the application
// (build-e2e/velora, built with VELORA_AUTOMATION) inside a private X server. Extra arguments go
// to Vitest, e.g. `npm run e2e -- smoke` runs the files whose names contain "smoke".
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

const ui = resolve(dirname(fileURLToPath(import.meta.url)), '..');
const binary = resolve(process.env.VELORA_E2E_BINARY ?? resolve(ui, '..', 'build-e2e', 'velora'));

function need(ok, message) {
  if (!ok) {
    console.error(`e2e: ${message}`);
    process.exit(2);
  }
}

need(existsSync(binary), `${binary} does not exist; build it with make test-e2e (or cmake -DVELORA_AUTOMATION=ON).`);
for (const tool of ['xvfb-run', 'WebKitWebDriver', 'dbus-daemon']) {
  need(spawnSync('sh', ['-c', `command -v ${tool}`]).status === 0, `${tool} is not installed (scripts/bootstrap installs it).`);
}

const vitest = resolve(ui, 'node_modules', '.bin', 'vitest');
const child = spawn(
  'xvfb-run',
  ['-a', '-s', '-screen 0 1600x1000x24', vitest, 'run', '--config', 'vitest.e2e.config.ts', ...process.argv.slice(2)],
  { cwd: ui, stdio: 'inherit', env: { ...process.env, VELORA_E2E_BINARY: binary } },
);
for (const signal of ['SIGINT', 'SIGTERM']) process.on(signal, () => child.kill(signal));
child.on('exit', (code, signal) => process.exit(code ?? (signal ? 1 : 0)));
