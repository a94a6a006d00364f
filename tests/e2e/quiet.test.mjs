// Do not disturb in the whole program, heard on a PulseAudio null sink: while
// the notification server is inhibited (as Plasma says it) or GNOME's banners
// are off (a keyfile settings backend the test writes), a batch of alerts is
// still shown but plays neither its catalogue sound nor the desktop's default
// sound; once the desktop speaks again, the next batch is heard. The program
// follows the changes while it runs.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor, ROOT } from '../support/session.mjs';
import { startStandIn } from '../support/standin.mjs';
import { heardSince, soundMark } from '../support/sound.mjs';

const PORT = 47443;
const ORIGIN = `https://localhost:${PORT}`;
const PENDING = '/api/push/desktop/pending';
const DEVICE = '6a0e7d3c-2f4b-4e8a-9c1d-5b7f3e2a8d60';
const SECRET = 'prueba_E2E-secreto-0123456789';
const PULSE = join(ROOT, 'tests/sound/pulse.sh');

let s, standin, pulseDir, program, notes;

// One batch through the poller; resolves with the seconds heard once the
// program has polled again (6 s later: the batch's sound has ended by then).
async function batch(items) {
  const mark = soundMark(join(pulseDir, 'monitor.raw'));
  const shownBefore = notes.all().length;
  standin.control.set({
    pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue: items, script: [], gone: false } } },
  });
  const polls = standin.control.log({ path: PENDING }).length;
  await waitFor(() => notes.all().length >= shownBefore + items.length, {
    timeout: 60000, what: `the notifications (stderr: ${program.stderr})`,
  });
  await waitFor(() => standin.control.log({ path: PENDING }).length >= polls + 2, { timeout: 60000, what: 'the next poll' });
  return { heard: heardSince(join(pulseDir, 'monitor.raw'), mark), shown: notes.all().slice(shownBefore) };
}

const silent = (n) => n.hints['suppress-sound']?.value === true && n.hints['sound-name'] === undefined;
const setInhibited = (on) => s.x('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications',
  '--object-path', '/org/freedesktop/Notifications/Quiet', '--method', 'tests.NotifyRecorder.Quiet.SetInhibited',
  String(on)]);
const keyfile = () => join(s.env.XDG_CONFIG_HOME, 'glib-2.0/settings/keyfile');
function setBanners(on) {
  mkdirSync(join(s.env.XDG_CONFIG_HOME, 'glib-2.0/settings'), { recursive: true });
  writeFileSync(keyfile(), `[org/gnome/desktop/notifications]\nshow-banners=${on}\n`);
}

before(async () => {
  // The desktop's default sound comes from the system's sound theme.
  s = await Session.start({ env: { GSETTINGS_BACKEND: 'keyfile', XDG_DATA_DIRS: '/usr/share' } });
  pulseDir = join(s.dir, 'pulse');
  execFileSync(PULSE, ['start', pulseDir, String(process.pid)]);
  standin = await startStandIn({ port: PORT });
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(s.dataDir, 'device.json'), JSON.stringify({ base: ORIGIN, device: DEVICE, secret: SECRET }),
    { mode: 0o600 });
  setBanners(true);
});
after(async () => {
  await s?.stopPrograms();
  await standin?.close();
  if (pulseDir) execFileSync(PULSE, ['stop', pulseDir]);
  await s?.close();
});

test('an inhibited server (Plasma) and banners off (GNOME) silence the batch, followed while the program runs', async () => {
  // Plasma's server: inhibitions, and no sound of its own, so the program
  // plays the desktop's default sound itself.
  notes = await s.startNotificationRecorder({ capabilities: ['body', 'body-markup', 'actions', 'inhibitions'] });
  program = s.launch(['--autostart'], { env: { PULSE_SERVER: `unix:${join(pulseDir, 'pulse/native')}` } });

  let r = await batch([{ title: 'Con sonido', body: 'a', sound: 'veltrana_campana.wav' }]);
  assert.ok(r.heard > 0.2, `catalogue sound heard for ${r.heard} s`);

  await setInhibited(true);
  r = await batch([{ title: 'Callado', body: 'b', sound: 'veltrana_campana.wav' }, { title: 'Callado 2' }]);
  assert.equal(r.heard, 0);
  assert.ok(r.shown.every(silent), JSON.stringify(r.shown.map((n) => n.hints)));
  r = await batch([{ title: 'Sin sonido propio', body: 'c' }]);
  assert.equal(r.heard, 0, 'the desktop\'s default sound stays silent too');
  assert.ok(silent(r.shown[0]));

  await setInhibited(false);
  r = await batch([{ title: 'Otra vez', body: 'd' }]);
  assert.ok(r.heard > 0.2, `default sound heard for ${r.heard} s`);
  assert.deepEqual(r.shown[0].hints['sound-name'], { type: 's', value: 'message-new-instant' });

  // GNOME's server: it plays the sounds it is asked for and has no
  // inhibition; its banners setting speaks instead.
  await notes.stop();
  notes = await s.startNotificationRecorder({ capabilities: ['actions', 'body', 'body-markup', 'icon-static',
    'persistence', 'sound'] });
  setBanners(false);
  await waitFor(async () => (await s.x('gsettings', ['get', 'org.gnome.desktop.notifications', 'show-banners']))
    .trim() === 'false', { what: 'the setting written' });
  r = await batch([{ title: 'Sin banners', body: 'e', sound: 'veltrana_moneda.wav' }]);
  assert.equal(r.heard, 0);
  r = await batch([{ title: 'Sin banners 2', body: 'f' }]);
  assert.ok(silent(r.shown[0]), 'no default sound asked of the server');

  setBanners(true);
  await waitFor(async () => (await s.x('gsettings', ['get', 'org.gnome.desktop.notifications', 'show-banners']))
    .trim() === 'true', { what: 'the setting written' });
  r = await batch([{ title: 'Con banners', body: 'g', sound: 'veltrana_moneda.wav' }]);
  assert.ok(r.heard > 0.1, `catalogue sound heard for ${r.heard} s`);
  assert.doesNotMatch(program.stderr, /\[sonidos\]|\[avisos\]/);
});
