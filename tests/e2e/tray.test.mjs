// The tray and close-to-tray, with the whole program under Xvfb, openbox and a
// private session bus. The test plays the panel: tests/support/sni_host.py owns
// org.kde.StatusNotifierWatcher and reads and clicks the item as a host does.
// Notifications go to tests/support/notify_recorder.py.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { createInterface } from 'node:readline';
import { readFileSync, rmSync, mkdirSync, writeFileSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, ROOT, APP_ID } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';

const PY = '/usr/bin/python3';
const HINT = 'Veltrana sigue abierto en la bandeja; los avisos te van a seguir llegando';
const PORT = 47443; // the origin the debug build is compiled for
// A negative check ("nothing more happened") waits this long after the
// program has demonstrably handled the event.

let s;
let notes;
let standin;
const hosts = [];

// --- helpers -----------------------------------------------------------------

function startHost() {
  const proc = spawn(PY, [join(ROOT, 'tests/support/sni_host.py')], { env: s.env, stdio: ['pipe', 'pipe', 'pipe'] });
  const h = { proc, events: [], seq: 0, stderr: '' };
  createInterface({ input: proc.stdout }).on('line', (line) => {
    try {
      h.events.push(JSON.parse(line));
    } catch {
      h.stderr += `bad line: ${line}\n`;
    }
  });
  proc.stderr.on('data', (d) => (h.stderr += d));
  h.exit = new Promise((resolve) => proc.on('exit', resolve));
  h.event = (pred, what, from = 0) => waitFor(() => h.events.slice(from).find(pred), { what: `${what} (host: ${h.stderr})` });
  h.registrations = () => h.events.filter((e) => e.event === 'registered');
  h.send = async (cmd) => {
    const seq = ++h.seq;
    proc.stdin.write(JSON.stringify({ seq, ...cmd }) + '\n');
    return h.event((e) => e.reply === seq, `reply to ${cmd.cmd}`);
  };
  h.stop = async () => {
    if (proc.exitCode === null && proc.signalCode === null) {
      proc.stdin.end();
      proc.kill('SIGTERM');
    }
    await h.exit;
  };
  hosts.push(h);
  return h;
}


const shown = () => waitFor(() => s.mainWindow(), { what: 'the main window shown' });
const hidden = () => waitFor(async () => !(await s.mainWindow()), { what: 'the main window hidden' });
// Once this resolves, the program's main thread has handled what came before
// (a call that it answers there).
const mainThreadPast = () => s.clock().pending();

// A real close request: openbox asks the window with WM_DELETE_WINDOW.
async function closeByWm(id) {
  await s.x('wmctrl', ['-i', '-c', id]);
  await hidden();
}

function entryId(layout, label) {
  const entry = layout[2].find(([, props]) => props.label === label);
  assert.ok(entry, `menu entry «${label}»`);
  return entry[0];
}

const marker = () => join(s.dataDir, 'tray-hint-shown');

// --- lifecycle -----------------------------------------------------------------

before(async () => {
  s = await Session.start({ wm: true });
  notes = await s.startNotificationRecorder();
  notes.hints = () => notes.all().filter((n) => n.body === HINT);
  standin = await startStandIn({ port: PORT, modules: ['site.js', 'pending.js'] });
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  for (const h of hosts.splice(0)) await h.stop();
  await s.stopPrograms();
});

// --- tests ---------------------------------------------------------------------

test('the item registers with its properties and menu; Activate and «Abrir Veltrana» show the window; «Salir» ends with 0 and saves the window state', async () => {
  const host = startHost();
  await host.event((e) => e.event === 'ready', 'watcher ready');
  const p = s.launch();
  const reg = await host.event((e) => e.event === 'registered', 'the item registered');
  assert.equal(reg.error, undefined);
  assert.match(reg.bus_name, new RegExp(`^org\\.kde\\.StatusNotifierItem-${p.proc.pid}-\\d+$`));
  assert.equal(reg.path, '/StatusNotifierItem');

  const props = reg.properties;
  assert.equal(props.Id, APP_ID, 'the panel knows the program by its identifier');
  assert.equal(props.Title, 'Veltrana');
  assert.equal(props.Category, 'ApplicationStatus');
  assert.equal(props.Status, 'Active');
  assert.equal(props.ItemIsMenu, false, 'the menu is not on the left button');
  assert.deepEqual(props.ToolTip, ['', [], 'Veltrana', '']);
  assert.equal(props.IconName, '', 'no icon theme needed');
  // The application icon as ARGB32 pixmaps: every size, whole, and the mark's
  // dark, opaque background in the middle.
  assert.deepEqual(props.IconPixmap.map(([w, h, n]) => [w, h, n]), [[32, 32, 4096], [128, 128, 65536], [256, 256, 262144]]);
  for (const [, , , centre] of props.IconPixmap) assert.deepEqual(centre, [255, 13, 16, 14]);
  assert.equal(props.Menu, '/MenuBar');

  // The menu as a host renders it: two entries, in order, no separators.
  assert.equal(reg.layout_error, null);
  const [rootId, rootProps, children] = reg.layout;
  assert.equal(rootId, 0);
  assert.equal(rootProps['children-display'], 'submenu');
  assert.deepEqual(
    children.map(([, c]) => [c.label, c.enabled, c.visible, c.type]),
    [['Abrir Veltrana', true, true, 'standard'], ['Salir', true, true, 'standard']],
  );

  let id = await shown();
  await s.x('xdotool', ['windowsize', '--sync', id, '900', '700']);
  await waitFor(async () => (await s.geometry(id)).width === 900, { what: 'resized' });

  // Closing hides; the program and its item stay.
  await closeByWm(id);
  assert.equal(p.exited, null);
  // The middle button shows nothing (a host's ContextMenu pops up the menu:
  // daily.test.mjs).
  assert.ok((await host.send({ cmd: 'secondary_activate' })).ok);
  assert.ok((await host.send({ cmd: 'about_to_show', id: 0 })).ok);
  await mainThreadPast();
  assert.equal(await s.mainWindow(), null);

  // Left click.
  assert.ok((await host.send({ cmd: 'activate' })).ok);
  id = await shown();
  await closeByWm(id);

  // «Abrir Veltrana».
  const layout = (await host.send({ cmd: 'layout' })).result;
  assert.ok((await host.send({ cmd: 'menu_event', id: entryId(layout, 'Abrir Veltrana') })).ok);
  id = await shown();

  // «Salir»: status 0, the window state saved, the item gone.
  const quit = await host.send({ cmd: 'menu_event', id: entryId(layout, 'Salir') });
  assert.ok(quit.ok, `the host got its answer: ${quit.error}`);
  assert.deepEqual(await p.exit, { code: 0, signal: null });
  const saved = JSON.parse(readFileSync(join(s.configDir, 'window-state.json'), 'utf8')).main;
  assert.equal(saved.width, 900);
  assert.equal(saved.height, 700);
  await host.event((e) => e.event === 'unregistered', 'the item gone');
});

// At login the panel often comes after the programs the session starts.
test('started at login before any panel: minimised until a panel comes, then hidden in its tray; back minimised when it goes', async () => {
  const wmState = async () => {
    for (const id of await s.anyWindow()) {
      const state = (await s.x('xprop', ['-id', id, 'WM_STATE']).catch(() => '')).match(/window state: (\w+)/)?.[1];
      if (state) return state;
    }
    return 'none';
  };
  const p = s.launch(['--autostart']);
  await waitFor(async () => (await wmState()) === 'Iconic', { what: 'minimised without a panel', timeout: 60000 });
  // The panel comes (and once more after it went: a panel that restarts).
  for (let round = 0; round < 2; round++) {
    const host = startHost();
    await host.event((e) => e.event === 'registered', 'the item registered');
    await waitFor(async () => (await wmState()) !== 'Iconic' && !(await s.mainWindow()), { what: 'hidden in the tray' });
    await host.stop();
    await waitFor(async () => (await wmState()) === 'Iconic', { what: 'minimised again without a panel' });
  }
  assert.equal(p.exited, null);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});

test('the item registers again whenever a watcher appears', async () => {
  const p = s.launch();
  await shown();
  const first = startHost();
  await first.event((e) => e.event === 'registered', 'registered with a watcher that came later');
  await first.stop();
  const second = startHost();
  const reg = await second.event((e) => e.event === 'registered', 'registered with the next watcher');
  assert.equal(reg.properties.Id, APP_ID);
  assert.ok((await second.send({ cmd: 'activate' })).ok);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});

test('closing hides the window, the program and the poller keep running, and a second start shows it', async () => {
  // Linked: the poller asks the stand-in for pending alerts.
  const device = '2f1c6a8e-4b7d-4c1e-9a3f-5d6e7f809a1b';
  const secret = 'secreto-de-prueba-0123456789';
  mkdirSync(s.dataDir, { recursive: true });
  writeFileSync(join(s.dataDir, 'device.json'), JSON.stringify({ base: standin.origin, device, secret }));
  const polls = () => standin.control.log({ path: '/api/push/desktop/pending' }).length;

  const host = startHost();
  await host.event((e) => e.event === 'ready', 'watcher ready');
  const p = s.launch();
  const id = await shown();
  await waitFor(() => polls() >= 1, { what: 'the poller asking', timeout: 60000 });
  await closeByWm(id);
  assert.equal(p.exited, null);
  const before = polls();
  await waitFor(() => polls() >= before + 1, { what: 'the poller still asking after the close', timeout: 60000 });

  const again = s.launch();
  assert.deepEqual(await again.exit, { code: 0, signal: null });
  await shown();
  assert.equal(p.exited, null);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
  rmSync(join(s.dataDir, 'device.json'), { force: true });
});

test('the hint: once per user, silent, back when the marker is deleted, never with a directory of that name', async () => {
  rmSync(marker(), { recursive: true, force: true });
  const start = notes.hints().length;
  const reopen = async () => {
    const second = s.launch();
    assert.equal((await second.exit).code, 0);
    return shown();
  };

  const host = startHost();
  await host.event((e) => e.event === 'ready', 'watcher ready');
  let p = s.launch();
  await closeByWm(await shown());
  await waitFor(() => notes.hints().length === start + 1, { what: 'the hint' });
  const hint = notes.hints().at(-1);
  assert.equal(hint.summary, 'Veltrana');
  assert.equal(hint.app_name, 'Veltrana');
  assert.deepEqual(hint.hints['suppress-sound'], { type: 'b', value: true });
  assert.equal(hint.hints['sound-name'], undefined);
  assert.equal(readFileSync(marker(), 'utf8'), '1');

  // Later closes, also after a restart, show nothing.
  await closeByWm(await reopen());
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
  p = s.launch();
  const kept = statSync(marker());
  await closeByWm(await shown());
  // The close is handled: the hint goes out only with its marker written
  // anew, right then.
  await hidden();
  await mainThreadPast();
  assert.equal(statSync(marker()).ino, kept.ino, 'the marker is left as it was');
  assert.equal(notes.hints().length, start + 1);

  // Deleting the marker brings it back once.
  rmSync(marker());
  await closeByWm(await reopen());
  await waitFor(() => notes.hints().length === start + 2, { what: 'the hint again' });
  assert.equal(readFileSync(marker(), 'utf8'), '1');

  // A directory of that name counts as shown.
  rmSync(marker());
  mkdirSync(marker());
  await closeByWm(await reopen());
  await hidden();
  await mainThreadPast();
  assert.equal(notes.hints().length, start + 2);
  assert.ok(statSync(marker()).isDirectory());
  assert.doesNotMatch(p.stderr, /no se pudo guardar la marca/, 'no marker written over it');
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});
