// Do not disturb in the whole program, heard on a PulseAudio null sink: while
// the notification server is inhibited (as Plasma says it) or GNOME's banners
// are off (a keyfile settings backend the test writes), a batch of alerts is
// still shown but plays neither its catalogue sound nor the desktop's default
// sound; once the desktop speaks again, the next batch is heard. The program
// follows the changes while it runs. The poller's waits are moved on with the
// program's clock; that a batch played nothing is read from the sound
// server's own record of the playback streams opened, once a later batch's
// sound proves that the player has come past it.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync, spawn } from 'node:child_process';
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

let s, standin, pulseDir, program, notes, pulseEvents;
const monitor = () => join(pulseDir, 'monitor.raw');
const pactl = (args) => execFileSync('pactl', args, { env: { ...process.env, PULSE_SERVER: `unix:${join(pulseDir, 'pulse/native')}` }, encoding: 'utf8' });

// The playback streams the sound server has reported opening (the program's
// player opens one per sound, one at a time, in the order asked).
const streamsOpened = () => (pulseEvents.out.match(/Event 'new' on sink-input #\d+/g) ?? []).length;
const streamsClosed = () => (pulseEvents.out.match(/Event 'remove' on sink-input #\d+/g) ?? []).length;
// Once this resolves, every event of the sound server from before the call
// has been read: the server reports in order, and a module loaded now is
// reported after them.
async function pulseEventsRead() {
  const module = pactl(['load-module', 'module-null-sink', `sink_name=mark${++pulseEvents.marks}`]).trim();
  await waitFor(() => pulseEvents.out.includes(`Event 'new' on module #${module}`), { what: 'the sound server\'s events' });
  pactl(['unload-module', module]);
}

// The next request of the poller now: its wait is moved on with the clock.
async function pollNow() {
  const clock = s.clock();
  const polls = standin.control.log({ path: PENDING }).length;
  await waitFor(async () => {
    const wait = (await clock.pending()).find((t) => t.name === 'poll');
    if (wait) await clock.advance(wait.left + 0.001);
    return standin.control.log({ path: PENDING }).length > polls;
  }, { timeout: 60000, what: `the next poll (stderr: ${program.stderr})` });
}

// One batch through the poller: what was shown; for an audible batch (one
// whose sound should be heard), once more than `heard` seconds of it are
// heard. `after`: the silent batches since the last audible one, whose
// streams are counted once this batch's sound has been heard.
async function batch(items, { heard, after = [] } = {}) {
  // An audible batch starts once the sound before it has ended: the batches
  // follow each other faster than a sound lasts, and a tail of the last one
  // must not pass for this batch's sound.
  if (heard !== undefined) await waitFor(() => streamsClosed() === streamsOpened(), { what: 'the last sound to end' });
  const mark = soundMark(monitor());
  const streams = streamsOpened();
  const shownBefore = notes.all().length;
  standin.control.set({
    pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue: items, script: [], gone: false } } },
  });
  await pollNow();
  await waitFor(() => notes.all().length >= shownBefore + items.length, {
    timeout: 60000, what: `the notifications (stderr: ${program.stderr})`,
  });
  if (heard !== undefined) {
    await waitFor(() => heardSince(monitor(), mark) > heard, { timeout: 60000, what: `more than ${heard} s of sound heard` });
    // This batch's stream, and any that a silent batch before it opened
    // (the player plays in order), have been reported by now.
    await pulseEventsRead();
    for (const quiet of after)
      assert.equal(streamsOpened() - quiet.streams, 1, `only this batch's sound played since "${quiet.title}"`);
  }
  return { shown: notes.all().slice(shownBefore), streams, title: items[0].title };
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
  pulseEvents = { out: '', marks: 0 };
  pulseEvents.proc = spawn('pactl', ['subscribe'], {
    env: { ...process.env, PULSE_SERVER: `unix:${join(pulseDir, 'pulse/native')}` }, stdio: ['ignore', 'pipe', 'ignore'],
  });
  pulseEvents.proc.stdout.on('data', (d) => { pulseEvents.out += d; });
  // Subscribed once the server lists it among its clients.
  await waitFor(() => pactl(['list', 'clients']).includes(`application.process.id = "${pulseEvents.proc.pid}"`),
    { what: 'pactl subscribed' });
});
after(async () => {
  pulseEvents?.proc.kill();
  await s?.stopPrograms();
  await standin?.close();
  // The session goes whatever happens to the sound server: left running, it
  // would keep this file's process alive.
  try {
    if (pulseDir) execFileSync(PULSE, ['stop', pulseDir]);
  } finally {
    await s?.close();
  }
});

test('an inhibited server (Plasma) and banners off (GNOME) silence the batch, followed while the program runs', async () => {
  // Plasma's server: inhibitions, and no sound of its own, so the program
  // plays the desktop's default sound itself.
  notes = await s.startNotificationRecorder({ capabilities: ['body', 'body-markup', 'actions', 'inhibitions'] });
  program = s.launch(['--autostart'], { env: { PULSE_SERVER: `unix:${join(pulseDir, 'pulse/native')}` } });

  let r = await batch([{ title: 'Con sonido', body: 'a', sound: 'veltrana_campana.wav' }], { heard: 0.2 });

  await setInhibited(true);
  const quiet = [await batch([{ title: 'Callado', body: 'b', sound: 'veltrana_campana.wav' }, { title: 'Callado 2' }])];
  assert.ok(quiet[0].shown.every(silent), JSON.stringify(quiet[0].shown.map((n) => n.hints)));
  // The desktop's default sound stays silent too.
  quiet.push(await batch([{ title: 'Sin sonido propio', body: 'c' }]));
  assert.ok(silent(quiet[1].shown[0]));

  await setInhibited(false);
  r = await batch([{ title: 'Otra vez', body: 'd' }], { heard: 0.2, after: quiet });
  assert.deepEqual(r.shown[0].hints['sound-name'], { type: 's', value: 'message-new-instant' });

  // GNOME's server: it plays the sounds it is asked for and has no
  // inhibition; its banners setting speaks instead.
  await notes.stop();
  notes = await s.startNotificationRecorder({ capabilities: ['actions', 'body', 'body-markup', 'icon-static',
    'persistence', 'sound'] });
  setBanners(false);
  await waitFor(async () => (await s.x('gsettings', ['get', 'org.gnome.desktop.notifications', 'show-banners']))
    .trim() === 'false', { what: 'the setting written' });
  const noBanners = [await batch([{ title: 'Sin banners', body: 'e', sound: 'veltrana_moneda.wav' }])];
  noBanners.push(await batch([{ title: 'Sin banners 2', body: 'f' }]));
  assert.ok(silent(noBanners[1].shown[0]), 'no default sound asked of the server');

  setBanners(true);
  await waitFor(async () => (await s.x('gsettings', ['get', 'org.gnome.desktop.notifications', 'show-banners']))
    .trim() === 'true', { what: 'the setting written' });
  await batch([{ title: 'Con banners', body: 'g', sound: 'veltrana_moneda.wav' }], { heard: 0.1, after: noBanners });
  assert.doesNotMatch(program.stderr, /\[sonidos\]|\[avisos\]/);
});
