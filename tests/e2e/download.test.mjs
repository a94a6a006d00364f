// Downloads with the whole program: the page that the stand-in serves (demo/
// downloads.js) goes to a file that the server sends as an attachment, the
// navigation turns into a download, the file lands in the user's download
// folder and a silent notice is shown (tests/support/notify_recorder.py).
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync, writeFileSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';
import { INFORME_PDF } from '../../demo/downloads.js';

const PORT = 47443; // the origin the debug build is compiled for
const DONE = 'Descarga lista';
const FAILED = 'No se pudo descargar';
const FAILED_TEXT = 'La descarga no terminó. Probá de nuevo en un momento.';
const saved = (name) => `Guardamos «${name}» en tu carpeta de descargas.`;

let s;
let standin;
let notes;


const userDirs = () => join(s.env.XDG_CONFIG_HOME, 'user-dirs.dirs');

// Starts the program and waits until the downloads page asks for work.
async function launchOnDownloadsPage() {
  const since = standin.control.lastSeq();
  const p = s.launch();
  await standin.control.waitForRequest({ path: '/descargas/siguiente', since }, 60000);
  return p;
}

// Has the page go to `path`; returns the log entry of that request.
async function download(path) {
  const since = standin.control.lastSeq();
  standin.control.set({ nextDownload: path });
  return standin.control.waitForRequest({ path, since }, 60000);
}

// The page is still there and running (no error page replaced it): it asks
// for work again after the download.
async function pageStillRuns(entry) {
  await standin.control.waitForRequest({ path: '/descargas/siguiente', since: entry.seq }, 60000);
}

const notice = (summary, body) =>
  waitFor(() => notes().find((n) => n.summary === summary && n.body === body), { what: `«${summary}» / «${body}»` });

function assertSilent(n) {
  assert.deepEqual(n.hints['suppress-sound'], { type: 'b', value: true }, JSON.stringify(n));
  assert.equal(n.hints['sound-name'], undefined);
  assert.equal(n.app_name, 'Veltrana');
}

before(async () => {
  s = await Session.start();
  notes = (await s.startNotificationRecorder()).all;
  standin = await startStandIn({ port: PORT, modules: ['site.js', 'downloads.js'] });
  // The live application's start page leads to the downloads page.
  standin.addRoutes((app) => app.get('/', (req, res) => app.send(res, 302, '', { location: '/descargas/' })));
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
});

test('downloads land in the download folder under the suggested name, a taken name gets " (1)", and each gives one silent notice', async () => {
  const folder = join(s.home, 'Bajadas'); // missing: the program creates it
  writeFileSync(userDirs(), 'XDG_DOWNLOAD_DIR="$HOME/Bajadas"\n');
  const p = await launchOnDownloadsPage();

  const first = await download('/descargas/informe.pdf');
  const n1 = await notice(DONE, saved('informe.pdf'));
  assertSilent(n1);
  assert.deepEqual(readFileSync(join(folder, 'informe.pdf')), INFORME_PDF);
  await pageStillRuns(first);

  // The same file again must not be lost: it gets the next free name.
  writeFileSync(join(folder, 'informe.pdf'), 'del usuario');
  const second = await download('/descargas/informe.pdf');
  assertSilent(await notice(DONE, saved('informe (1).pdf')));
  assert.deepEqual(readFileSync(join(folder, 'informe (1).pdf')), INFORME_PDF);
  assert.equal(readFileSync(join(folder, 'informe.pdf'), 'utf8'), 'del usuario');
  await pageStillRuns(second);

  // A transfer that the server breaks off: the failure notice, never a success.
  const broken = await download('/descargas/cortada.pdf');
  assertSilent(await notice(FAILED, FAILED_TEXT));
  await pageStillRuns(broken);
  // A later download's notice: the notices go out one at a time, in order,
  // so whatever the broken one still had to say has been said by then.
  const third = await download('/descargas/informe.pdf');
  assertSilent(await notice(DONE, saved('informe (2).pdf')));
  await pageStillRuns(third);
  const all = notes();
  assert.equal(all.filter((n) => n.summary === DONE).length, 3, JSON.stringify(all));
  assert.equal(all.filter((n) => n.summary === FAILED).length, 1);
  assert.equal(p.exited, null);
  assert.doesNotMatch(p.stderr, /AddressSanitizer|runtime error/);
});

test('without a download folder of the user, downloads go to the home folder', async () => {
  rmSync(userDirs(), { force: true });
  rmSync(join(s.home, 'informe.pdf'), { force: true });
  const before = notes().length;
  await launchOnDownloadsPage();
  const entry = await download('/descargas/informe.pdf');
  await waitFor(() => notes().slice(before).find((n) => n.body === saved('informe.pdf')), { what: 'the notice' });
  assert.deepEqual(readFileSync(join(s.home, 'informe.pdf')), INFORME_PDF);
  await pageStillRuns(entry);
});
