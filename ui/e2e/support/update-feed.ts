// A real update server on 127.0.0.1 for the end-to-end tests: latest.json for major version 1 and
// release archives (tar.gz of a "velora/" folder) signed by minisign with a key made for the test.
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer, type Server } from 'node:http';
import { join } from 'node:path';

export interface Release {
  version: string;
  notes?: string;
  // The archive's bytes; a signature is made over them unless `signature` is given.
  archive: Buffer;
  signature?: string;
  // Sends the archive without Content-Length (chunked), a piece at a time.
  chunked?: boolean;
  // The pause between two pieces of 32 KiB (150 ms unless given).
  pauseMs?: number;
}

export interface UpdateFeed {
  base: string;
  publicKey: string;
  // What the feed offers from now on; none answers 204 No Content.
  offer(release: Release | null): void;
  // Signed as a release names itself: the trusted comment "velora {version} linux-x86_64".
  sign(bytes: Buffer, version?: string): string;
  archiveRequests: number;
  // Stops listening (the server is down) and listens again on the same port.
  down(): Promise<void>;
  up(): Promise<void>;
  close(): Promise<void>;
}

// A release archive: velora/velora (a script naming its version) and velora/resources/new.txt of
// `size` bytes.
export function releaseArchive(folder: string, version: string, size = 400_000): Buffer {
  const root = join(folder, `release-${version}`, 'velora');
  mkdirSync(join(root, 'resources'), { recursive: true });
  writeFileSync(join(root, 'velora'), `#!/bin/sh\necho velora ${version}\n`, { mode: 0o755 });
  // Random bytes, so that gzip keeps the archive about as big as the file.
  writeFileSync(join(root, 'resources', 'new.txt'), execFileSync('head', ['-c', String(size), '/dev/urandom']));
  const file = join(folder, `velora-${version}.tar.gz`);
  execFileSync('tar', ['-czf', file, '-C', join(folder, `release-${version}`), 'velora']);
  return readFileSync(file);
}

export async function startUpdateFeed(folder: string): Promise<UpdateFeed> {
  const keys = join(folder, 'keys');
  mkdirSync(keys, { recursive: true });
  execFileSync('minisign', ['-G', '-W', '-p', join(keys, 'test.pub'), '-s', join(keys, 'test.key')], { stdio: 'ignore' });
  const sign = (bytes: Buffer, version = '1.1.0') => {
    const file = join(keys, 'archive.tar.gz');
    writeFileSync(file, bytes);
    const comment = `velora ${version} linux-x86_64`;
    execFileSync('minisign', ['-S', '-s', join(keys, 'test.key'), '-m', file, '-x', `${file}.minisig`, '-t', comment], { stdio: 'ignore' });
    return readFileSync(`${file}.minisig`, 'utf8');
  };
  let release: Release | null = null;
  let base = '';
  let port = 0;
  const feed: UpdateFeed = {
    base: '',
    publicKey: readFileSync(join(keys, 'test.pub')).toString('base64'),
    offer: (next) => (release = next),
    sign,
    archiveRequests: 0,
    down: () => new Promise((r) => server.close(() => r())),
    up: () => new Promise((r) => server.listen(port, '127.0.0.1', () => r())),
    close: () => new Promise((r) => (server.listening ? server.close(() => r()) : r())),
  };
  const server: Server = createServer((req, res) => {
    if (req.url === '/updater-v1/latest.json') {
      if (!release) return void res.writeHead(204).end();
      const signature = release.signature ?? sign(release.archive, release.version);
      res.writeHead(200, { 'Content-Type': 'application/json' });
      res.end(
        JSON.stringify({
          version: release.version,
          notes: release.notes,
          pub_date: '2025-03-01T00:05:00Z',
          platforms: { 'linux-x86_64': { url: `${base}/velora-${release.version}.tar.gz`, signature: Buffer.from(signature).toString('base64') } },
        }),
      );
      return;
    }
    if (release && req.url === `/velora-${release.version}.tar.gz`) {
      feed.archiveRequests++;
      const { archive, chunked, pauseMs = 150 } = release;
      // Pieces with pauses, so that the page shows the download under way; without Content-Length
      // when `chunked`.
      res.writeHead(200, chunked ? { 'Content-Type': 'application/octet-stream' } : { 'Content-Type': 'application/octet-stream', 'Content-Length': archive.length });
      let at = 0;
      let gone = false;
      res.on('close', () => (gone = true));
      const next = () => {
        if (gone) return;
        if (at >= archive.length) return void res.end();
        res.write(archive.subarray(at, at + 32_768));
        at += 32_768;
        setTimeout(next, pauseMs);
      };
      next();
      return;
    }
    res.writeHead(404).end();
  });
  await new Promise<void>((r) => server.listen(0, '127.0.0.1', () => r()));
  const address = server.address();
  port = typeof address === 'object' && address ? address.port : 0;
  base = `http://127.0.0.1:${port}`;
  feed.base = base;
  return feed;
}
