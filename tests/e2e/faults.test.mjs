// The window survives the faults of the parts around it, in the whole
// program under Xvfb, openbox, a private session bus, a tray host and a
// PulseAudio null sink:
//  - the page's web process killed (SIGKILL): the page comes back by itself
//    at its URL while shown, and when shown again after it died in the tray;
//    killed three times within a minute, the window stops at the start-up
//    page, which says so;
//  - the network process killed: the session cookie is given to the next
//    one, and the page still carries it;
//  - a garbage cookie database and window-state file: moved aside (kept),
//    named on stderr once, fresh ones made, and the next start is quiet and
//    still signed in;
//  - no notification server: an alert is shown in the program's own window
//    (its text, without taking the focus, gone by itself, a click opens the
//    main window) and its sound is heard; a server that appears gets the next
//    alert, and one that goes away hands the next back to the window;
//  - an XDG_DATA_DIRS without GSettings schemas: the poller keeps polling.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFile, execFileSync } from 'node:child_process';
import { existsSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Session, waitFor, ROOT } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';
import { heardSince, soundMark } from '../support/sound.mjs';

const execFileP = promisify(execFile);
const PORT = 47443; // the origin the debug build is compiled for
const ORIGIN = `https://localhost:${PORT}`;
const PENDING = '/api/push/desktop/pending';
const DEVICE = '6a0e7d3c-2f4b-4e8a-9c1d-5b7f3e2a8d60';
const SECRET = 'prueba_E2E-secreto-0123456789';
const LIMIT = 90000;
const ARTIFACTS = join(ROOT, 'tests/artifacts');

// "/" sends the page on to /panel?x=1, which reports each of its loads while
// visible, with the cookies it carried; "/" signs the user in (a session
// cookie and a persistent one) when no session came along.
const PANEL = `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Panel</title></head><body><p>Panel</p><script>
const load = Math.random().toString(36).slice(2);
const report = () => document.visibilityState === 'visible' &&
  fetch('/__control/f/report', { method: 'POST', cache: 'no-store', body: JSON.stringify({ load, href: location.href }) });
document.addEventListener('visibilitychange', report);
report();
</script></body></html>`;

let s, standin, panel, pulseDir;
const reports = [];

// The program's WebKit processes of one kind (anywhere below it), by pid.
function engineProcesses(p, kind) {
  const all = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const comm = stat.slice(stat.indexOf('(') + 1, stat.lastIndexOf(')'));
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      all.push({ pid: Number(entry), ppid, comm });
    } catch {}
  }
  const below = new Set([p.proc.pid]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const q of all) if (!below.has(q.pid) && below.has(q.ppid)) (below.add(q.pid), (grew = true));
  }
  return all.filter((q) => below.has(q.pid) && q.comm.startsWith(kind)).map((q) => q.pid);
}
const webProcesses = (p) => engineProcesses(p, 'WebKitWebProces');
function killPage(p) {
  const pids = webProcesses(p);
  assert.ok(pids.length > 0, 'a web process runs the page');
  for (const pid of pids) process.kill(pid, 'SIGKILL');
}

const shown = () => waitFor(() => s.mainWindow(), { what: 'the main window shown', timeout: LIMIT });
const hidden = () => waitFor(async () => !(await s.mainWindow()), { what: 'the main window hidden' });
const reportSince = (since, what, match = () => true) =>
  waitFor(() => reports.find((r) => r.at >= since && match(r)), { timeout: LIMIT, what });
const onPanel = (r) => new URL(r.href).pathname === '/panel' && new URL(r.href).search === '?x=1';

// The main window's text as OCR reads it, spaces folded.
let shots = 0;
async function screenText(name) {
  const win = await s.mainWindow();
  if (!win) return '';
  const shot = join(ARTIFACTS, `faults-${name}-${++shots % 4}.png`);
  await s.x('import', ['-window', win, '-resize', '200%', shot]);
  const { stdout } = await execFileP('tesseract', [shot, '-', '-l', 'spa']);
  return stdout.replace(/\s+/g, ' ');
}

function storeCreds() {
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(s.dataDir, 'device.json'), JSON.stringify({ base: ORIGIN, device: DEVICE, secret: SECRET }),
    { mode: 0o600 });
}
function queueAlerts(queue) {
  standin.control.set({
    pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue, script: [], gone: false } } },
  });
}
const polls = () => standin.control.log({ path: PENDING }).length;

before(async () => {
  // The desktop's default sound comes from the system's sound theme.
  s = await Session.start({ wm: true, env: { XDG_DATA_DIRS: '/usr/share' } });
  pulseDir = s.env.XDG_RUNTIME_DIR;
  execFileSync('sh', [join(ROOT, 'tests/sound/pulse.sh'), 'start', pulseDir, String(process.pid)]);
  panel = spawn('/usr/bin/python3', [join(ROOT, 'tests/support/sni_host.py')], { env: s.env, stdio: ['pipe', 'ignore', 'ignore'] });
  await s.x('gdbus', ['wait', '--session', '--timeout', '30', 'org.kde.StatusNotifierWatcher']);
  standin = await startStandIn({ port: PORT, modules: ['site.js', 'pending.js'] });
  standin.addRoutes((app) => {
    const html = { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' };
    app.get('/', (req, res) => {
      const signedIn = /(^|; )sesion=/.test(req.headers.cookie || '');
      app.send(res, 302, '', {
        location: '/panel?x=1',
        ...(signedIn ? {} : { 'set-cookie': ['sesion=s1; Path=/; Secure; HttpOnly; SameSite=Lax',
          'recordar=1; Max-Age=3600; Path=/; Secure; SameSite=Lax'] }),
      });
    });
    app.get('/panel', (req, res) => app.send(res, 200, PANEL, html));
    app.controlRoute('POST', 'f/report', (req, res, ctx) => {
      reports.push({ ...ctx.json(), cookie: req.headers.cookie || '', at: Date.now() });
      app.send(res, 204, '');
    });
  });
  mkdirSync(ARTIFACTS, { recursive: true });
});
after(async () => {
  panel?.kill('SIGTERM');
  await standin?.close();
  // The session goes whatever happens to the sound server: left running, it
  // would keep this file's process alive.
  try {
    if (pulseDir) execFileSync('sh', [join(ROOT, 'tests/sound/pulse.sh'), 'stop', pulseDir]);
  } finally {
    await s?.close();
  }
});
afterEach(async () => {
  await s.stopPrograms();
  reports.length = 0;
  standin.control.reset();
});

async function startOnPanel() {
  const since = Date.now();
  const p = s.launch([], { env: { PULSE_SERVER: `unix:${join(pulseDir, 'pulse/native')}` } });
  const id = await shown();
  const first = await reportSince(since, `the live page (stderr: ${p.stderr})`, onPanel);
  return { p, id, first };
}

test('a killed web process: the page comes back at its URL, shown at once, hidden when shown again', async () => {
  const { p, id, first } = await startOnPanel();
  const crashLine = /^\[ventana\] la página se cerró de golpe; se vuelve a abrir ahora$/m;
  assert.doesNotMatch(p.stderr, /\[ventana\]/);

  let since = Date.now();
  killPage(p);
  const back = await reportSince(since, `the page back (stderr: ${p.stderr})`, onPanel);
  assert.notEqual(back.load, first.load, 'a new load of the page');
  assert.match(p.stderr, crashLine);

  // In the tray: nothing comes back until the window is shown again.
  await s.x('wmctrl', ['-i', '-c', id]);
  await hidden();
  killPage(p);
  await waitFor(() => /al mostrar la ventana$/m.test(p.stderr), { what: `the crash told (stderr: ${p.stderr})` });
  assert.deepEqual(webProcesses(p), [], 'no page runs while hidden');
  since = Date.now();
  const again = s.launch();
  assert.deepEqual(await again.exit, { code: 0, signal: null });
  await shown();
  const shownBack = await reportSince(since, `the page back when shown (stderr: ${p.stderr})`, onPanel);
  assert.notEqual(shownBack.load, back.load);
  assert.match(shownBack.cookie, /sesion=s1/, 'still signed in');
  assert.equal(p.lines().filter((l) => l.startsWith('[ventana]')).length, 2, p.stderr);
});

test('killed three times within a minute: the start-up page says so and loads nothing by itself', async () => {
  const { p } = await startOnPanel();
  for (let i = 1; i <= 2; i++) {
    const since = Date.now();
    killPage(p);
    await reportSince(since, `the page back after crash ${i} (stderr: ${p.stderr})`, onPanel);
  }
  killPage(p);
  await waitFor(() => /3 veces en un minuto/.test(p.stderr), { what: `the stop told (stderr: ${p.stderr})` });
  await waitFor(async () => /se cerr. varias veces/.test(await screenText('stopped')), {
    timeout: LIMIT, what: 'the start-up page telling the page kept closing',
  });
  const since = Date.now();
  const probes = standin.control.log({ path: '/assets/icons/favicon.svg' }).length;
  await new Promise((r) => setTimeout(r, 5000));
  assert.equal(reports.filter((r) => r.at >= since).length, 0, 'no reload loop');
  assert.equal(standin.control.log({ path: '/assets/icons/favicon.svg' }).length, probes, 'no automatic attempt');
  assert.equal(p.exited, null);
});

test('a killed network process: the next load of the page is still signed in, with the same session', async () => {
  const { p, first } = await startOnPanel();
  const signedIn = await reportSince(first.at, 'a report with the session', (r) => /sesion=s1/.test(r.cookie));
  assert.match(signedIn.cookie, /recordar=1/);
  const network = engineProcesses(p, 'WebKitNetworkPr');
  assert.equal(network.length, 1, 'one network process');
  process.kill(network[0], 'SIGKILL');
  await waitFor(() => /proceso de red del motor web terminó/.test(p.stderr), { what: `the end heard (stderr: ${p.stderr})` });
  const since = Date.now();
  killPage(p); // a new load of the page, through the new network process
  const back = await reportSince(since, `the page back (stderr: ${p.stderr})`, onPanel);
  assert.match(back.cookie, /(^|; )sesion=s1(;|$)/, `the same session (stderr: ${p.stderr})`);
  assert.match(back.cookie, /recordar=1/);
  assert.match(p.stderr, /^\[ventana\] el proceso de red del motor web terminó; se le devuelven al nuevo las cookies de sesión \(1\)$/m);
});

test('a garbage cookie database and window-state file are kept aside, told once, and made anew', async () => {
  const web = join(s.dataDir, 'web');
  mkdirSync(web, { recursive: true, mode: 0o700 });
  mkdirSync(s.configDir, { recursive: true, mode: 0o700 });
  const cookies = join(web, 'cookies.sqlite');
  const state = join(s.configDir, 'window-state.json');
  writeFileSync(cookies, 'esto no es una base de datos '.repeat(100));
  writeFileSync(state, '{"main": {"width": 9');

  const { p } = await startOnPanel();
  const lines = p.lines().filter((l) => l.startsWith('[ventana]'));
  const aside = (dir, name) => readdirSync(dir).filter((f) => f.startsWith(`${name}.corrupt-`));
  assert.equal(aside(web, 'cookies.sqlite').length, 1);
  assert.equal(aside(s.configDir, 'window-state.json').length, 1);
  assert.deepEqual(lines.sort(), [
    `[ventana] el estado de la ventana en ${state} está dañado; se guardó como ${join(s.configDir, aside(s.configDir, 'window-state.json')[0])} y se empieza uno nuevo`,
    `[ventana] la base de cookies ${cookies} está dañada; se guardó como ${join(web, aside(web, 'cookies.sqlite')[0])} y se empieza una nueva`,
  ].sort());
  assert.equal(readFileSync(join(s.configDir, aside(s.configDir, 'window-state.json')[0]), 'utf8'), '{"main": {"width": 9');
  assert.doesNotMatch(p.stderr, /not a database/);

  // An orderly end saves a new state; the next start is quiet and signed in.
  p.kill('SIGTERM');
  await p.exit;
  await s.programsEnded();
  assert.doesNotMatch(p.stderr, /proceso de red/, 'an orderly end is no crash');
  assert.ok(JSON.parse(readFileSync(state, 'utf8')).main.width > 0);
  assert.equal(readFileSync(cookies).subarray(0, 16).toString('latin1'), 'SQLite format 3\0');
  const since = Date.now();
  const next = s.launch();
  await shown();
  const r = await reportSince(since, 'the live page again', onPanel);
  assert.match(r.cookie, /recordar=1/, 'the persistent cookie was kept');
  assert.doesNotMatch(next.stderr, /\[ventana\]|not a database/);
});

test('no notification server: the program\'s own window and the sound; a server that comes and goes is followed', async () => {
  storeCreds();
  const p = s.launch([], { env: { PULSE_SERVER: `unix:${join(pulseDir, 'pulse/native')}` } });
  const monitor = join(pulseDir, 'monitor.raw');
  const main = await shown();
  await s.x('xdotool', ['windowactivate', '--sync', main]);
  const noticeOf = (title) => s.x('xdotool', ['search', '--name', `^Veltrana: ${title}$`]).then((o) => o.trim(), () => '');

  // An alert without a sound of its own: the window, and the default sound.
  let mark = soundMark(monitor);
  queueAlerts([{ title: 'Pedido 1040', body: 'Mesa uno lista' }]);
  const notice = await waitFor(() => noticeOf('Pedido 1040'), { timeout: LIMIT, what: `the notice (stderr: ${p.stderr})` });
  assert.match(p.stderr, /^\[avisos\] no hay servidor de notificaciones \(.*\); los avisos se muestran en una ventana propia hasta que vuelva$/m);
  const shot = join(ARTIFACTS, 'faults-notice.png');
  await waitFor(async () => {
    await s.x('import', ['-window', notice, '-resize', '300%', shot]);
    const { stdout } = await execFileP('tesseract', [shot, '-', '-l', 'spa']);
    return /Pedido 1040 Mesa uno lista/.test(stdout.replace(/\s+/g, ' '));
  }, { what: 'the notice\'s text on screen' });
  assert.equal((await s.x('xdotool', ['getactivewindow'])).trim(), main, 'the notice does not take the focus');
  assert.match(await s.x('xprop', ['-id', notice, 'WM_HINTS']), /accepts input or input focus: False/);
  await waitFor(() => heardSince(monitor, mark) > 0.2, { timeout: LIMIT, what: 'the default sound heard' });

  // In the tray: a click on the next notice opens the main window; the first
  // one has gone by itself.
  await s.x('wmctrl', ['-i', '-c', main]);
  await hidden();
  mark = soundMark(monitor);
  queueAlerts([{ title: 'Pedido 1041', body: 'Mesa dos', sound: 'veltrana_campana.wav' }]);
  const second = await waitFor(() => noticeOf('Pedido 1041'), { timeout: LIMIT, what: 'the second notice' });
  await waitFor(() => heardSince(monitor, mark) > 0.2, { timeout: LIMIT, what: 'the catalogue sound heard' });
  const g = await s.geometry(second);
  await s.x('xdotool', ['mousemove', '--sync', String(g.x + 20), String(g.y + 20), 'click', '1']);
  await shown();
  await waitFor(async () => !(await noticeOf('Pedido 1041')), { what: 'the clicked notice closed' });
  await waitFor(async () => !(await noticeOf('Pedido 1040')), { timeout: LIMIT, what: 'the first notice gone by itself' });

  // A server appears: it gets the next alert.
  const notes = await s.startNotificationRecorder();
  queueAlerts([{ title: 'Pedido 1042', body: 'Mesa tres' }]);
  await waitFor(() => notes.all().some((n) => n.summary === 'Pedido 1042'), { timeout: LIMIT, what: 'the recorded alert' });
  // It goes away: the next one is a window again.
  await notes.stop();
  queueAlerts([{ title: 'Pedido 1043', body: 'Mesa cuatro' }]);
  await waitFor(async () => (await s.x('xdotool', ['search', '--name', '^Veltrana: Pedido 1043$']).catch(() => '')).trim(),
    { timeout: LIMIT, what: `the notice after the server left (stderr: ${p.stderr})` });
  assert.equal(p.lines().filter((l) => l.startsWith('[avisos]')).length, 2, p.stderr);
  assert.equal(p.exited, null);
});

test('no GSettings schemas at all: the poller keeps polling through the environment\'s proxy settings', async () => {
  storeCreds();
  queueAlerts([]);
  const p = s.launch(['--autostart'], { env: { XDG_DATA_DIRS: join(s.dir, 'empty'), GSETTINGS_SCHEMA_DIR: undefined } });
  await waitFor(() => polls() >= 2, { timeout: LIMIT, what: `two polls (stderr: ${p.stderr})` });
  assert.equal(p.exited, null);
  assert.match(p.stderr, /^\[avisos\] no están los esquemas de GSettings del proxy \(XDG_DATA_DIRS\); se usa el proxy de las variables de entorno$/m);
});
