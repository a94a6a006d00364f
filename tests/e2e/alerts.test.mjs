// The road of an alert in the whole program, under Xvfb and a private session
// bus: stored credentials at start, the poller asking the stand-in, twelve
// queued alerts becoming five notifications and a summary (recorded by
// tests/support/notify_recorder.py with every hint), and a device that the
// service no longer recognises being dropped.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { existsSync, mkdirSync, rmSync, statSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, APP_ID } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';

const PORT = 47443; // the origin the test build is compiled for
const ORIGIN = `https://localhost:${PORT}`;
const PENDING = '/api/push/desktop/pending';
const DEVICE = '6a0e7d3c-2f4b-4e8a-9c1d-5b7f3e2a8d60';
const SECRET = 'prueba_E2E-secreto-0123456789';
const POLL_S = 6;

let s;
let standin;
let notes;


// device.json as the program writes it, in a private data directory.
function storeCreds() {
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  const file = join(s.dataDir, 'device.json');
  writeFileSync(
    file,
    `{\n  "base": "${ORIGIN}",\n  "device": "${DEVICE}",\n  "secret": "${SECRET}"\n}`,
    { mode: 0o600 },
  );
  return file;
}

function setDevice({ queue = [], script = [] } = {}) {
  standin.control.set({
    pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue, script, gone: false } } },
  });
}

const polls = () => standin.control.log({ path: PENDING });

before(async () => {
  s = await Session.start();
  notes = await s.startNotificationRecorder();
  standin = await startStandIn({ port: PORT });
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
  standin.control.reset();
  notes.clear();
  // The web engine's processes may still be writing storage there as they end.
  rmSync(s.dataDir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

test('stored credentials: the program polls at once and twelve alerts become five notifications and a summary', async () => {
  const items = Array.from({ length: 12 }, (_, i) => ({
    title: i === 3 ? '   ' : `Pedido #${1040 + i}`,
    body: i === 4 ? undefined : `Mesa ${i + 1}: dos cafés`,
    // Only the first alert decides the sound: none of its own here, so the
    // first notification brings the system's sound, even though a later
    // alert names one of the catalogue.
    sound: i === 1 ? 'veltrana_moneda.wav' : undefined,
  }));
  setDevice({ queue: items });
  storeCreds();
  const p = s.launch(['--autostart']);

  await waitFor(() => notes.all().length >= 6, { timeout: 60000, what: `six notifications (stderr: ${p.stderr})` });
  const shown = notes.all();
  assert.equal(shown.length, 6);

  // One lane for notifications: they reach the bus in the order of the list.
  const bySummaryBody = (n) => `${n.summary}|${n.body}`;
  assert.deepEqual(shown.map(bySummaryBody), [
    'Pedido #1040|Mesa 1: dos cafés',
    'Pedido #1041|Mesa 2: dos cafés',
    'Pedido #1042|Mesa 3: dos cafés',
    'Veltrana|Mesa 4: dos cafés',
    'Pedido #1044|',
    'Veltrana|Tenés 7 avisos más. Abrí Veltrana para verlos.',
  ]);
  for (const n of shown) {
    assert.equal(n.app_name, 'Veltrana');
    assert.deepEqual(n.hints['desktop-entry'], { type: 's', value: APP_ID });
    const first = n.summary === 'Pedido #1040';
    if (first) {
      assert.deepEqual(n.hints['sound-name'], { type: 's', value: 'message-new-instant' });
      assert.equal(n.hints['suppress-sound'], undefined);
    } else {
      assert.deepEqual(n.hints['suppress-sound'], { type: 'b', value: true }, n.summary);
      assert.equal(n.hints['sound-name'], undefined);
    }
  }

  // The request as sent, and the next one 6 s later on the same connection.
  await waitFor(() => polls().length >= 2, { timeout: 30000, what: 'the second poll' });
  const [first, second] = polls();
  assert.equal(first.headers['x-desktop-device'], DEVICE);
  assert.equal(first.headers['x-desktop-secret'], SECRET);
  assert.equal(first.headers['user-agent'], 'VeltranaDesktop/1.0.1 (linux)');
  assert.equal(first.headers.accept, '*/*');
  assert.equal(first.http, '1.1');
  assert.equal(second.conn, first.conn);
  assert.ok(second.time - first.time >= POLL_S * 1000 - 100, `polled again after ${second.time - first.time} ms`);

  // Nothing was wrong: no line on stderr from the alert road.
  assert.doesNotMatch(p.stderr, /\[avisos\]/);
  // device.json is left as it was.
  assert.equal(statSync(join(s.dataDir, 'device.json')).mode & 0o777, 0o600);
});

test('a device the service no longer recognises is dropped: the file goes and polling stops', async () => {
  // The body of the 401 stalls half-way and never ends: the status line alone
  // decides (waiting for the body would end in a timeout, a plain failure).
  setDevice({ script: [{ status: 401, json: { error: 'dispositivo no reconocido' }, stallBody: true }] });
  const file = storeCreds();
  const p = s.launch(['--autostart']);

  await waitFor(() => !existsSync(file), { timeout: 60000, what: `device.json removed (stderr: ${p.stderr})` });
  // The line is written before the file is removed.
  assert.ok(
    p.lines().includes('[avisos] el server ya no reconoce este dispositivo; hay que volver a registrarlo'),
    p.stderr,
  );
  assert.equal(polls().length, 1);
  // No request follows: the poller waits for nothing any more, not even
  // once the clock has moved past the longest wait between two requests.
  const fired = await s.clock().advance(POLL_S * 20);
  assert.ok(!fired.includes('poll'), `fired: ${fired}`);
  assert.ok(!(await s.clock().pending()).some((t) => t.name === 'poll'));
  assert.equal(polls().length, 1);
  assert.equal(p.exited, null, 'the program keeps running');
  assert.equal(notes.all().length, 0);
});
