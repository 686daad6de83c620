// Installing Velora: a build installed into a temporary prefix with `cmake --install`, and the
// release archive unpacked into a folder whose path holds a space. Both application folders are
// checked for their layout and run: velora-host inspects and re-times a clip with the folder's own
// sidecars, and the window starts (under Xvfb) and finds its icon beside itself. The Debian
// package built from the same build lists its run-time dependencies and holds files under /usr
// only, its sidecars linked to the system's FFmpeg programs.
//   node --test src-shell/tests/install/install.test.mjs   with VELORA_BUILD_DIR=<build folder>
import assert from 'node:assert/strict';
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, lstatSync, mkdirSync, mkdtempSync, readFileSync, readdirSync, readlinkSync, realpathSync, rmSync, statSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { after, before, describe, it } from 'node:test';
import { fileURLToPath } from 'node:url';

const source = resolve(dirname(fileURLToPath(import.meta.url)), '..', '..', '..');
const build = resolve(process.env.VELORA_BUILD_DIR ?? join(source, 'build-e2e'));
const version = '1.0.0';
const sizes = [16, 32, 48, 64, 128, 256, 512];
const mimeTypes = ['video/mp4', 'video/x-m4v', 'video/quicktime', 'video/x-matroska', 'video/webm', 'video/x-msvideo'];

let tmp;
let env;
let clip;

const run = (program, args, options = {}) => execFileSync(program, args, { env, encoding: 'utf8', ...options });

before(() => {
  assert.ok(existsSync(join(build, 'velora')), `${build} has no velora: build it first`);
  tmp = mkdtempSync(join(tmpdir(), 'velora-install-'));
  env = {
    ...process.env,
    HOME: join(tmp, 'home'),
    XDG_CONFIG_HOME: join(tmp, 'home', 'config'),
    XDG_STATE_HOME: join(tmp, 'home', 'state'),
    XDG_DATA_HOME: join(tmp, 'home', 'data'),
    XDG_CACHE_HOME: join(tmp, 'home', 'cache'),
  };
  mkdirSync(join(tmp, 'media'));
  clip = join(tmp, 'media', 'clip one.mp4');
  run('ffmpeg', ['-v', 'error', '-f', 'lavfi', '-i', 'testsrc=size=160x120:rate=25:duration=2', '-f', 'lavfi', '-i', 'sine=frequency=440:duration=2',
    '-pix_fmt', 'yuv420p', '-c:v', 'libx264', '-c:a', 'aac', '-shortest', clip]);
});

after(() => {
  if (tmp) rmSync(tmp, { recursive: true, force: true });
});

// The application folder holds the programs, the sidecars and the icons, and nothing else.
function checkLayout(app) {
  assert.deepEqual(readdirSync(app).sort(), ['ffmpeg', 'ffprobe', 'resources', 'velora', 'velora-cli', 'velora-host']);
  for (const program of ['velora', 'velora-host', 'velora-cli', 'ffmpeg', 'ffprobe']) {
    const stat = lstatSync(join(app, program));
    assert.ok(stat.isFile(), `${program} is a file of its own`);
    assert.ok(stat.mode & 0o111, `${program} is executable`);
  }
  const icons = join(app, 'resources', 'icons');
  assert.deepEqual(readdirSync(icons).sort(), [...sizes.map((s) => `velora-${s}.png`), 'velora.svg'].sort());
  for (const size of sizes) assert.equal(run('identify', ['-format', '%wx%h', join(icons, `velora-${size}.png`)]), `${size}x${size}`);
  assert.equal(readFileSync(join(icons, 'velora.svg'), 'utf8'), readFileSync(join(source, 'src-shell', 'icons', 'velora.svg'), 'utf8'));
}

// velora-host of the folder: its tools are the folder's sidecars; it inspects the clip and
// re-times it to 2x.
function checkHost(app, label) {
  const out = join(tmp, `out ${label}`);
  mkdirSync(out);
  const requests = [
    { id: 1, cmd: 'get_media_tools_status', args: {} },
    { id: 2, cmd: 'inspect_video', args: { path: clip } },
    { id: 3, cmd: 'process_video', args: { request: { inputPath: clip, speed: 2, preservePitch: true, outputDir: out } } },
  ];
  const host = spawnSync(join(app, 'velora-host'), [], {
    env,
    cwd: tmp,
    input: requests.map((r) => JSON.stringify(r)).join('\n') + '\n',
    encoding: 'utf8',
    timeout: 120_000,
  });
  assert.equal(host.status, 0, host.stderr);
  const answers = new Map();
  for (const line of host.stdout.split('\n').filter(Boolean)) {
    const message = JSON.parse(line);
    if ('id' in message) answers.set(message.id, message);
  }
  const tools = answers.get(1).ok;
  assert.deepEqual(
    { ffmpeg: tools.ffmpeg, ffprobe: tools.ffprobe, ready: tools.ready },
    {
      ffmpeg: { name: 'ffmpeg', expectedPath: join(app, 'ffmpeg'), present: true, runnable: true },
      ffprobe: { name: 'ffprobe', expectedPath: join(app, 'ffprobe'), present: true, runnable: true },
      ready: true,
    },
  );
  const meta = answers.get(2).ok;
  assert.ok(meta, JSON.stringify(answers.get(2)));
  assert.equal(meta.fileName, 'clip one.mp4');
  assert.deepEqual([meta.width, meta.height, meta.hasAudio], [160, 120, true]);
  assert.ok(Math.abs(meta.durationSecs - 2) < 0.1, `duration ${meta.durationSecs}`);
  const result = answers.get(3).ok;
  assert.ok(result, JSON.stringify(answers.get(3)));
  assert.equal(result.outputPath, join(out, 'clip one-2x.mp4'));
  const length = Number(run('ffprobe', ['-v', 'error', '-show_entries', 'format=duration', '-of', 'csv=p=0', result.outputPath]));
  assert.ok(Math.abs(length - 1) < 0.15, `re-timed length ${length}`);
}

// velora-cli at `program` says its version and re-times the clip with its folder's sidecars.
function checkCli(program, label) {
  assert.equal(run(program, ['--version']), `velora-cli ${version}\n`);
  const out = join(tmp, `cli ${label}`);
  mkdirSync(out);
  const lines = run(program, ['--json', '-s', '2', '-o', out, clip]).split('\n').filter(Boolean).map((l) => JSON.parse(l));
  assert.deepEqual(lines.at(-1), { type: 'summary', saved: 1, failed: 0, cancelled: 0, skipped: 0, exitCode: 0 });
  assert.deepEqual(readdirSync(out), ['clip one-2x.mp4']);
}

// The window of the folder starts, writes its start-up records and finds its icon beside itself.
async function checkWindow(app, label) {
  const home = join(tmp, `window ${label}`);
  const windowEnv = { ...env, HOME: home, XDG_CONFIG_HOME: join(home, 'config'), XDG_STATE_HOME: join(home, 'state'), XDG_DATA_HOME: join(home, 'data'), XDG_CACHE_HOME: join(home, 'cache') };
  const child = spawn('xvfb-run', ['-a', 'dbus-run-session', '--', join(app, 'velora')], { env: windowEnv, cwd: tmp, detached: true, stdio: 'ignore' });
  const exited = new Promise((r) => child.once('exit', r));
  const log = join(home, 'state', 'com.velora.desktop', 'logs', 'velora.log');
  try {
    const deadline = Date.now() + 30_000;
    while (!(existsSync(log) && readFileSync(log, 'utf8').includes('log_dir='))) {
      assert.equal(child.exitCode, null, 'velora ended early');
      assert.ok(Date.now() < deadline, 'velora wrote no start-up records');
      await new Promise((r) => setTimeout(r, 100));
    }
    await new Promise((r) => setTimeout(r, 500));
    const text = readFileSync(log, 'utf8');
    assert.match(text, /Velora backend starting/);
    assert.doesNotMatch(text, /window icon not found/);
  } finally {
    process.kill(-child.pid, 'SIGTERM');
    await exited;
  }
}

describe('installed Velora', () => {
  it('cmake --install lays out the application folder, the command and the desktop integration', async () => {
    const prefix = join(tmp, 'prefix');
    run('cmake', ['--install', build, '--prefix', prefix], { stdio: 'ignore' });
    const app = join(prefix, 'lib', 'velora');
    checkLayout(app);
    assert.equal(readlinkSync(join(prefix, 'bin', 'velora')), '../lib/velora/velora');
    assert.equal(realpathSync(join(prefix, 'bin', 'velora')), join(app, 'velora'));

    const entry = join(prefix, 'share', 'applications', 'com.velora.desktop.desktop');
    assert.equal(run('desktop-file-validate', [entry]), '');
    const keys = Object.fromEntries(readFileSync(entry, 'utf8').split('\n').filter((l) => l.includes('=')).map((l) => [l.slice(0, l.indexOf('=')), l.slice(l.indexOf('=') + 1)]));
    assert.equal(keys.Exec, 'velora %F');
    assert.equal(keys.Icon, 'com.velora.desktop');
    assert.equal(keys.StartupWMClass, 'com.velora.desktop');
    assert.equal(keys.Categories, 'AudioVideo;Video;AudioVideoEditing;');
    assert.deepEqual(keys.MimeType.split(';').filter(Boolean), mimeTypes);

    const metainfo = join(prefix, 'share', 'metainfo', 'com.velora.desktop.metainfo.xml');
    const validation = spawnSync('appstreamcli', ['validate', '--no-net', metainfo], { env, encoding: 'utf8' });
    assert.equal(validation.status, 0, validation.stdout + validation.stderr);
    const xml = readFileSync(metainfo, 'utf8');
    assert.match(xml, /<release version="1\.0\.0"/);
    assert.match(xml, /<launchable type="desktop-id">com\.velora\.desktop\.desktop<\/launchable>/);
    for (const type of mimeTypes) assert.ok(xml.includes(`<mediatype>${type}</mediatype>`), type);

    const hicolor = join(prefix, 'share', 'icons', 'hicolor');
    for (const size of sizes) assert.equal(run('identify', ['-format', '%wx%h', join(hicolor, `${size}x${size}`, 'apps', 'com.velora.desktop.png')]), `${size}x${size}`);
    assert.ok(statSync(join(hicolor, 'scalable', 'apps', 'com.velora.desktop.svg')).isFile());

    checkHost(app, 'prefix');

    assert.equal(readlinkSync(join(prefix, 'bin', 'velora-cli')), '../lib/velora/velora-cli');
    checkCli(join(prefix, 'bin', 'velora-cli'), 'prefix');
    const manual = run('man', ['-l', join(prefix, 'share', 'man', 'man1', 'velora-cli.1')], { env: { ...env, MANPAGER: 'cat', MANWIDTH: '80' } });
    assert.match(manual, /velora-cli - change the playback speed of videos from the terminal/);
    assert.match(manual, /EXIT STATUS/);
    // bash-completion loads it on demand from <data dir>/bash-completion/completions, the data
    // dirs being the prefix's share/ (XDG_DATA_DIRS; /usr/share for the Debian package).
    const completion = run('bash', ['-c', 'source /usr/share/bash-completion/bash_completion && __load_completion velora-cli && complete -p velora-cli'], {
      env: { ...env, XDG_DATA_DIRS: join(prefix, 'share') },
    });
    assert.equal(completion.trim(), 'complete -o filenames -F _velora_cli velora-cli');
  });

  it('the release archive, unpacked under a path with a space, is the application folder and runs from there', async () => {
    const archive = join(tmp, `velora-${version}-linux-x86_64.tar.gz`);
    run('cmake', [`-DBUILD_DIR=${build}`, `-DOUT_FILE=${archive}`, '-P', join(source, 'cmake', 'release_archive.cmake')], { stdio: 'ignore' });
    const entries = run('tar', ['-tzf', archive]).split('\n').filter(Boolean);
    assert.ok(entries.every((e) => e === 'velora/' || e.startsWith('velora/')), entries.join('\n'));
    const place = join(tmp, 'my apps', 'opt');
    mkdirSync(place, { recursive: true });
    run('tar', ['-xzf', archive, '-C', place]);
    const app = join(place, 'velora');
    checkLayout(app);
    checkHost(app, 'archive');
    checkCli(join(app, 'velora-cli'), 'archive');
    await checkWindow(app, 'archive');
  });

  it('the Debian package depends on what Velora needs at run time and installs under /usr only', () => {
    const out = join(tmp, 'deb');
    run('cpack', ['--config', join(build, 'CPackConfig.cmake'), '-B', out], { stdio: 'ignore' });
    const deb = join(out, 'velora_1.0.0_amd64.deb');
    const info = run('dpkg-deb', ['-I', deb]);
    const depends = info.match(/^ Depends: (.*)$/m)[1].split(',').map((d) => d.trim().split(' ')[0]);
    for (const needed of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libsoup-3.0-0', 'libzip4', 'ffmpeg', 'gstreamer1.0-libav', 'gstreamer1.0-plugins-good']) {
      assert.ok(depends.includes(needed), `Depends lacks ${needed}: ${depends.join(', ')}`);
    }
    assert.match(info, /^ Package: velora$/m);
    assert.match(info, /^ Version: 1\.0\.0$/m);
    assert.match(info, /^ Architecture: amd64$/m);

    const listing = run('dpkg-deb', ['-c', deb]).split('\n').filter(Boolean);
    const paths = listing.map((line) => line.split(/\s+/)[5]);
    assert.ok(paths.every((p) => p === './' || p.startsWith('./usr/')), paths.filter((p) => !p.startsWith('./usr/')).join('\n'));
    const links = Object.fromEntries(listing.filter((l) => l.startsWith('l')).map((l) => l.split(/\s+/).slice(5)).map(([from, , to]) => [from, to]));
    assert.deepEqual(links, {
      './usr/bin/velora': '../lib/velora/velora',
      './usr/bin/velora-cli': '../lib/velora/velora-cli',
      './usr/lib/velora/ffmpeg': '/usr/bin/ffmpeg',
      './usr/lib/velora/ffprobe': '/usr/bin/ffprobe',
    });
    const completions = run('pkg-config', ['--variable=completionsdir', 'bash-completion']).trim();
    for (const file of ['./usr/lib/velora/velora', './usr/lib/velora/velora-host', './usr/lib/velora/velora-cli',
      './usr/share/man/man1/velora-cli.1', `.${completions}/velora-cli`, './usr/share/applications/com.velora.desktop.desktop',
      './usr/share/metainfo/com.velora.desktop.metainfo.xml', './usr/share/icons/hicolor/512x512/apps/com.velora.desktop.png',
      './usr/share/icons/hicolor/scalable/apps/com.velora.desktop.svg', './usr/lib/velora/resources/icons/velora-48.png']) {
      assert.ok(paths.includes(file), `${file} is not in the package`);
    }
    const unpacked = join(tmp, 'deb-files');
    run('dpkg-deb', ['-x', deb, unpacked]);
    assert.equal(run(join(unpacked, 'usr', 'lib', 'velora', 'velora-cli'), ['--version']), `velora-cli ${version}\n`);
  });
});
