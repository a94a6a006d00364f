// Daily use on a desktop, with the whole program under Xvfb, openbox and a
// private session bus: the web session survives restarts, the program has one
// name everywhere, the desktop can bring its window back (activation, a click
// on an alert), and on a desktop without a tray nothing gets lost.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, ROOT, APP_ID } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';

const PORT = 47443; // the origin the test build is compiled for
const ORIGIN = `https://localhost:${PORT}`;
const DEVICE = '0d3b9f1e-7a2c-4e5d-8b6f-1c2d3e4f5a6b';
const SECRET = 'secreto-de-uso-diario-0123456789';
const HINT = 'Veltrana sigue abierto en la bandeja; los avisos te van a seguir llegando';
// A negative check ("nothing more happened") waits this long after the
// program has demonstrably handled the event.

let s;
let standin;
let notes;
const hosts = [];

// The live page: keeps a persistent and a session cookie, counts its visits in
// local storage and reports once it ran.
const PAGE = `<!doctype html><meta charset="utf-8"><title>Servicio</title><p>Servicio</p>
<script>
const n = Number(localStorage.getItem('visits') || 0) + 1;
localStorage.setItem('visits', String(n));
fetch('/__daily/loaded?visits=' + n);
</script>`;

function addLivePage(app) {
  app.get('/', (req, res) => app.send(res, 200, PAGE, {
    'content-type': 'text/html; charset=utf-8',
    'cache-control': 'no-store',
    'set-cookie': ['keep=1; Max-Age=2592000; Secure; Path=/', 'session=1; Secure; Path=/'],
  }));
  app.get('/__daily/loaded', (req, res) => app.send(res, 204, ''));
}

before(async () => {
  s = await Session.start({ wm: true });
  notes = await s.startNotificationRecorder();
  standin = await startStandIn({ port: PORT, modules: ['site.js', 'pending.js'] });
  standin.addRoutes(addLivePage);
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  for (const h of hosts.splice(0)) await h.stop();
  await s.stopPrograms();
  notes.clear();
  rmSync(join(s.dataDir, 'device.json'), { force: true });
  rmSync(join(s.dataDir, 'tray-hint-shown'), { force: true });
});

// --- helpers -----------------------------------------------------------------

const shown = () => waitFor(() => s.mainWindow(), { what: 'the main window shown' });
const hidden = () => waitFor(async () => !(await s.mainWindow()), { what: 'the main window off screen' });
// Once this resolves, the program's main thread has handled what came before
// (a call that it answers there).
const mainThreadPast = () => s.clock().pending();
const wmState = async (id) => (await s.x('xprop', ['-id', id, 'WM_STATE']).catch(() => '')).match(/window state: (\w+)/)?.[1];
// The main window once minimised (openbox unmaps it then).
const iconic = () => waitFor(async () => {
  for (const id of await s.anyWindow()) if ((await wmState(id)) === 'Iconic') return id;
  return null;
}, { what: 'the main window minimised' });
const closeByWm = (id) => s.x('wmctrl', ['-i', '-c', id]);
// What a dock or a launcher sends to the running program (org.freedesktop.Application).
const application = (method, ...args) => s.x('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path',
  `/${APP_ID.replaceAll('.', '/')}`, '--method', `org.freedesktop.Application.${method}`, ...args]);
const activate = () => application('Activate', '{}');
const quitAction = () => application('ActivateAction', 'quit', '[]', '{}');
const actions = async () => s.x('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path',
  `/${APP_ID.replaceAll('.', '/')}`, '--method', 'org.gtk.Actions.Describe', 'quit']);

async function liveVisit(since) {
  const page = await waitFor(() => standin.control.log({ path: '/', since })[0], { what: 'the live page', timeout: 60000 });
  const ran = await waitFor(() => standin.control.log({ path: '/__daily/loaded', since })[0], {
    what: 'the live page running', timeout: 60000,
  });
  return { cookie: page.headers.cookie ?? '', visits: Number(new URLSearchParams(ran.query).get('visits')) };
}

function startHost() {
  const proc = spawn('/usr/bin/python3', [join(ROOT, 'tests/support/sni_host.py')], { env: s.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const h = { proc, events: [], stderr: '' };
  createInterface({ input: proc.stdout }).on('line', (line) => h.events.push(JSON.parse(line)));
  proc.stderr.on('data', (d) => (h.stderr += d));
  h.exit = new Promise((resolve) => proc.on('exit', resolve));
  h.event = (pred, what) => waitFor(() => h.events.find(pred), { what: `${what} (host: ${h.stderr})` });
  h.stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
    await h.exit;
  };
  hosts.push(h);
  return h;
}

function storeCreds() {
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(s.dataDir, 'device.json'), JSON.stringify({ base: ORIGIN, device: DEVICE, secret: SECRET }), { mode: 0o600 });
}

// --- tests ---------------------------------------------------------------------

test('the web session survives an orderly exit and a start at login; session cookies do not; the data lives under the application identifier', async () => {
  let p = s.launch();
  let visit = await liveVisit(0);
  assert.equal(visit.visits, 1);
  p.kill('SIGTERM');
  assert.deepEqual(await p.exit, { code: 0, signal: null });

  for (const args of [[], ['--autostart']]) {
    const since = standin.control.lastSeq();
    p = s.launch(args);
    visit = await liveVisit(since);
    assert.match(visit.cookie, /(^|; )keep=1(;|$)/, `the first request after ${args} carries the kept cookie`);
    assert.doesNotMatch(visit.cookie, /session=1/, 'a session cookie is gone');
    p.kill('SIGTERM');
    assert.deepEqual(await p.exit, { code: 0, signal: null });
  }
  assert.equal(visit.visits, 3, 'local storage kept too');

  assert.ok(existsSync(join(s.dataDir, 'web', 'cookies.sqlite')), 'cookies beside the rest of the program data');
  assert.ok(existsSync(join(s.env.XDG_CACHE_HOME, APP_ID)), 'the HTTP cache under the identifier');
  for (const base of [s.env.XDG_DATA_HOME, s.env.XDG_CACHE_HOME]) assert.ok(!existsSync(join(base, 'veltrana')), `nothing under ${base}/veltrana`);
});

test('one name: the window class is the application identifier; activation over D-Bus and a click on an alert bring the window back', async () => {
  standin.control.set({
    pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue: [], script: [], gone: false } } },
  });
  storeCreds();
  const p = s.launch();
  let id = await shown();
  assert.match(await s.x('xprop', ['-id', id, 'WM_CLASS']), new RegExp(`= "${APP_ID}", "${APP_ID}"`));
  // The window's icons come once the first page of the service has loaded
  // (until then the system's default): the program's mark at three sizes.
  let iconSizes = [];
  await waitFor(async () => {
    const out = await s.x('xprop', ['-len', '1000000', '-id', id, '_NET_WM_ICON']).catch(() => '');
    iconSizes = [...out.matchAll(/Icon \((\d+) x \d+\)/g)].map((m) => Number(m[1]));
    return iconSizes.join() === '32,128,256';
  }, { what: "the program's icons" }).catch((e) => assert.fail(`${e.message}; the window has: ${iconSizes.join(', ') || 'none'}`));

  // No tray here: the close minimises; the desktop's activation restores it.
  await closeByWm(id);
  await iconic();
  await activate();
  id = await shown();
  assert.equal(await wmState(id), 'Normal');

  // An alert arrives while the window is away; a click on it opens the window.
  await closeByWm(id);
  await iconic();
  await standin.control.set({
    pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue: [{ title: 'Pedido #7', body: 'Mesa 2' }], script: [], gone: false } } },
  });
  const alert = await waitFor(() => notes.all().find((n) => n.summary === 'Pedido #7'), {
    what: `the alert (stderr: ${p.stderr})`, timeout: 60000,
  });
  assert.deepEqual(alert.actions.slice(0, 1), ['default']);
  assert.equal(alert.app_icon, APP_ID);
  assert.deepEqual(alert.hints['desktop-entry'], { type: 's', value: APP_ID });
  await notes.click(alert.id);
  await shown();
  assert.equal(p.exited, null);
  assert.doesNotMatch(p.stderr, /does not implement/);
});

test('without a tray: closing minimises with no hint or marker, a start at login stays minimised, "quit" ends with 0 and saves the window state; a tray appearing later brings back hiding', async () => {
  let p = s.launch(['--autostart']);
  const first = await iconic();
  assert.equal(p.exited, null);
  await s.x('wmctrl', ['-i', '-a', first]);
  let id = await shown();
  await s.x('xdotool', ['windowsize', '--sync', id, '1000', '700']);
  await waitFor(async () => (await s.geometry(id)).width === 1000, { what: 'resized' });

  await closeByWm(id);
  await iconic();
  // The close is handled: a hint would have been asked for and its marker
  // written right then.
  await mainThreadPast();
  assert.equal(p.exited, null);
  assert.equal(notes.all().filter((n) => n.body === HINT).length, 0, 'no hint');
  assert.ok(!existsSync(join(s.dataDir, 'tray-hint-shown')), 'no marker');

  // The dock's "Quit".
  assert.match(await actions(), /\(true, /, '"quit" offered');
  await quitAction();
  assert.deepEqual(await p.exit, { code: 0, signal: null });
  assert.equal(JSON.parse(readFileSync(join(s.configDir, 'window-state.json'), 'utf8')).main.width, 1000);

  // A tray shows up after the start: from then on closing hides, as before.
  p = s.launch();
  id = await shown();
  const host = startHost();
  await host.event((e) => e.event === 'registered', 'the item registered');
  await closeByWm(id);
  await hidden();
  assert.notEqual(await wmState(id), 'Iconic');
  await waitFor(() => notes.all().find((n) => n.body === HINT), { what: 'the hint' });
  // With the tray, only its «Salir» ends the program.
  assert.match(await actions(), /\(false, /, '"quit" withdrawn');
  await quitAction();

  // The tray goes away while the window is hidden to it: it comes back
  // minimised (so the program outlived the dock's "quit").
  await host.stop();
  await iconic();
  assert.equal(p.exited, null);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});

test('a panel that asks the item for its menu gets the two entries', async () => {
  const host = startHost();
  await host.event((e) => e.event === 'ready', 'watcher ready');
  const p = s.launch();
  await host.event((e) => e.event === 'registered', 'the item registered');
  assert.equal(host.events.find((e) => e.event === 'registered').properties.Id, APP_ID);
  const id = await shown();
  await closeByWm(id);
  await hidden();

  let seq = 0;
  const send = async (cmd) => {
    const n = ++seq;
    host.proc.stdin.write(JSON.stringify({ seq: n, ...cmd }) + '\n');
    return host.event((e) => e.reply === n, `reply to ${cmd.cmd}`);
  };
  await s.x('xdotool', ['mousemove', '200', '200']);
  assert.ok((await send({ cmd: 'context_menu', x: 200, y: 200 })).ok);
  // The menu takes the keyboard: the first entry is «Abrir Veltrana».
  const menu = await waitFor(async () => {
    const out = await s.x('xdotool', ['search', '--onlyvisible', '--class', APP_ID]).catch(() => '');
    return out.split('\n').filter(Boolean).length > 0;
  }, { what: 'the menu on screen' });
  assert.ok(menu);
  // (The menu's own window carries the program's name too: the main window
  // is the big one.)
  const mainOnScreen = async () => {
    const out = await s.x('xdotool', ['search', '--onlyvisible', '--name', '^Veltrana$']).catch(() => '');
    for (const w of out.split('\n').filter(Boolean)) if ((await s.geometry(w)).width >= 380) return w;
    return null;
  };
  assert.equal(await mainOnScreen(), null);
  await waitFor(async () => {
    await s.x('xdotool', ['key', 'Down', 'Return']);
    return mainOnScreen();
  }, { what: '«Abrir Veltrana» chosen', interval: 500 });
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});

test('arguments other than --autostart are the program\'s own: GLib\'s options do nothing', async () => {
  const p = s.launch(['--gapplication-service', '--help', '--autostart=1']);
  await shown();
  await mainThreadPast();
  assert.equal(p.exited, null);
  assert.doesNotMatch(p.stdout, /Usage|Uso/);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});

test('on Wayland (weston, headless): the app_id is the application identifier, the program runs, and no position is saved', async () => {
  const socket = 'wl-veltrana';
  // A screen with room for the window's own size (on a smaller one the
  // window is fitted to it).
  const weston = spawn('weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--idle-time=0',
    '--width=1600', '--height=1200'], {
    env: s.env, stdio: 'ignore',
  });
  s.procs.push(weston);
  await waitFor(() => existsSync(join(s.env.XDG_RUNTIME_DIR, socket)), { what: 'weston' });
  rmSync(join(s.configDir, 'window-state.json'), { force: true });

  const since = standin.control.lastSeq();
  // The system's data dirs, as on a desktop: GTK's window decorations need the
  // MIME database for their images there.
  const p = s.launch([], {
    env: { GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: socket, DISPLAY: '', WAYLAND_DEBUG: '1', XDG_DATA_DIRS: '/usr/share' },
  });
  await waitFor(() => /xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)/.exec(p.stderr), { what: 'the app_id', timeout: 60000 });
  assert.equal(/xdg_toplevel@\d+\.set_app_id\("([^"]*)"\)/.exec(p.stderr)[1], APP_ID);
  await liveVisit(since);

  await quitAction();
  assert.deepEqual(await p.exit, { code: 0, signal: null });
  const saved = JSON.parse(readFileSync(join(s.configDir, 'window-state.json'), 'utf8')).main;
  assert.equal(saved.width, 1280);
  assert.ok(!('x' in saved) && !('y' in saved), `no position: ${JSON.stringify(saved)}`);
  weston.kill('SIGTERM');
});
