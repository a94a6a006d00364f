// The window finds its way back when the service goes away while the live
// page is shown: the next load of a service page fails, the start-up page
// comes back with its own texts (read off the screen), counts down, and opens
// the live page again by itself once the stand-in answers. A link that the
// navigation policy refuses and a navigation that becomes a download leave
// the live page where it is.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { existsSync, mkdirSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Session, waitFor, ROOT } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';

const execFileP = promisify(execFile);
const PORT = 47443; // the origin the debug build is compiled for
const LIMIT = 90000;
const PROBE = '/assets/icons/favicon.svg';
const ARTIFACTS = join(ROOT, 'tests/artifacts');

// The live page: one link over the left half of the window and one over the
// right half, and a beat every 300 ms that names this load of the page.
const page = (left, right) => `<!doctype html>
<html lang="es"><head><meta charset="utf-8"><title>Prueba</title><style>
a { position: fixed; top: 0; bottom: 0; width: 50%; background: #fde; }
#l { left: 0; } #r { right: 0; background: #def; }
</style></head><body>
<a id="l" href="${left}">izquierda</a><a id="r" href="${right}">derecha</a>
<script>
const id = Math.random().toString(36).slice(2);
for (const a of document.querySelectorAll('a[href="#reload"]'))
  a.addEventListener('click', (e) => { e.preventDefault(); location.reload(); });
const beat = () => fetch('/__r/beat?id=' + id + '&at=' + encodeURIComponent(location.pathname), { cache: 'no-store' })
  .catch(() => {});
beat();
setInterval(beat, 300);
</script></body></html>`;

let s;
let standin;
let links = ['#reload', '#reload']; // what the next "/" offers, left and right
let rootFails = false; // "/" drops its connection while the rest of the service answers

before(async () => {
  s = await Session.start();
  standin = await startStandIn({ port: PORT, modules: ['site.js'] });
  standin.addRoutes((app) => {
    const html = { 'content-type': 'text/html; charset=utf-8', 'cache-control': 'no-store' };
    app.get('/', (req, res) => (rootFails ? req.socket.destroy() : app.send(res, 200, page(...links), html)));
    app.get('/__r/otra', (req, res) => app.send(res, 200, page('#reload', '#reload'), html));
    app.get('/__r/beat', (req, res) => app.send(res, 204, ''));
    app.get('/__r/archivo.txt', (req, res) =>
      app.send(res, 200, 'contenido\n', { 'content-type': 'text/plain', 'content-disposition': 'attachment; filename="archivo.txt"' }),
    );
  });
  mkdirSync(ARTIFACTS, { recursive: true });
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
  standin.control.reset();
  rootFails = false;
});

const since = () => standin.control.lastSeq();
const query = (e) => new URLSearchParams(e.query);

// The next beat of the live page after `from` (optionally at `path`).
const beatAfter = (from, path) =>
  standin.control.waitForRequest(
    { path: '/__r/beat', since: from, filter: (e) => !path || query(e).get('at') === path },
    LIMIT,
  ).then((e) => query(e).get('id'));

async function launchOnLivePage() {
  const from = since();
  const p = s.launch();
  const id = await beatAfter(from);
  await waitFor(() => s.mainWindow(), { what: 'the main window' });
  return { p, id };
}

async function click(side) {
  const win = await waitFor(() => s.mainWindow(), { what: 'the main window' });
  const g = await s.geometry(win);
  const x = side === 'left' ? g.width >> 2 : (g.width * 3) >> 2;
  await s.x('xdotool', ['mousemove', '--window', win, String(x), String(g.height >> 1), 'click', '1']);
}

// The main window's text as OCR reads it, spaces folded.
let shots = 0;
async function screenText(name) {
  const win = await s.mainWindow();
  if (!win) return '';
  const shot = join(ARTIFACTS, `recover-${name}-${++shots % 4}.png`);
  await s.x('import', ['-window', win, '-resize', '200%', shot]);
  const { stdout } = await execFileP('tesseract', [shot, '-', '-l', 'spa']);
  return stdout.replace(/\s+/g, ' ');
}

// The countdown on screen ("Reintentamos solos en N s."), or null.
const countdown = async (name) => {
  const m = /Reintentamos solos en (\d+) s/.exec(await screenText(name));
  return m && Number(m[1]);
};

// Waits for the start-up page showing `title`, then for its hint to count
// down (read with a smaller number later).
async function startPageCountsDown(name, title) {
  await waitFor(async () => title.test(await screenText(name)), { timeout: LIMIT, what: `${title} on screen` });
  const seen = [];
  await waitFor(async () => {
    const n = await countdown(name);
    if (n) seen.push(n);
    return seen.some((v, i) => i > 0 && v < seen[i - 1]);
  }, { timeout: LIMIT, interval: 200, what: 'the countdown' });
}

for (const { name, down, title, side, left, right } of [
  { name: 'maintenance', down: { origin: 'down' }, title: /Estamos en mantenimiento/, side: 'left', left: '/__r/otra' },
  { name: 'offline', down: { edge: 'down' }, title: /Sin conexi.n/, side: 'right', right: '#reload' },
]) {
  test(`live page, then ${JSON.stringify(down)}, then a ${left ? 'link of the service' : 'reload'}: the start-up page (${name}) counts down and the live page comes back by itself`, async () => {
    links = [left ?? '#reload', right ?? '#reload'];
    const { p, id } = await launchOnLivePage();
    standin.control.set(down);
    const from = since();
    await click(side);
    await startPageCountsDown(name, title);
    assert.ok(standin.control.log({ path: PROBE, since: from }).length >= 1, 'the start-up page retried on its own');
    assert.equal(standin.control.log({ path: '/', since: from }).filter((e) => e.outcome === 'answered').length, 0);

    standin.control.set({ origin: 'up', edge: 'up' });
    const back = await beatAfter(since(), '/');
    assert.notEqual(back, id, 'a fresh load of the live page');
    assert.equal(p.exited, null);
  });
}

test('a link the navigation policy refuses and a download leave the live page in place', async () => {
  links = ['https://otro.example/', '/__r/archivo.txt'];
  const { id } = await launchOnLivePage();
  const from = since();
  await click('left');
  await click('right');
  await waitFor(() => existsSync(join(s.home, 'archivo.txt')), { timeout: LIMIT, what: 'the download saved' });
  // The same load of the page still beats after both, and the start-up page
  // never probed.
  assert.equal(await beatAfter(since()), id);
  assert.deepEqual(standin.control.log({ path: PROBE, since: from }), []);
});

test('a service that answers the check but fails its first page: the returns wait longer each time, then the live page', async () => {
  links = ['#reload', '#reload'];
  const { id } = await launchOnLivePage();
  rootFails = true;
  const from = since();
  await click('left'); // a reload
  // The first return waits 2 s; a wait of more than 2 s shows that the page
  // came back again and counted the earlier return.
  await waitFor(async () => (await countdown('again')) > 2, { timeout: LIMIT, interval: 200, what: 'a longer wait' });
  assert.ok(standin.control.log({ path: PROBE, since: from }).length >= 1, 'the start-up page checked in between');
  rootFails = false;
  assert.notEqual(await beatAfter(since(), '/'), id);
});
