// The Debian package, built for the stand-in by scripts/package (which fails
// on any lintian error or warning), unpacked with dpkg-deb -x into a temporary
// root: its program starts from there, opens the live page, and the package
// carries the install set where the desktop looks for it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile, execFileSync } from 'node:child_process';
import { mkdtempSync, rmSync, existsSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Session, waitFor, ROOT, APP_ID } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';

const execFileP = promisify(execFile);
let s, standin, root, deb, built;
before(async () => {
  built = await execFileP(join(ROOT, 'scripts/package'), ['--standin'], { maxBuffer: 1 << 24 });
  deb = built.stdout.trim().split('\n').pop();
  root = mkdtempSync(join(tmpdir(), 'veltrana-deb-'));
  execFileSync('dpkg-deb', ['-x', deb, root]);
  s = await Session.start({ wm: true });
  standin = await startStandIn({ port: DEFAULT_PORT });
});
after(async () => {
  await s?.stopPrograms();
  await standin?.close();
  await s?.close();
  if (root) rmSync(root, { recursive: true, force: true });
});

test('the package passes lintian and holds the install set under /usr', () => {
  assert.match(built.stdout, /package: lintian/);
  const files = execFileSync('dpkg-deb', ['-c', deb], { encoding: 'utf8' });
  for (const path of [
    './usr/bin/veltrana',
    `./usr/share/applications/${APP_ID}.desktop`,
    `./usr/share/metainfo/${APP_ID}.metainfo.xml`,
    `./usr/share/icons/hicolor/scalable/apps/${APP_ID}.svg`,
    `./usr/share/icons/hicolor/512x512/apps/${APP_ID}.png`,
    './usr/share/man/man1/veltrana.1.gz',
    './usr/share/veltrana/sounds/veltrana_moneda.wav',
    './usr/lib/veltrana/web-extensions/libveltrana-frame-guard.so',
    './usr/lib/veltrana/veltrana-http.so',
    './usr/lib/veltrana/veltrana-audio.so',
    './usr/share/doc/veltrana/copyright',
  ]) {
    assert.ok(files.includes(` ${path}\n`), `${path} in the package`);
  }
  const depends = execFileSync('dpkg-deb', ['-f', deb, 'Depends'], { encoding: 'utf8' });
  for (const lib of ['libwebkit2gtk-4.1-0', 'libgtk-3-0', 'libcurl4', 'libpulse0', 'libsndfile1', 'libnotify4']) {
    assert.match(depends, new RegExp(`\\b${lib}\\b`), `depends on ${lib}`);
  }
});

test('the unpacked program starts and opens the live page', async () => {
  const program = join(root, 'usr/bin/veltrana');
  assert.ok(existsSync(program));
  const p = s.launch([], { program });
  await waitFor(() => s.mainWindow(), { what: 'the main window', timeout: 60000 });
  await waitFor(() => standin.control.log({ path: '/' }).some((e) => e.outcome === 'answered'), {
    what: 'the live page opened',
    timeout: 60000,
  });
  assert.doesNotMatch(p.stderr, /falta el módulo/);
  p.kill('SIGTERM');
  assert.deepEqual(await p.exit, { code: 0, signal: null });
});
