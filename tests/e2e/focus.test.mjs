// The window comes back to the front with the keyboard focus on every way the
// user asks for it, minimised or hidden, with the token the desktop handed
// over; a start at login without a tray stays minimised, also on Wayland; the
// window fits a small screen. The whole program under Xvfb (1280x800),
// openbox and a private session bus, and under weston for Wayland. The
// program's GLib debug message (G_MESSAGES_DEBUG=veltrana) tells which
// token it used; on X11 the window's _NET_STARTUP_ID tells it too.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { existsSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, ROOT, APP_ID } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';

const PORT = 47443; // the origin the test build is compiled for
const DEVICE = '5b2e8c1a-3d4f-4a6b-9c7d-8e9f0a1b2c3d';
const SECRET = 'secreto-de-foco-0123456789abcdef';
const DEBUG = { G_MESSAGES_DEBUG: 'veltrana' };

let s;
let standin;
const helpers = [];

before(async () => {
  s = await Session.start({ wm: true, screen: '1280x800' });
  standin = await startStandIn({ port: PORT, modules: ['site.js', 'pending.js'] });
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  for (const stop of helpers.splice(0)) await stop();
  await s.stopPrograms();
  rmSync(join(s.dataDir, 'device.json'), { force: true });
  rmSync(join(s.configDir, 'window-state.json'), { force: true });
});

// --- helpers -----------------------------------------------------------------

const shown = () => waitFor(() => s.mainWindow(), { what: 'the main window shown' });
const prop = async (id, name) => (await s.x('xprop', ['-id', id, name]).catch(() => '')).trim();
const wmState = async (id) => (await prop(id, 'WM_STATE')).match(/window state: (\w+)/)?.[1];
const activeWindow = async () => Number((await s.x('xprop', ['-root', '_NET_ACTIVE_WINDOW'])).match(/# (0x[0-9a-f]+)/)?.[1]);
const application = (method, ...args) => s.x('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path',
  `/${APP_ID.replaceAll('.', '/')}`, '--method', `org.freedesktop.Application.${method}`, ...args]);

// Another program's window holds the focus while ours is minimised.
async function rival() {
  const proc = spawn('xmessage', ['-name', 'rival', 'Otra ventana'], { env: s.env, stdio: 'ignore' });
  helpers.push(async () => proc.kill('SIGTERM'));
  const id = await waitFor(async () => (await s.x('xdotool', ['search', '--onlyvisible', '--classname', 'rival']).catch(() => '')).trim().split('\n')[0], { what: 'the other window' });
  return id;
}

async function minimiseBehind(id, other) {
  await s.x('xdotool', ['windowminimize', '--sync', id]);
  await waitFor(async () => (await wmState(id)) === 'Iconic', { what: 'minimised' });
  await s.x('xdotool', ['windowactivate', '--sync', other]);
  await waitFor(async () => (await activeWindow()) === Number(other), { what: 'the other window focused' });
}

// Back: mapped, not minimised, focused, and presented with `token`.
async function cameBack(p, id, token, source) {
  await waitFor(async () => (await wmState(id)) === 'Normal', { what: `the window back (${source})` });
  assert.doesNotMatch(await prop(id, '_NET_WM_STATE'), /HIDDEN/);
  await waitFor(async () => (await activeWindow()) === Number(id), { what: `the focus (${source})` });
  if (!token) return;
  assert.match(await prop(id, '_NET_STARTUP_ID'), new RegExp(`"${token}"`));
  await waitFor(() => (p.stdout + p.stderr).includes(`con el token ${source} (${token})`), {
    what: `the debug message: ${p.stdout}`,
  });
}

function startHost() {
  const proc = spawn('/usr/bin/python3', [join(ROOT, 'tests/support/sni_host.py')], { env: s.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const h = { events: [], seq: 0 };
  createInterface({ input: proc.stdout }).on('line', (line) => h.events.push(JSON.parse(line)));
  const exit = new Promise((r) => proc.on('exit', r));
  h.event = (pred, what) => waitFor(() => h.events.find(pred), { what });
  h.send = async (cmd) => {
    const seq = ++h.seq;
    proc.stdin.write(JSON.stringify({ seq, ...cmd }) + '\n');
    return h.event((e) => e.reply === seq, `reply to ${cmd.cmd}`);
  };
  helpers.push(async () => {
    if (proc.exitCode === null) proc.kill('SIGTERM');
    await exit;
  });
  return h;
}

// --- tests ---------------------------------------------------------------------

test('without a tray, a minimised window comes back focused: D-Bus Activate, a later start, an alert click with a token', async () => {
  const notes = await s.startNotificationRecorder({ server: ['Plasma', 'KDE', '2.0'] });
  helpers.push(notes.stop);
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(s.dataDir, 'device.json'), JSON.stringify({ base: standin.origin, device: DEVICE, secret: SECRET }));
  standin.control.set({ pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue: [], script: [], gone: false } } } });
  const p = s.launch([], { env: DEBUG });
  const id = await shown();
  const other = await rival();

  await minimiseBehind(id, other);
  await application('Activate', "{'activation-token': <'tok-dbus'>}");
  await cameBack(p, id, 'tok-dbus', 'del arranque');

  for (const env of [{ XDG_ACTIVATION_TOKEN: 'tok-launcher' }, { DESKTOP_STARTUP_ID: 'tok-startup' }]) {
    await minimiseBehind(id, other);
    const again = s.launch([], { env });
    assert.deepEqual(await again.exit, { code: 0, signal: null });
    await cameBack(p, id, Object.values(env)[0], 'del arranque');
  }

  // An alert: the server hands a token over before it reports the click.
  await minimiseBehind(id, other);
  standin.control.set({ pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue: [{ title: 'Pedido #9', body: 'Mesa 4' }], script: [], gone: false } } } });
  const alert = await waitFor(() => notes.all().find((n) => n.summary === 'Pedido #9'), { what: 'the alert', timeout: 60000 });
  assert.deepEqual(alert.actions.slice(0, 1), ['default']);
  await notes.click(alert.id, 'default', 'tok-notice');
  await cameBack(p, id, 'tok-notice', 'de la notificación');
  assert.equal(p.exited, null);
});

test('with a tray: the panel\'s token comes with Activate and with «Abrir Veltrana», for a minimised and for a hidden window', async () => {
  const host = startHost();
  await host.event((e) => e.event === 'ready', 'watcher ready');
  const p = s.launch([], { env: DEBUG });
  const reg = await host.event((e) => e.event === 'registered', 'the item registered');
  const open = reg.layout[2].find(([, c]) => c.label === 'Abrir Veltrana')[0];
  const id = await shown();
  const other = await rival();

  await minimiseBehind(id, other);
  assert.ok((await host.send({ cmd: 'activate', token: 'tok-tray' })).ok);
  await cameBack(p, id, 'tok-tray', 'de la bandeja');

  await minimiseBehind(id, other);
  assert.ok((await host.send({ cmd: 'menu_event', id: open, token: 'tok-menu' })).ok);
  await cameBack(p, id, 'tok-menu', 'de la bandeja');

  // Hidden to the tray by a close.
  await s.x('wmctrl', ['-i', '-c', id]);
  await waitFor(async () => !(await s.mainWindow()), { what: 'hidden' });
  await s.x('xdotool', ['windowactivate', '--sync', other]);
  assert.ok((await host.send({ cmd: 'activate', token: 'tok-hidden' })).ok);
  await cameBack(p, await shown(), 'tok-hidden', 'de la bandeja');
});

test('a notification server that activates the program itself (GNOME Shell) gets alerts without the default action', async () => {
  const notes = await s.startNotificationRecorder({ server: ['gnome-shell', 'GNOME', '43.9'], capabilities: ['actions', 'body', 'body-markup', 'icon-static', 'persistence', 'sound'] });
  helpers.push(notes.stop);
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(s.dataDir, 'device.json'), JSON.stringify({ base: standin.origin, device: DEVICE, secret: SECRET }));
  standin.control.set({ pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue: [{ title: 'Pedido #3', body: 'Mesa 1' }], script: [], gone: false } } } });
  s.launch();
  const alert = await waitFor(() => notes.all().find((n) => n.summary === 'Pedido #3'), { what: 'the alert', timeout: 60000 });
  assert.deepEqual(alert.actions, []);
  assert.deepEqual(alert.hints['desktop-entry'], { type: 's', value: APP_ID });
});

test('on a 1280x800 screen the window fits: its frame lies on the screen, centred; a saved size and a position off the screen are fitted too', async () => {
  const check = async (id, what) => {
    const g = await s.geometry(id);
    const [left, right, top, bottom] = (await prop(id, '_NET_FRAME_EXTENTS')).match(/\d+/g).map(Number);
    const frame = { x: g.x - left, y: g.y - top, width: g.width + left + right, height: g.height + top + bottom };
    assert.ok(frame.x >= 0 && frame.y >= 0 && frame.x + frame.width <= 1280 && frame.y + frame.height <= 800,
      `${what}: the frame ${JSON.stringify(frame)} on the 1280x800 screen`);
    assert.ok(g.width >= 380 && g.height >= 600, `${what}: at least the minimum`);
    return { g, frame };
  };
  let p = s.launch();
  const { g } = await check(await shown(), 'first start');
  // As wide as the screen, less any side borders the window manager draws.
  assert.ok(g.width > 1260 && g.width <= 1280, `the screen's width: ${g.width}`);
  assert.ok(g.height >= 700 && g.height < 820, `shorter than 820: ${g.height}`);
  p.kill('SIGTERM');
  await p.exit;

  mkdirSync(s.configDir, { recursive: true });
  writeFileSync(join(s.configDir, 'window-state.json'), JSON.stringify({ main: { width: 900, height: 650, x: 3000, y: -200, maximized: false } }));
  p = s.launch();
  const { g: g2, frame } = await check(await shown(), 'saved off the screen');
  assert.deepEqual([g2.width, g2.height], [900, 650]);
  assert.ok(Math.abs(frame.x + frame.width / 2 - 640) <= 2, `centred across: ${JSON.stringify(frame)}`);
  p.kill('SIGTERM');
  await p.exit;
});

test('on Wayland (weston): a start at login without a tray minimises the window right after it maps; D-Bus Activate uses its token', async () => {
  const socket = 'wl-focus';
  const weston = spawn('weston', ['--backend=headless-backend.so', `--socket=${socket}`, '--idle-time=0'], { env: s.env, stdio: 'ignore' });
  helpers.push(async () => weston.kill('SIGTERM'));
  await waitFor(() => existsSync(join(s.env.XDG_RUNTIME_DIR, socket)), { what: 'weston' });
  const p = s.launch(['--autostart'], {
    env: { ...DEBUG, GDK_BACKEND: 'wayland', WAYLAND_DISPLAY: socket, DISPLAY: '', WAYLAND_DEBUG: '1', XDG_DATA_DIRS: '/usr/share' },
  });
  const minimised = /xdg_toplevel@(\d+)\.set_minimized\(\)/;
  await waitFor(() => minimised.exec(p.stderr), { what: 'the minimise', timeout: 60000 });
  const toplevel = minimised.exec(p.stderr)[1];
  // Asked of the toplevel once it exists and has its app_id: after the map.
  const created = p.stderr.indexOf(`new id xdg_toplevel@${toplevel}`);
  const appId = p.stderr.indexOf(`xdg_toplevel@${toplevel}.set_app_id`);
  assert.ok(created >= 0 && appId > created && p.stderr.indexOf(`xdg_toplevel@${toplevel}.set_minimized`) > appId);

  await application('Activate', "{'activation-token': <'tok-wayland'>}");
  await waitFor(() => (p.stdout + p.stderr).includes('con el token del arranque (tok-wayland)'), {
    what: 'the token used',
  });
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});
