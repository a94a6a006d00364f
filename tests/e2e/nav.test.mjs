// Where the main window may go, with the whole program on the stand-in's
// pages (demo/nav-pages.js), clicked for real with xdotool. Links out of the
// live application reach the system's default handler, here a recording one
// registered in the session's own XDG directories, and the window keeps its
// page and the requests it has in flight; frames of another site load in
// place and open nothing, nor fill the window with blob: pages of their own;
// the page API's channel is never shown; no second window of the live
// application ever opens.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import https from 'node:https';
import { chmodSync, existsSync, mkdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, BUILD_DIR, ROOT } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';

// The service origin that the build under test was compiled for.
const ORIGIN = readFileSync(join(BUILD_DIR, 'generated/build_config.h'), 'utf8').match(
  /kServiceOrigin\[\] = "([^"]+)"/,
)[1];
const LIMIT = 60000;
const FAILED_LINE = /^\[enlaces\] no se pudo abrir el navegador: \S.*$/;

let s;
let standin;
let frames; // another origin: http://127.0.0.1:<port>
let program;
let opened; // () => the URLs the recording handler got, in order
const expectedOpened = [];

// A default handler for web, mail and phone links that writes down each URL.
function installRecorder() {
  const log = join(s.dir, 'opened.log');
  const script = join(s.dir, 'url-recorder.sh');
  writeFileSync(script, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${log}'\n`);
  chmodSync(script, 0o755);
  const schemes = ['http', 'https', 'mailto', 'tel'];
  const apps = join(s.env.XDG_DATA_HOME, 'applications');
  mkdirSync(apps, { recursive: true });
  writeFileSync(
    join(apps, 'url-recorder.desktop'),
    ['[Desktop Entry]', 'Type=Application', 'Name=URL recorder', `Exec=${script} %u`, 'NoDisplay=true',
      `MimeType=${schemes.map((x) => `x-scheme-handler/${x};`).join('')}`, ''].join('\n'),
  );
  writeFileSync(
    join(s.env.XDG_CONFIG_HOME, 'mimeapps.list'),
    ['[Default Applications]', ...schemes.map((x) => `x-scheme-handler/${x}=url-recorder.desktop`), ''].join('\n'),
  );
  return () => (existsSync(log) ? readFileSync(log, 'utf8').split('\n').filter(Boolean) : []);
}

// Pages of other origins for frames, with the stand-in's certificate:
// https://localhost:<port> loads (the program trusts that certificate for the
// service's host, whatever the port); https://127.0.0.1:<port> is another host
// and fails its TLS check inside the frame, after the navigation decisions.
// The first page is one link that fills the frame; each page asks for a pixel
// once it is parsed.
async function startFrameServer() {
  const hits = [];
  const certs = join(ROOT, 'build/certs');
  const html = (body) => `<!doctype html><html><body style="margin:0">${body}</body></html>`;
  const fill = 'style="position:fixed;inset:0;display:flex;align-items:center;justify-content:center;background:#fde"';
  const server = https.createServer(
    { cert: readFileSync(join(certs, 'standin.pem')), key: readFileSync(join(certs, 'standin.key')) },
    (req, res) => {
      hits.push(req.url);
      const port = server.address().port;
      const inData = `data:text/html,<p>Marco en data:</p><img src="https://localhost:${port}/pixel?data-link">`;
      const fake = `<!doctype html><title>Falso</title><img src="https://localhost:${port}/pixel?blob-ajeno">`;
      const pages = {
        '/frame.html': html(`<a ${fill} href='${inData}'>Marco de otro sitio</a><img src="/pixel?frame" alt="">`),
        // A link that fills the frame and would put a page of this site's
        // making, as a blob:, in the top frame.
        '/blob-frame.html': html(`<a id="b" ${fill} target="_top" href="#">Blob de otro sitio</a>
<script>
const b = document.getElementById("b");
b.href = URL.createObjectURL(new Blob([${JSON.stringify(fake)}], { type: "text/html" }));
b.addEventListener("click", () => { new Image().src = "/pixel?blob-clicked"; });
new Image().src = "/pixel?blob-frame";
</script>`),
      };
      const path = new URL(req.url, 'https://x').pathname;
      if (pages[path]) {
        res.writeHead(200, { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' });
        res.end(pages[path]);
      } else {
        res.writeHead(204);
        res.end();
      }
    },
  );
  await new Promise((r) => server.listen(0, '::', r)); // both loopback addresses
  const port = server.address().port;
  return {
    localhost: `https://localhost:${port}`,
    otherHost: `https://127.0.0.1:${port}`,
    hits,
    close: () => new Promise((r) => { server.close(r); server.closeAllConnections(); }),
  };
}

const pageOf = (query) => `/__nav/page?${new URLSearchParams(query)}`;
const beatAt = (path) => (e) => new URLSearchParams(e.query).get('at') === path;

// Has the shown page move to `path` by itself; resolves with the new page's id
// once it runs.
async function goTo(path) {
  const since = standin.control.lastSeq();
  standin.control.set({ navNext: path });
  const beat = await standin.control.waitForRequest({ path: '/__nav/beat', since, filter: beatAt(path) }, LIMIT);
  return new URLSearchParams(beat.query).get('id');
}

// The page `id` is still shown and running after the log position `since`.
async function stillShown(id, since) {
  await standin.control.waitForRequest(
    { path: '/__nav/beat', since, filter: (e) => new URLSearchParams(e.query).get('id') === id },
    LIMIT,
  );
}

async function clickMiddle() {
  const id = await waitFor(() => s.mainWindow(), { what: 'the main window' });
  const g = await s.geometry(id);
  await s.x('xdotool', ['mousemove', '--window', id, String(g.width >> 1), String(g.height >> 1), 'click', '1']);
}

async function visibleWindows() {
  const out = await s.x('xdotool', ['search', '--onlyvisible', '--pid', String(program.proc.pid)]).catch(() => '');
  return out.split('\n').filter(Boolean);
}

// Clicks what fills the page and waits until the handler got `url`; the
// window keeps its page.
async function clickAndExpectOpened(pageId, url) {
  await clickMiddle();
  expectedOpened.push(url);
  await waitFor(() => opened().length >= expectedOpened.length, { timeout: LIMIT, what: `the handler to get ${url}` });
  assert.deepEqual(opened(), expectedOpened);
  await stillShown(pageId, standin.control.lastSeq());
}

async function launchOnNavPages(env = {}) {
  const since = standin.control.lastSeq();
  const p = s.launch([], { env });
  await standin.control.waitForRequest({ path: '/__nav/beat', since }, LIMIT);
  return p;
}

before(async () => {
  s = await Session.start({ wm: true });
  opened = installRecorder();
  frames = await startFrameServer();
  standin = await startStandIn({ port: Number(new URL(ORIGIN).port || 443), modules: ['site.js', 'nav-pages.js', 'pending.js'] });
  // The live application's start page leads to the test pages.
  standin.addRoutes((app) => app.get('/', (req, res) => app.send(res, 302, '', { location: '/__nav/page' })));
  program = await launchOnNavPages();
});

after(async () => {
  await s?.stopPrograms();
  await standin?.close();
  await frames?.close();
  await s?.close();
});

test('frames of other sites load in place, follow their own links and open nothing', async () => {
  const data = `data:text/html,<img src="${frames.localhost}/pixel?data">`;
  const id = await goTo(pageOf([
    ['frame', `${frames.localhost}/frame.html`],
    ['frame', `${frames.otherHost}/frame.html`],
    ['frame', data],
    ['frame', 'mailto:marco@example.com'],
  ]));
  await waitFor(() => frames.hits.includes('/pixel?frame') && frames.hits.includes('/pixel?data'), {
    timeout: LIMIT, what: 'the frames to load',
  });
  await clickMiddle(); // the link that fills the first frame, to a data: page
  await waitFor(() => frames.hits.includes('/pixel?data-link'), { timeout: LIMIT, what: 'the frame to follow its link' });
  await stillShown(id, standin.control.lastSeq());
  // Nothing went to the handler (later tests compare its whole log) and
  // nothing failed.
  assert.deepEqual(opened(), []);
  assert.deepEqual(program.lines().filter((l) => l.startsWith('[enlaces]')), []);
});

test('links to another site, to plain http, mail and phone go to the default handler; the window stays', async () => {
  for (const url of [
    'https://otro.example/pagina?x=1#arriba',
    `http://${new URL(ORIGIN).host}/`,
    'mailto:soporte@example.com?subject=Hola',
    'tel:+5491112345678',
  ]) {
    const id = await goTo(pageOf({ link: url }));
    await clickAndExpectOpened(id, url);
  }
});

test('a service page that redirects to another site is handed over, not shown', async () => {
  const url = 'https://otro.example/redirigido';
  const id = await goTo(pageOf({ link: `/__nav/redirect?to=${encodeURIComponent(url)}` }));
  await clickAndExpectOpened(id, url);
});

test('a link to another page of the service stays in the window', async () => {
  await goTo(pageOf({ link: '/__nav/page?otra=1' }));
  const since = standin.control.lastSeq();
  await clickMiddle();
  await standin.control.waitForRequest({ path: '/__nav/beat', since, filter: beatAt('/__nav/page?otra=1') }, LIMIT);
});

test('a refused link leaves the page and its requests in flight as they were', async () => {
  // The click starts a fetch that the stand-in holds and a page API call;
  // both settle normally while the link goes to the handler.
  const url = 'https://otro.example/en-vuelo';
  const settledAs = (what, since) =>
    standin.control.waitForRequest({
      path: '/__nav/settled', since, filter: (e) => new URLSearchParams(e.query).get('what') === what,
    }, LIMIT).then((e) => new URLSearchParams(e.query).get('outcome'));
  const id = await goTo(pageOf({ inflight: url }));
  const since = standin.control.lastSeq();
  standin.control.set({ navHold: true });
  try {
    await clickAndExpectOpened(id, url);
    assert.match(await settledAs('api', since), /^ok /);
    await standin.control.waitForRequest({ path: '/__nav/slow', since }, LIMIT);
  } finally {
    standin.control.set({ navHold: false });
  }
  assert.equal(await settledAs('fetch', since), 'ok lento');
  await stillShown(id, standin.control.lastSeq());
});

test('blob: pages fill the window only when the service made them', async () => {
  // A frame of another site follows its link to its own blob: page in the top
  // frame: refused, nothing opened, the page stays.
  let since = standin.control.lastSeq();
  const id = await goTo(pageOf({ frame: `${frames.localhost}/blob-frame.html` }));
  await waitFor(() => frames.hits.includes('/pixel?blob-frame'), { timeout: LIMIT, what: 'the frame with its link' });
  await clickMiddle();
  await waitFor(() => frames.hits.includes('/pixel?blob-clicked'), { timeout: LIMIT, what: 'the click in the frame' });
  await stillShown(id, standin.control.lastSeq());
  await stillShown(id, standin.control.lastSeq());

  // The service's own blob: page is shown in place.
  await goTo(pageOf({ link: 'blob' }));
  since = standin.control.lastSeq();
  await clickMiddle();
  await standin.control.waitForRequest({ path: '/__nav/pixel', since, filter: (e) => e.query === '?blob-del-servicio' }, LIMIT);
  assert.ok(!frames.hits.includes('/pixel?blob-ajeno'), 'the other site\'s blob: page was shown');
  assert.deepEqual(opened(), expectedOpened);
});

test('the page API\'s channel is never shown, by a link or by a redirect', async () => {
  const channel = 'veltrana://ipc/desktop_info';
  for (const link of [channel, `/__nav/redirect?to=${encodeURIComponent(channel)}`]) {
    const id = await goTo(pageOf({ link }));
    const since = standin.control.lastSeq();
    await clickMiddle();
    if (link.startsWith('/')) await standin.control.waitForRequest({ path: '/__nav/redirect', since }, LIMIT);
    await stillShown(id, standin.control.lastSeq());
    await stillShown(id, standin.control.lastSeq());
  }
  assert.deepEqual(opened(), expectedOpened);
  assert.deepEqual(program.lines().filter((l) => l.startsWith('[enlaces]')), []);
});

test('a new-window link to the service origin and window.open() to another site go to the handler, no window opens', async () => {
  const second = `${ORIGIN}/__nav/page?segunda=1`;
  let id = await goTo(pageOf({ link: second, target: '_blank' }));
  const since = standin.control.lastSeq();
  await clickAndExpectOpened(id, second);

  id = await goTo(pageOf({ open: 'https://otro.example/ventana' }));
  await clickAndExpectOpened(id, 'https://otro.example/ventana');

  assert.deepEqual(standin.control.log({ since, path: '/__nav/page', filter: (e) => e.query === '?segunda=1' }), []);
  assert.equal((await visibleWindows()).length, 1);
});

test('window.open() of a blob: page opens it in a window of its own, where the service never loads', async () => {
  await goTo(pageOf({ open: 'blob' }));
  await clickMiddle();
  const popup = await waitFor(async () => (await s.x('xdotool', ['search', '--onlyvisible', '--name', '^Ventana aparte$']).catch(() => '')).trim(), {
    timeout: LIMIT, what: 'the blob window',
  });
  assert.equal((await visibleWindows()).length, 2);
  assert.deepEqual(opened(), expectedOpened);

  // Its link to the service goes to the handler like any web link of a
  // window a page opened; the service does not load there.
  const since = standin.control.lastSeq();
  const g = await s.geometry(popup);
  await s.x('xdotool', ['mousemove', '--window', popup, String(g.width >> 1), String(g.height >> 1), 'click', '1']);
  const service = `${ORIGIN}/__nav/page?desde=ventana`;
  expectedOpened.push(service);
  await waitFor(() => opened().length >= expectedOpened.length, { timeout: LIMIT, what: 'the handler to get the service' });
  assert.deepEqual(opened(), expectedOpened);
  assert.deepEqual(standin.control.log({ since, path: '/__nav/page', filter: (e) => e.query === '?desde=ventana' }), []);
  assert.equal((await visibleWindows()).length, 2);
});

test('a notification server that never answers does not hold up links', async () => {
  await s.stopPrograms();
  const stuck = await s.startNotificationRecorder({ neverAnswer: true });
  // A linked device with a batch waiting: six notifications for a server
  // that never answers (each D-Bus call would wait 25 s for it).
  const device = '6a0e7d3c-2f4b-4e8a-9c1d-5b7f3e2a8d60';
  const secret = 'prueba_E2E-secreto-0123456789';
  const queue = Array.from({ length: 6 }, (_, i) => ({ title: `Pedido #${i}`, body: 'Mesa 1' }));
  standin.control.set({ pending: { autoRegister: false, devices: { [device]: { secret, queue, script: [], gone: false } } } });
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  const creds = join(s.dataDir, 'device.json');
  writeFileSync(creds, JSON.stringify({ base: ORIGIN, device, secret }), { mode: 0o600 });
  try {
    program = await launchOnNavPages();
    await waitFor(() => stuck.all().length > 0, { timeout: LIMIT, what: 'the program to reach the notification server' });

    const url = 'https://otro.example/mientras-tanto';
    const id = await goTo(pageOf({ link: url }));
    await clickMiddle();
    const clicked = Date.now();
    expectedOpened.push(url);
    // Well under one D-Bus timeout of the stuck server: a link that had to
    // wait for a thread held by a notification would take 25 s or more.
    await waitFor(() => opened().length >= expectedOpened.length, { timeout: 20000, what: `the handler to get ${url}` });
    console.log(`# link opened ${Date.now() - clicked} ms after the click, the notification server silent`);
    assert.deepEqual(opened(), expectedOpened);
    await stillShown(id, standin.control.lastSeq());
  } finally {
    rmSync(creds, { force: true });
    await stuck.stop();
  }
});

test('a failing opener leaves exactly one line per link; the window stays', async () => {
  await s.stopPrograms();
  // No handler at all: empty XDG data and config homes.
  const bare = join(s.dir, 'bare');
  mkdirSync(join(bare, 'data'), { recursive: true });
  mkdirSync(join(bare, 'config'), { recursive: true });
  program = await launchOnNavPages({ XDG_DATA_HOME: join(bare, 'data'), XDG_CONFIG_HOME: join(bare, 'config') });
  const failed = () => program.lines().filter((l) => l.startsWith('[enlaces]'));

  let id = await goTo(pageOf({ link: 'https://otro.example/sin-manejador' }));
  await clickMiddle();
  await waitFor(() => failed().length >= 1, { timeout: LIMIT, what: 'the failure line' });
  await stillShown(id, standin.control.lastSeq());

  id = await goTo(pageOf({ link: 'mailto:nadie@example.com' }));
  await clickMiddle();
  await waitFor(() => failed().length >= 2, { timeout: LIMIT, what: 'the second failure line' });
  await stillShown(id, standin.control.lastSeq());

  assert.equal(failed().length, 2, failed().join('\n'));
  for (const line of failed()) assert.match(line, FAILED_LINE);
  assert.deepEqual(opened(), expectedOpened);
});
