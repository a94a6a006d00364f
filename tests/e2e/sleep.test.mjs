// The hidden page's sleep, with the whole program under Xvfb, openbox and a
// private session bus: after show → close → show the live page is there and
// its page API answers, whether the page stayed awake (shown again soon) or
// its web process ended in the tray and it came back through the start-up
// page.
//
// The stand-in's start page here reports each time it becomes visible: which
// load of the page it is, what desktop_info answered through the page API and
// the cookies the report carried. The page signs in with a session cookie
// (one that lives only in the network process) and a lasting one.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, ROOT, BUILD_DIR } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';

const PORT = 47443; // the origin the debug build is compiled for
// How long a hidden page stays awake in this build (the test build shortens it).
const SLEEP_SECONDS = Number(
  readFileSync(join(BUILD_DIR, 'CMakeCache.txt'), 'utf8').match(/^VELTRANA_HIDDEN_SLEEP_SECONDS:\w+=(\d+)$/m)?.[1] ?? 60,
);

const PAGE = `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Prueba</title></head>
<body><p>Página de prueba</p><script src="/__t/report.js"></script></body></html>
`;
const REPORT_JS = `"use strict";
(() => {
  const load = Math.random().toString(36).slice(2);
  async function report() {
    if (document.visibilityState !== "visible") return;
    let info;
    try {
      info = await window.veltranaDesktop.invoke("desktop_info");
    } catch (e) {
      info = { failed: String(e) };
    }
    await fetch("/__control/t/report", { method: "POST", body: JSON.stringify({ load, info }), cache: "no-store" });
  }
  document.addEventListener("visibilitychange", report);
  report();
})();
`;

let s;
let standin;
let panel;  // a tray host, so that closing hides the window into the tray
const reports = [];

// The program's WebKit web processes (anywhere below it), by pid; or its
// network processes.
function webProcesses(root, kind = 'WebKitWebProces') {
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

const shown = () => waitFor(() => s.mainWindow(), { what: 'the main window shown', timeout: 60000 });
const hidden = () => waitFor(async () => !(await s.mainWindow()), { what: 'the main window hidden' });
const reportSince = (since) =>
  waitFor(() => reports.find((r) => r.at >= since), { timeout: 60000, what: 'the live page reporting' });

// Show → close → show; returns the reports before and after.
async function roundTrip(p, { waitAsleep }) {
  const first = await reportSince(0);
  await shown();
  const pages = webProcesses(p.proc.pid);
  assert.ok(pages.length > 0, 'a web process runs the page');
  await s.x('wmctrl', ['-i', '-c', await s.mainWindow()]);
  await hidden();
  if (waitAsleep) {
    const timeout = (SLEEP_SECONDS + 60) * 1000;
    await waitFor(() => webProcesses(p.proc.pid).length === 0, { what: 'the web process ended', timeout });
    await waitFor(() => webProcesses(p.proc.pid, 'WebKitNetworkPr').length === 0, { what: 'the network process ended', timeout });
  }
  const since = Date.now();
  const again = s.launch();
  assert.deepEqual(await again.exit, { code: 0, signal: null });
  await shown();
  return { first, second: await reportSince(since), pages };
}

before(async () => {
  s = await Session.start({ wm: true });
  panel = spawn('/usr/bin/python3', [join(ROOT, 'tests/support/sni_host.py')], { env: s.env, stdio: ['pipe', 'ignore', 'ignore'] });
  await s.x('gdbus', ['wait', '--session', '--timeout', '30', 'org.kde.StatusNotifierWatcher']);
  standin = await startStandIn({ port: PORT, modules: ['site.js', 'pending.js'] });
  standin.addRoutes((app) => {
    const html = { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' };
    let signIns = 0;
    app.get('/', (req, res) => {
      const signedIn = /(^|; )sesion=/.test(req.headers.cookie || '');
      const cookies = signedIn ? {} : {
        'set-cookie': [`sesion=s${++signIns}; Path=/; Secure; HttpOnly; SameSite=Lax`, 'recordar=1; Max-Age=3600; Path=/; Secure; SameSite=Lax'],
      };
      app.send(res, 200, PAGE, { ...html, ...cookies });
    });
    app.get('/__t/report.js', (req, res) =>
      app.send(res, 200, REPORT_JS, { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' }),
    );
    app.controlRoute('POST', 't/report', (req, res, ctx) => {
      reports.push({ ...ctx.json(), cookie: req.headers.cookie || '', at: Date.now() });
      app.send(res, 204, '');
    });
  });
});
after(async () => {
  panel?.kill('SIGTERM');
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
  reports.length = 0;
});

test('shown again soon: the same page, awake, and its page API answers', async () => {
  const p = s.launch();
  const { first, second, pages } = await roundTrip(p, { waitAsleep: false });
  assert.equal(second.load, first.load, 'not reloaded');
  assert.deepEqual(webProcesses(p.proc.pid), pages);
  assert.equal(second.info.os, 'linux', JSON.stringify(second.info));
});

test('shown after its page slept in the tray: the live page is back through the start-up page, still signed in, and its page API answers', async () => {
  const p = s.launch();
  const { first, second } = await roundTrip(p, { waitAsleep: true });
  assert.notEqual(second.load, first.load, 'a fresh load of the live page');
  const session = first.cookie.match(/sesion=\w+/)?.[0];
  assert.ok(session && first.cookie.includes('recordar=1'), first.cookie);
  assert.ok(second.cookie.includes(session) && second.cookie.includes('recordar=1'), `${first.cookie} → ${second.cookie}`);
  assert.ok(webProcesses(p.proc.pid).length > 0, 'a new web process');
  assert.equal(second.info.os, 'linux', JSON.stringify(second.info));
  assert.equal(p.exited, null);
});
