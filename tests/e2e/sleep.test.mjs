// The hidden page's sleep, with the whole program under Xvfb, openbox, a
// private session bus, a tray host and a PulseAudio null sink, the user's
// input given with real clicks and keystrokes (xdotool):
//  - a page holding what the user typed, or playing sound, stays awake in
//    the tray, period after period, in the same document;
//  - a clean page sleeps (its web process ends, the network process stays)
//    and wakes at its URL with its history, its sessionStorage and its
//    session cookie, still HttpOnly and still sent;
//  - a form's answer wakes at "/", and is never sent again;
//  - with the service down, the start-up page comes first, then the page that
//    slept.
//
// Each page of the stand-in here reports when it becomes visible: which load
// of the page it is, where it is, its history's length, its sessionStorage,
// the cookies its script sees, the cookies the report carried, and what its
// draft and its sound are doing.
//
// The quiet periods are not waited out: the test moves the program's clock
// on to each of them (Session.clock()).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn, execFileSync } from 'node:child_process';
import { closeSync, openSync, readdirSync, readFileSync, readSync, statSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, ROOT } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';

const PORT = 47443; // the origin the debug build is compiled for

// Every page fills the window with the one thing the user clicks, so that a
// click in the middle of the window reaches it.
const page = (body) => `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Prueba</title>
<style>html,body,form{margin:0;height:100%} .todo{box-sizing:border-box;display:block;width:100%;height:100%;font-size:40px}</style>
</head><body>${body}<script src="/__t/report.js"></script></body></html>
`;
const PAGES = {
  '/': page('<a class="todo" href="/cuenta/ajustes?pestania=2">Ajustes</a>'),
  '/cuenta/ajustes': page('<p>Ajustes</p>'),
  '/mensaje': page('<textarea class="todo" id="borrador"></textarea>'),
  '/formulario': page('<form method="post" action="/formulario/enviado"><input type="hidden" name="a" value="1">' +
    '<button class="todo">Enviar</button></form>'),
  '/musica': page('<audio id="sonido" src="/__t/tono.wav"></audio>' +
    '<button class="todo" id="tocar">Tocar</button>'),
};
const REPORT_JS = `"use strict";
(() => {
  const load = Math.random().toString(36).slice(2);
  if (!sessionStorage.getItem("marca")) sessionStorage.setItem("marca", load);
  const sound = document.getElementById("sonido");
  const play = document.getElementById("tocar");
  if (play) play.addEventListener("click", () => sound.play());
  if (sound) for (const what of ["playing", "error"]) sound.addEventListener(what, report);
  const draft = document.getElementById("borrador");
  async function report() {
    if (document.visibilityState !== "visible") return;
    await fetch("/__control/t/report", { method: "POST", cache: "no-store", body: JSON.stringify({
      load, href: location.href, history: history.length, marca: sessionStorage.getItem("marca"),
      scriptCookies: document.cookie, draft: draft ? draft.value : null,
      sound: sound ? { paused: sound.paused, time: sound.currentTime, ready: sound.readyState, error: sound.error?.code } : null,
    }) });
  }
  document.addEventListener("visibilitychange", report);
  if (draft) draft.addEventListener("input", report);
  report();
})();
`;

// 150 s of a 440 Hz tone, 8 kHz mono 16-bit, loud enough to be heard: long
// enough that its position tells how long it has played.
const TONE_SECONDS = 150;
function toneWav() {
  const rate = 8000;
  const data = Buffer.alloc(rate * 2 * TONE_SECONDS);
  for (let i = 0; i < rate * TONE_SECONDS; i++)
    data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 440 * i) / rate)), i * 2);
  const head = Buffer.alloc(44);
  head.write('RIFF', 0);
  head.writeUInt32LE(36 + data.length, 4);
  head.write('WAVEfmt ', 8);
  head.writeUInt32LE(16, 16);
  head.writeUInt16LE(1, 20);
  head.writeUInt16LE(1, 22);
  head.writeUInt32LE(rate, 24);
  head.writeUInt32LE(rate * 2, 28);
  head.writeUInt16LE(2, 32);
  head.writeUInt16LE(16, 34);
  head.write('data', 36);
  head.writeUInt32LE(data.length, 40);
  return Buffer.concat([head, data]);
}

let s;
let standin;
let panel; // a tray host, so that closing hides the window into the tray
let pulseDir;
const reports = [];

// The program's WebKit processes of one kind (anywhere below it), by pid.
function engineProcesses(root, kind) {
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
  const below = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) if (!below.has(p.pid) && below.has(p.ppid)) (below.add(p.pid), (grew = true));
  }
  return all.filter((p) => below.has(p.pid) && p.comm.startsWith(kind)).map((p) => p.pid);
}
const webProcesses = (p) => engineProcesses(p.proc.pid, 'WebKitWebProces');
const networkProcesses = (p) => engineProcesses(p.proc.pid, 'WebKitNetworkPr');

const shown = () => waitFor(() => s.mainWindow(), { what: 'the main window shown', timeout: 60000 });
const hidden = () => waitFor(async () => !(await s.mainWindow()), { what: 'the main window hidden' });
const reportSince = (since, what = 'the page reporting', match = () => true) =>
  waitFor(() => reports.find((r) => r.at >= since && match(r)), { timeout: 90000, what });
// Whether a quiet period waits (the hidden page's next look at itself).
const sleepPending = async () => (await s.clock().pending()).some((t) => t.name === 'page-sleep');
// Moves the program's clock through the hidden page's quiet period; the
// page's web process then ends if it may sleep.
const quietPeriodPasses = () => s.clock().fire('page-sleep');
const asleep = (p) => waitFor(() => webProcesses(p).length === 0, { what: 'the web process ended', timeout: 60000 });
// For a wait that has not come true yet: what the page last said of `key`.
const lastSaid = (key) => {
  throw new Error(`the page last said ${JSON.stringify(reports.at(-1)?.[key])}`);
};

// The loudest sample the sound server's sink played in its last half second
// (its monitor is recorded as 48 kHz stereo 16-bit), out of 32768.
function sinkPeak() {
  const file = join(pulseDir, 'monitor.raw');
  const tail = Buffer.alloc(48000 * 4 * 0.5);
  const fd = openSync(file, 'r');
  let read;
  try {
    read = readSync(fd, tail, 0, tail.length, Math.max(0, statSync(file).size - tail.length) & ~3);
  } finally {
    closeSync(fd);
  }
  let peak = 0;
  for (let i = 0; i + 1 < read; i += 2) peak = Math.max(peak, Math.abs(tail.readInt16LE(i)));
  return peak;
}

// A real click in the middle of the window, with the window active.
async function clickMiddle(id) {
  await s.x('xdotool', ['windowactivate', '--sync', id]);
  const g = await s.geometry(id);
  await s.x('xdotool', ['mousemove', '--sync', String(g.x + (g.width >> 1)), String(g.y + (g.height >> 1))]);
  await s.x('xdotool', ['click', '1']);
}

// Starts the program, which opens "/": the link that fills it leads to
// `next`.
async function startOn(next, env = {}) {
  standin.next = next;
  const since = Date.now();
  const p = s.launch([], { env });
  const id = await shown();
  const first = await reportSince(since, 'the live page');
  return { p, id, first };
}

async function closeToTray(id) {
  await s.x('wmctrl', ['-i', '-c', id]);
  await hidden();
}

// Shows the window again as a second start does; the report that follows.
async function showAgain(what, match) {
  const since = Date.now();
  const again = s.launch();
  assert.deepEqual(await again.exit, { code: 0, signal: null });
  await shown();
  return reportSince(since, what, match);
}

// Follows the link that fills "/" to `path` with a real click.
async function openPath(id, path) {
  const since = Date.now();
  await clickMiddle(id);
  return reportSince(since, `the page at ${path}`, (r) => new URL(r.href).pathname === path.split('?')[0]);
}

before(async () => {
  s = await Session.start({ wm: true });
  pulseDir = s.env.XDG_RUNTIME_DIR;
  execFileSync('sh', [join(ROOT, 'tests/sound/pulse.sh'), 'start', pulseDir, String(process.pid)]);
  panel = spawn('/usr/bin/python3', [join(ROOT, 'tests/support/sni_host.py')], { env: s.env, stdio: ['pipe', 'ignore', 'ignore'] });
  await s.x('gdbus', ['wait', '--session', '--timeout', '30', 'org.kde.StatusNotifierWatcher']);
  standin = await startStandIn({ port: PORT, modules: ['site.js', 'pending.js'] });
  standin.next = '/cuenta/ajustes?pestania=2';
  const tone = toneWav();
  standin.addRoutes((app) => {
    const html = { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' };
    let signIns = 0;
    const serve = (path) => (req, res) => {
      const signedIn = /(^|; )sesion=/.test(req.headers.cookie || '');
      const cookies = signedIn ? {} : {
        'set-cookie': [`sesion=s${++signIns}; Path=/; Secure; HttpOnly; SameSite=Lax`, 'recordar=1; Max-Age=3600; Path=/; Secure; SameSite=Lax'],
      };
      // "/" leads where the test goes next.
      const body = path === '/' ? PAGES['/'].replace('/cuenta/ajustes?pestania=2', standin.next) : PAGES[path];
      app.send(res, 200, body, { ...html, ...cookies });
    };
    for (const path of Object.keys(PAGES)) app.get(path, serve(path));
    app.post('/formulario/enviado', (req, res) => app.send(res, 200, page('<p>Enviado</p>'), html));
    app.get('/__t/report.js', (req, res) =>
      app.send(res, 200, REPORT_JS, { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' }),
    );
    // With ranges, as the engine's media source asks for them and fails
    // playback on a whole answer.
    app.get('/__t/tono.wav', (req, res) => {
      const audio = { 'content-type': 'audio/wav', 'accept-ranges': 'bytes' };
      const range = /^bytes=(\d+)-(\d*)$/.exec(req.headers.range || '');
      if (!range) return app.send(res, 200, tone, audio);
      const from = Number(range[1]);
      const to = Math.min(range[2] ? Number(range[2]) : tone.length - 1, tone.length - 1);
      if (from > to) return app.send(res, 416, '', { 'content-range': `bytes */${tone.length}` });
      app.send(res, 206, tone.subarray(from, to + 1), { ...audio, 'content-range': `bytes ${from}-${to}/${tone.length}` });
    });
    app.controlRoute('POST', 't/report', (req, res, ctx) => {
      reports.push({ ...ctx.json(), cookie: req.headers.cookie || '', at: Date.now() });
      app.send(res, 204, '');
    });
  });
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

test('shown again soon: the same page, awake', async () => {
  const { p, id, first } = await startOn('/cuenta/ajustes');
  const pages = webProcesses(p);
  assert.ok(pages.length > 0, 'a web process runs the page');
  await closeToTray(id);
  assert.ok(await sleepPending(), 'hidden, the quiet period runs');
  const second = await showAgain();
  assert.equal(second.load, first.load, 'not reloaded');
  assert.deepEqual(webProcesses(p), pages);
  assert.equal(await sleepPending(), false, 'shown, no quiet period is left to end');
});

// Hidden, the page is asked after each quiet period; kept awake, it is asked
// again after the next one, in the same document, period after period.
for (const { name, path, act, hidden: stillHidden, check } of [
  {
    name: 'a draft the user typed stays, in the same document',
    path: '/mensaje',
    act: async (id) => {
      await clickMiddle(id);
      await s.x('xdotool', ['type', '--delay', '15', DRAFT]);
      await waitFor(() => reports.some((r) => r.draft === DRAFT) || lastSaid('draft'), { what: 'the draft typed', timeout: 60000 });
    },
    check: (r) => assert.equal(r.draft, DRAFT),
  },
  {
    name: 'a sound the user started keeps playing',
    path: '/musica',
    act: async (id) => {
      await clickMiddle(id);
      return waitFor(() => reports.find((r) => r.sound && !r.sound.paused && r.sound.ready >= 3) || lastSaid('sound'), {
        what: 'the tone playing',
      });
    },
    hidden: () => waitFor(() => sinkPeak() > 1000, { what: 'the tone heard from the sink while hidden' }),
    check: (r, playing) => {
      assert.equal(r.sound.paused, false, JSON.stringify(r.sound));
      assert.ok(r.sound.time > playing.sound.time, `played on while hidden: ${playing.sound.time} → ${r.sound.time} s`);
    },
  },
]) {
  test(`kept awake in the tray: ${name}`, async () => {
    const { p, id } = await startOn(path);
    const there = await openPath(id, path);
    const acted = await act(id);
    const pages = webProcesses(p);
    await closeToTray(id);
    for (let period = 1; period <= 3; period++) {
      await quietPeriodPasses();
      assert.ok(await sleepPending(), `asked again after quiet period ${period}`);
    }
    assert.deepEqual(webProcesses(p), pages, `the same web process: ${p.stderr}`);
    await stillHidden?.();
    const back = await showAgain(`the page at ${path}`);
    assert.equal(back.load, there.load, 'the same document');
    check(back, acted);
  });
}
// Plain letters: xdotool loses keys it has to map first (accents) on Xvfb.
const DRAFT = 'Hola, les escribo por el envio del martes: llego incompleto, faltan 2 cajas.';

test('a clean page sleeps and wakes where it was: its URL, history, sessionStorage and session cookie (still HttpOnly, still sent)', async () => {
  const { p, id, first } = await startOn('/cuenta/ajustes?pestania=2');
  const there = await openPath(id, '/cuenta/ajustes?pestania=2');
  const session = first.cookie.match(/sesion=\w+/)?.[0];
  assert.ok(session && there.cookie.includes(session), there.cookie);
  assert.doesNotMatch(there.scriptCookies, /sesion=/, 'HttpOnly');
  const network = networkProcesses(p);
  await closeToTray(id);
  await quietPeriodPasses();
  await asleep(p);
  assert.deepEqual(networkProcesses(p), network, 'the network process stays');

  const back = await showAgain('the page awake again');
  assert.notEqual(back.load, there.load, 'a new document');
  assert.equal(back.href, there.href);
  assert.equal(back.history, there.history);
  assert.equal(back.marca, first.load, 'sessionStorage');
  assert.ok(back.cookie.includes(session) && back.cookie.includes('recordar=1'), `${there.cookie} → ${back.cookie}`);
  assert.doesNotMatch(back.scriptCookies, /sesion=/, 'still HttpOnly');
  assert.equal(p.exited, null);
});

test('a form\'s answer sleeps and wakes at "/", never sent again', async () => {
  const { p, id } = await startOn('/formulario');
  await openPath(id, '/formulario');
  const since = Date.now();
  await clickMiddle(id); // the button that fills the form
  const answer = await reportSince(since, 'the answer', (r) => r.href.endsWith('/formulario/enviado'));
  await closeToTray(id);
  await quietPeriodPasses();
  await asleep(p);
  const back = await showAgain('the page awake again');
  assert.equal(back.href, `${standin.origin}/`);
  assert.equal(back.marca, answer.marca, 'sessionStorage');
  assert.equal(standin.control.log({ path: '/formulario/enviado' }).length, 1, 'sent once');
});

test('with the service down when shown, the start-up page comes first, then opens the page that slept', async () => {
  const { p, id } = await startOn('/cuenta/ajustes?pestania=2');
  const there = await openPath(id, '/cuenta/ajustes?pestania=2');
  await closeToTray(id);
  await quietPeriodPasses();
  await asleep(p);
  standin.control.set({ origin: 'down' });
  const since = Date.now();
  const again = s.launch();
  assert.deepEqual(await again.exit, { code: 0, signal: null });
  await shown();
  // The start-up page checks the edge and waits.
  await waitFor(() => standin.control.log({ path: '/cdn-cgi/trace' }).some((e) => e.time >= since), {
    what: 'the start-up page checking',
    timeout: 60000,
  });
  standin.control.set({ origin: 'up' });
  const back = await reportSince(since, 'the page that slept');
  assert.equal(back.href, there.href);
  assert.equal(back.marca, there.marca, 'sessionStorage');
});
