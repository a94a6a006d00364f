// The desktop commands in the whole program, called from pages of the
// stand-in through the page API: every command works from the service's page;
// a page on another port and embedded documents (of another origin or of the
// service's own) are refused and run nothing; a linked device is polled at
// once; start at login writes a valid autostart entry.
//
// The pages run a small driver that asks the test for jobs (long polling on
// the service's stand-in) and posts back what the page API gave. Plain http,
// a sub-domain of the service host and the start-up page cannot be shown
// with a script of ours in the program (the navigation policy keeps http out
// of the window, a sub-domain of localhost does not resolve and has no
// certificate, the start-up page is compiled in): their refusal is covered by
// tests/unit/bridge_test.cpp and commands_test.cpp.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Session, waitFor, BUILD_DIR, PROGRAM, APP_ID } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';
import { issueDevice } from '../../demo/desktop-panel.js';

const execFileP = promisify(execFile);
const PENDING = '/api/push/desktop/pending';
const REFUSED = 'Comando no permitido';

// The service origin the build under test was compiled for.
function compiledServiceOrigin() {
  const cache = readFileSync(join(BUILD_DIR, 'CMakeCache.txt'), 'utf8');
  const m = cache.match(/^VELTRANA_SERVICE_ORIGIN:STRING=(.+)$/m);
  if (!m) throw new Error('VELTRANA_SERVICE_ORIGIN not in the build cache');
  return m[1].trim();
}

// ---- the page driver and the job hub --------------------------------------

const pageHtml = (hub) => `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Prueba</title></head>
<body><p>Página de prueba</p><script src="/__t/driver.js?hub=${encodeURIComponent(hub)}"></script></body></html>
`;

const DRIVER_JS = `"use strict";
(() => {
  const me = new URL(document.currentScript.src);
  const hub = me.searchParams.get("hub");
  const who = new URL(location.href).searchParams.get("who") || "top";
  const post = (name, value) =>
    fetch(hub + "/__control/t/" + name, { method: "POST", body: JSON.stringify(value), cache: "no-store" });
  const pause = (ms) => new Promise((r) => setTimeout(r, ms));
  let goTo = null;
  async function act(job) {
    switch (job.kind) {
      case "invoke":
        return await window.veltranaDesktop.invoke(job.command, job.args);
      case "api":
        return typeof window.veltranaDesktop;
      case "fetch": {
        const r = await fetch("veltrana://ipc/" + job.command, { method: "POST", body: job.body });
        return await r.text();
      }
      case "parent":
        return await window.parent.veltranaDesktop.invoke(job.command, job.args);
      case "navigate":
        goTo = job.url;  // once the result is posted
        return null;
      case "frame": {
        const f = document.createElement("iframe");
        f.src = job.url;
        document.body.append(f);
        return null;
      }
    }
    throw new Error("unknown job " + job.kind);
  }
  async function loop() {
    await post("hello", { who, url: location.href, api: typeof window.veltranaDesktop });
    for (;;) {
      let job;
      try {
        const r = await fetch(hub + "/__control/t/next?who=" + who, { cache: "no-store" });
        if (r.status !== 200) continue;
        job = await r.json();
      } catch (e) {
        await pause(200);
        continue;
      }
      let out;
      try {
        out = { ok: await act(job) };
      } catch (e) {
        out = typeof e === "string" ? { error: e } : { thrown: String((e && e.name) || "") + ": " + String((e && e.message) || e) };
      }
      await post("result", { id: job.id, ...out });
      if (goTo) {
        location.href = goTo;
        return;
      }
    }
  }
  loop();
})();
`;

function addPageRoutes(app, hub, { root = false } = {}) {
  const html = { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' };
  if (root) app.get('/', (req, res) => app.send(res, 200, pageHtml(hub), html));
  app.get('/__t/page', (req, res) => app.send(res, 200, pageHtml(hub), html));
  app.get('/__t/driver.js', (req, res) =>
    app.send(res, 200, DRIVER_JS, { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' }),
  );
}

function makeHub(app) {
  const cors = { 'access-control-allow-origin': '*' };
  const queues = new Map(); // who -> [job]
  const waiting = new Map(); // who -> [res]
  const results = new Map(); // id -> resolve
  const hellos = [];
  let nextId = 1;

  const deliver = (who) => {
    const q = queues.get(who) ?? [];
    const w = waiting.get(who) ?? [];
    while (q.length && w.length) {
      const res = w.shift();
      if (res.destroyed) continue;
      app.sendJson(res, 200, q.shift(), cors);
    }
  };
  app.controlRoute('GET', 't/next', (req, res, ctx) => {
    const who = ctx.query.get('who');
    if (!waiting.has(who)) waiting.set(who, []);
    waiting.get(who).push(res);
    const timer = setTimeout(() => {
      const w = waiting.get(who);
      const i = w.indexOf(res);
      if (i >= 0) {
        w.splice(i, 1);
        app.send(res, 204, '', cors);
      }
    }, 15000);
    res.on('close', () => {
      clearTimeout(timer);
      const w = waiting.get(who);
      const i = w.indexOf(res);
      if (i >= 0) w.splice(i, 1);
    });
    deliver(who);
  });
  app.controlRoute('POST', 't/result', (req, res, ctx) => {
    const r = ctx.json();
    results.get(r.id)?.(r);
    results.delete(r.id);
    app.send(res, 204, '', cors);
  });
  app.controlRoute('POST', 't/hello', (req, res, ctx) => {
    hellos.push({ ...ctx.json(), at: Date.now() });
    app.send(res, 204, '', cors);
  });

  return {
    hellos,
    // Runs one job in the page `who`; resolves with {ok}, {error} (the page
    // API's rejection) or {thrown}.
    run(who, job, timeoutMs = 60000) {
      const id = nextId++;
      return new Promise((resolve, reject) => {
        const timer = setTimeout(() => reject(new Error(`no answer from page ${who} to ${JSON.stringify(job)}`)), timeoutMs);
        results.set(id, ({ id: _, ...r }) => {
          clearTimeout(timer);
          resolve(r);
        });
        if (!queues.has(who)) queues.set(who, []);
        queues.get(who).push({ id, ...job });
        deliver(who);
      });
    },
    waitHello(who, since, prefix) {
      return waitFor(() => hellos.find((h) => h.at >= since && h.who === who && h.url.startsWith(prefix)), {
        timeout: 60000,
        what: `page ${who} at ${prefix}`,
      });
    },
  };
}

// ---- the session ------------------------------------------------------------

let s, service, other, hub, program;
const serviceOrigin = compiledServiceOrigin();

const invoke = (command, args, who = 'top') => hub.run(who, { kind: 'invoke', command, args });
const credsFile = () => join(s.dataDir, 'device.json');
const entryFile = () => join(s.env.XDG_CONFIG_HOME, 'autostart', `${APP_ID}.desktop`);
const soundLines = (file) => program.lines().filter((l) => l.startsWith('[sonidos]') && l.includes(file));

async function showTop(origin) {
  const since = Date.now();
  await hub.run('top', { kind: 'navigate', url: `${origin}/__t/page?who=top` });
  await hub.waitHello('top', since, origin);
}

async function link() {
  const issued = issueDevice();
  const since = service.control.lastSeq();
  assert.deepEqual(await invoke('desktop_set_device', { base: serviceOrigin, ...issued }), { ok: null });
  return { ...issued, since };
}

before(async () => {
  s = await Session.start();
  const port = Number(new URL(serviceOrigin).port || 443);
  // Another test run may still hold the port for a moment.
  service = await waitFor(
    () => startStandIn({ port, host: new URL(serviceOrigin).hostname, modules: ['site.js', 'pending.js'] }),
    { timeout: 60000, interval: 500, what: `the stand-in on ${serviceOrigin}` },
  );
  other = await startStandIn({ port: 0, host: new URL(serviceOrigin).hostname, modules: [] });
  assert.notEqual(other.origin, service.origin);
  service.addRoutes((app) => {
    hub = makeHub(app);
    addPageRoutes(app, service.origin, { root: true });
  });
  other.addRoutes((app) => addPageRoutes(app, service.origin));

  // No sound server in the session: every sound that reaches the audio
  // thread leaves one "[sonidos]" line naming its file.
  program = s.launch([], { env: { PULSE_SERVER: 'unix:/nonexistent/pulse' } });
  await hub.waitHello('top', 0, serviceOrigin);
});

after(async () => {
  await s?.stopPrograms();
  await s?.close();
  await service?.close();
  await other?.close();
});

test('the service page has the page API and every command works from it', async () => {
  assert.equal((await hub.run('top', { kind: 'api' })).ok, 'object');

  const info = await invoke('desktop_info');
  assert.deepEqual(info, { ok: { version: '1.0.1', os: 'linux', autostart: false, has_device: false } });
  assert.deepEqual(Object.keys(info.ok), ['version', 'os', 'autostart', 'has_device']);

  // Linking: saved, and the new device is polled (that a new polling task
  // asks before any pause is the poller's own test, on its virtual clock).
  const { device, secret, since } = await link();
  const poll = await service.control.waitForRequest({ path: PENDING, since, filter: (e) => e.headers['x-desktop-device'] === device }, 30000);
  assert.equal(poll.headers['x-desktop-secret'], secret);
  assert.deepEqual(JSON.parse(readFileSync(credsFile(), 'utf8')), { base: serviceOrigin, device, secret });
  assert.equal((await invoke('desktop_info')).ok.has_device, true);
  const shown = JSON.stringify(await invoke('desktop_info'));
  assert.ok(!shown.includes(device) && !shown.includes(secret));

  assert.deepEqual(await invoke('desktop_set_device', { base: serviceOrigin, device: device.toUpperCase(), secret }), {
    error: 'Identificador de dispositivo inválido',
  });

  assert.deepEqual(await invoke('desktop_play_sound', { file: 'veltrana_moneda.wav' }), { ok: null });
  await waitFor(() => soundLines('veltrana_moneda.wav').length === 1, { what: 'the sound reaching the audio thread' });
  assert.deepEqual(await invoke('desktop_play_sound', { file: 'veltrana_trompeta.wav' }), { error: 'Sonido desconocido' });

  assert.deepEqual(await invoke('desktop_set_autostart', { enabled: true }), { ok: { autostart: true } });
  assert.ok(existsSync(entryFile()));
  await execFileP('desktop-file-validate', [entryFile()]);
  const { stdout } = await execFileP('/usr/bin/python3', [
    '-c',
    'import sys, json; from gi.repository import GLib\n' +
      'k = GLib.KeyFile(); k.load_from_file(sys.argv[1], GLib.KeyFileFlags.NONE)\n' +
      'print(json.dumps(GLib.shell_parse_argv(k.get_string("Desktop Entry", "Exec"))[1]))',
    entryFile(),
  ]);
  assert.deepEqual(JSON.parse(stdout), [PROGRAM, '--autostart']);
  assert.equal((await invoke('desktop_info')).ok.autostart, true);
  assert.deepEqual(await invoke('desktop_set_autostart', { enabled: false }), { ok: { autostart: false } });
  assert.ok(!existsSync(entryFile()));
  assert.equal((await invoke('desktop_info')).ok.autostart, false);

  assert.deepEqual(await invoke('desktop_clear_device'), { ok: null });
  assert.ok(!existsSync(credsFile()));
  assert.equal((await invoke('desktop_info')).ok.has_device, false);
  assert.deepEqual(await invoke('desktop_clear_device'), { ok: null }, 'nothing linked is no error');
});

test('the shell refuses missing and mistyped arguments before any command runs', async () => {
  assert.deepEqual(await invoke('desktop_set_autostart', { enabled: 'true' }), {
    error: 'El argumento «enabled» debe ser un booleano',
  });
  assert.ok(!existsSync(entryFile()));
  assert.deepEqual(await invoke('desktop_set_device', { device: issueDevice().device, secret: 'x'.repeat(20) }), {
    error: 'Falta el argumento «base»',
  });
  assert.deepEqual(await invoke('desktop_play_sound', { file: 7 }), { error: 'El argumento «file» debe ser un texto' });
  assert.deepEqual(await invoke('desktop_reboot'), { error: 'Comando desconocido' });
});

test('a page on another port of the service host is refused and runs nothing', async () => {
  const { device, since } = await link();
  await service.control.waitForRequest({ path: PENDING, since, filter: (e) => e.headers['x-desktop-device'] === device }, 30000);
  const linked = readFileSync(credsFile(), 'utf8');

  await showTop(other.origin);
  assert.equal((await hub.run('top', { kind: 'api' })).ok, 'object', 'the page API is there, the grant is not');
  const calls = [
    ['desktop_info', {}],
    ['desktop_set_device', { base: serviceOrigin, ...issueDevice() }],
    ['desktop_clear_device', {}],
    ['desktop_play_sound', { file: 'veltrana_sirena.wav' }],
    ['desktop_set_autostart', { enabled: true }],
  ];
  for (const [command, args] of calls) {
    assert.deepEqual(await invoke(command, args), { error: REFUSED }, command);
    assert.equal(readFileSync(credsFile(), 'utf8'), linked, `${command} changed the link`);
    assert.ok(!existsSync(entryFile()), `${command} registered start at login`);
  }

  // Back on the service: a sound from there reaches the audio thread, the
  // one asked for from the other port never did.
  await showTop(serviceOrigin);
  assert.deepEqual(await invoke('desktop_play_sound', { file: 'veltrana_pulso.wav' }), { ok: null });
  await waitFor(() => soundLines('veltrana_pulso.wav').length === 1, { what: 'the service page\'s sound' });
  assert.deepEqual(soundLines('veltrana_sirena.wav'), []);
  assert.equal((await invoke('desktop_info')).ok.has_device, true);
});

test('documents embedded in the service page cannot call, whatever their origin', async () => {
  const linked = readFileSync(credsFile(), 'utf8');
  const forged = (token) =>
    JSON.stringify({ token, args: { base: serviceOrigin, ...issueDevice() } });

  for (const [who, origin] of [['foreign', other.origin], ['same', serviceOrigin]]) {
    const since = Date.now();
    await hub.run('top', { kind: 'frame', url: `${origin}/__t/page?who=${who}` });
    await hub.waitHello(who, since, origin);
    assert.deepEqual(await hub.run(who, { kind: 'api' }), { ok: 'undefined' }, `${who}: no page API in a frame`);
    // Its own request, with a made-up token, is refused and runs nothing.
    const direct = await hub.run(who, { kind: 'fetch', command: 'desktop_set_device', body: forged('0'.repeat(64)) });
    assert.deepEqual(direct, { ok: JSON.stringify({ error: REFUSED }) }, who);
    const bare = await hub.run(who, { kind: 'fetch', command: 'desktop_clear_device', body: '{"args":{}}' });
    assert.deepEqual(bare, { ok: JSON.stringify({ error: REFUSED }) }, who);
    assert.equal(readFileSync(credsFile(), 'utf8'), linked);
  }
  // A frame of another origin cannot reach the page's API either.
  const reach = await hub.run('foreign', { kind: 'parent', command: 'desktop_clear_device', args: {} });
  assert.match(reach.thrown ?? '', /SecurityError|TypeError/, JSON.stringify(reach));
  assert.equal(readFileSync(credsFile(), 'utf8'), linked);
});
