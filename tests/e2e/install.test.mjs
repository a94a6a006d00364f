// The program installed with `cmake --install` into a temporary prefix, the
// prefix then moved elsewhere (a path with blanks): it runs from there under
// Xvfb, finds its web-process module and its HTTP module beside itself, opens
// the live page, polls with stored credentials, and its launcher
// (Exec=veltrana on PATH, through GIO as a desktop starts it) brings the
// running window back through the single-instance path.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdtempSync, mkdirSync, renameSync, rmSync, existsSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Session, waitFor, BUILD_DIR, APP_ID } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';

let s, standin, dir, prefix;
before(async () => {
  dir = mkdtempSync(join(tmpdir(), 'veltrana-install-'));
  execFileSync('cmake', ['--install', BUILD_DIR, '--prefix', join(dir, 'instalado/usr')], { stdio: 'ignore' });
  renameSync(join(dir, 'instalado'), join(dir, 'otro lugar'));
  prefix = join(dir, 'otro lugar/usr');
  s = await Session.start({ wm: true });
  standin = await startStandIn({ port: DEFAULT_PORT });
});
after(async () => {
  await s?.stopPrograms();
  await standin?.close();
  await s?.close();
  if (dir) rmSync(dir, { recursive: true, force: true });
});

test('runs from a moved install prefix and its launcher shows the running window', async () => {
  const program = join(prefix, 'bin/veltrana');
  assert.ok(existsSync(program));
  const device = '6a0e7d3c-2f4b-4e8a-9c1d-5b7f3e2a8d60';
  const secret = 'prueba_E2E-secreto-0123456789';
  standin.control.set({
    pending: { autoRegister: false, devices: { [device]: { secret, queue: [], script: [], gone: false } } },
  });
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(s.dataDir, 'device.json'),
    JSON.stringify({ base: `https://localhost:${DEFAULT_PORT}`, device, secret }), { mode: 0o600 });
  const first = s.launch([], { program });
  const id = await waitFor(() => s.mainWindow(), { what: 'the main window' });
  await waitFor(() => standin.control.log({ path: '/' }).some((e) => e.outcome === 'answered'), {
    what: 'the live page opened',
  });
  // The poller's libcurl comes from lib/veltrana/veltrana-http.so.
  await waitFor(() => standin.control.log({ path: '/api/push/desktop/pending' }).length > 0, {
    what: `a poll (stderr: ${first.stderr})`,
  });
  assert.doesNotMatch(first.stderr, /falta el módulo|no se pudo cargar/);

  // Hidden behind the program's back, then started from the launcher.
  await s.x('xdotool', ['windowunmap', '--sync', id]);
  await waitFor(async () => !(await s.mainWindow()), { what: 'window hidden' });
  const launcher = join(prefix, 'share/applications', `${APP_ID}.desktop`);
  execFileSync('gio', ['launch', launcher], {
    env: { ...s.env, PATH: `${join(prefix, 'bin')}:${s.env.PATH}` },
    stdio: 'ignore',
  });
  await waitFor(() => s.mainWindow(), { what: 'the window shown again' });
  assert.equal(first.exited, null, 'the first instance still runs');

  first.kill('SIGTERM');
  assert.deepEqual(await first.exit, { code: 0, signal: null });
});
