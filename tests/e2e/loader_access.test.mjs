// The start-up page as a screen reader and a keyboard user meet it, judged by
// the engine's accessibility tree: the whole program under Xvfb, openbox and a
// private session bus with its own accessibility bus (the bus launcher and the
// registry), a recorder of the accessibility events, and a stand-in of the
// service that never answers, so that every attempt fails after its 8 s.
// With the HighContrast theme, the window's picture gives the contrast of
// every text and of the focus ring.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { execFile } from 'node:child_process';
import { mkdirSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { Session, waitFor, ROOT } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';

const execFileP = promisify(execFile);

const NET_TITLE = 'Sin conexión';
const NET_MSG = 'No pudimos abrir Veltrana. Revisá que la computadora tenga internet y volvé a intentar.';
const SEARCHING = 'Buscando conexión…';

let s, standin, atspi;
before(async () => {
  s = await Session.start({ wm: true, screen: '1280x900' });
  await s.startAccessibilityBus();
  atspi = await s.startAccessibilityRecorder();
  standin = await startStandIn({ port: DEFAULT_PORT });
});
after(async () => {
  // Every event seen, for a look after a failure.
  if (atspi) {
    mkdirSync(join(ROOT, 'tests/artifacts'), { recursive: true });
    writeFileSync(join(ROOT, 'tests/artifacts/loader-access-events.jsonl'), atspi.events.map((e) => JSON.stringify(e) + '\n').join(''));
  }
  await atspi?.stop();
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
  standin.control.reset();
});

// --- what the accessibility bus says ----------------------------------------

const isButton = (d) => d?.role === 'push button' || d?.role === 'button';
// An element inserted into a live region: what a screen reader announces.
const announcement = (e) => e.event === 'object:children-changed:add' && e.source?.live && typeof e.data?.text === 'string';
const announcementOf = (pred) => (e) => announcement(e) && pred(e.data.text);
const failureSaid = (text) => text.startsWith(`${NET_TITLE}. ${NET_MSG}`);
const focusOn = (name) => (e) => e.event === 'object:state-changed:focused' && e.detail1 === 1 && isButton(e.source) && e.source.name === name;
const line = (e) => `${e.event} [${e.source.role}${e.source.live ? `, live ${e.source.live}` : ''}] ` +
  (typeof e.data === 'object' ? `${e.data.role}: "${e.data.text}"` : `"${e.source.name}"`);

// Waits for the next event after `from` (an index into the events) that
// `pred` accepts; resolves with [event, its index].
async function next(pred, what, from, timeout = 60000) {
  return waitFor(() => {
    const i = atspi.events.findIndex((e, k) => k >= from && pred(e));
    return i >= 0 && [atspi.events[i], i];
  }, { what, timeout });
}

// The buttons of the program's tree that have the keyboard focus.
async function focusedButtons() {
  return (await atspi.ask({ cmd: 'focused', app: 'veltrana' })).filter(isButton).map((b) => b.name);
}

async function keys(...names) {
  await s.x('xdotool', ['key', '--clearmodifiers', ...names]);
}

// The retry button, and only it, has the focus (its label says whether the
// attempt still runs; a machine under load may see either).
async function retryFocused(when) {
  const names = await focusedButtons();
  assert.ok(names.length === 1 && RETRY.includes(names[0]), `«Reintentar» focused ${when}: ${JSON.stringify(names)}`);
}

// Tab, up to four times, until the retry button («Reintentar», or
// "Conectando…" while busy) takes the focus again; resolves with the presses.
const RETRY = ['Reintentar', 'Conectando…'];
async function tabReaches(how) {
  for (let i = 0; i < 4; i++) {
    const from = atspi.events.length;
    await keys('Tab');
    const moved = await waitFor(async () => {
      if ((await focusedButtons()).some((n) => RETRY.includes(n))) return 'button';
      return atspi.events.slice(from).some((e) => e.event.includes('focus')) && 'elsewhere';
    }, { what: `a focus move after Tab (${how})` }).catch(() => 'elsewhere');
    if (moved === 'button') return i + 1;
  }
  assert.fail(`Tab never reached «Reintentar» (${how})`);
}

test('offline: announced once per change of state; «Reintentar» keeps the focus across an automatic retry and Enter', async (t) => {
  standin.control.set({ origin: 'hang', edge: 'hang' });
  const from = atspi.events.length;
  s.launch();
  const [first, i1] = await next(announcementOf(failureSaid), 'the failure announced', from, 90000);
  t.diagnostic(line(first));
  assert.match(first.data.text, /Apenas vuelva|Reintentamos solos en 2 s\./);

  // The focus goes to the button with the keyboard.
  await waitFor(() => s.mainWindow(), { what: 'the main window' });
  await tabReaches('first');
  const [focus] = await next((e) => RETRY.some((n) => focusOn(n)(e)), 'the button focused', i1);
  t.diagnostic(`${line(focus)}, described as "${focus.source.description}"`);
  // A screen reader that speaks focus moves hears why on the button too.
  assert.equal(focus.source.description, `${NET_TITLE} ${NET_MSG}`);

  // The automatic retry: said once, and the button, busy, keeps the focus.
  const [connecting, i2] = await next(announcementOf((x) => x === SEARCHING), 'the retry announced', i1);
  t.diagnostic(line(connecting));
  await retryFocused('busy, after the automatic retry began');
  const [again, i3] = await next(announcementOf(failureSaid), 'the failure announced again', i2 + 1);
  t.diagnostic(line(again));
  assert.match(again.data.text, /Reintentamos solos en 5 s\.$/);
  await retryFocused('after the automatic retry');
  t.diagnostic(`Tab reached «Reintentar» after the automatic retry in ${await tabReaches('after the automatic retry')} presses`);

  // Enter on the focused button, early in the next wait (10 s): an attempt
  // at once, and the focus stays.
  const [, i4] = await next(announcementOf((x) => failureSaid(x) && x.endsWith('en 10 s.')), 'the third failure', i3 + 1);
  await keys('Return');
  const [fromEnter, i5] = await next(announcementOf((x) => x === SEARCHING), 'the attempt from Enter announced', i4 + 1);
  t.diagnostic(`after Enter: ${line(fromEnter)}`);
  await retryFocused('busy, after Enter');
  const [fourth] = await next(announcementOf(failureSaid), 'the failure after Enter', i5 + 1);
  assert.match(fourth.data.text, /Reintentamos solos en 20 s\.$/);
  t.diagnostic(`after Enter: ${line(fourth)}`);
  await retryFocused('after Enter');
  t.diagnostic(`Tab reached «Reintentar» after Enter in ${await tabReaches('after Enter')} presses`);

  // Said once: one announcement per change, never the countdown's seconds.
  const said = atspi.events.slice(i1).filter(announcement).map((e) => e.data.text);
  const failures = said.filter(failureSaid).length;
  const searches = said.filter((x) => x === SEARCHING).length;
  assert.equal(failures + searches, said.length, `only failures and attempts: ${JSON.stringify(said)}`);
  assert.ok(failures >= 4 && searches >= 3 && Math.abs(failures - searches) <= 1, JSON.stringify(said));
});

// --- contrast from the window's picture -------------------------------------

function luminance(c) {
  const [r, g, b] = [c >> 16, (c >> 8) & 255, c & 255].map((v) => {
    const x = v / 255;
    return x <= 0.03928 ? x / 12.92 : ((x + 0.055) / 1.055) ** 2.4;
  });
  return 0.2126 * r + 0.7152 * g + 0.0722 * b;
}
const ratio = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};
const hex = (c) => '#' + c.toString(16).padStart(6, '0');

// The window's picture: { w, h, at(x, y) } with colours as 0xRRGGBB.
async function picture(id, name) {
  const png = join(ROOT, 'tests/artifacts', name);
  await s.x('import', ['-window', id, png]);
  const [w, h] = (await s.x('identify', ['-format', '%w %h', png])).trim().split(' ').map(Number);
  const { stdout } = await execFileP('convert', [png, '-depth', '8', 'rgb:-'], { encoding: 'buffer', maxBuffer: 64 << 20 });
  const at = (x, y) => {
    const i = (y * w + x) * 3;
    return (stdout[i] << 16) | (stdout[i + 1] << 8) | stdout[i + 2];
  };
  return { w, h, at };
}

// The lines of text down the middle of the card (300 px, inside the button
// and the focus ring), top to bottom: each row's most common colour is what
// lies behind; rows with other colours on the same background make one line,
// whose text colour is the one of those (four pixels at least, so no stray
// edge of the antialiasing) that stands out the most from the background.
function textLines(img) {
  const x0 = Math.round(img.w / 2) - 150;
  const lines = [];
  let cur = null;
  for (let y = 0; y < img.h; y++) {
    const counts = new Map();
    for (let x = x0; x < x0 + 300; x++) counts.set(img.at(x, y), (counts.get(img.at(x, y)) ?? 0) + 1);
    const [bg] = [...counts].reduce((a, b) => (b[1] > a[1] ? b : a));
    if (counts.size === 1) {
      cur = null;
      continue;
    }
    if (!cur || cur.bg !== bg) lines.push((cur = { top: y, rows: 0, bg, ink: new Map() }));
    cur.rows++;
    for (const [c, n] of counts) if (c !== bg) cur.ink.set(c, (cur.ink.get(c) ?? 0) + n);
  }
  return lines.map(({ top, rows, bg, ink }) => {
    const [fg] = [...ink].filter(([, n]) => n >= 4).reduce((a, b) => (ratio(b[0], bg) > ratio(a[0], bg) ? b : a), [bg, 0]);
    return { top, rows, bg: hex(bg), fg: hex(fg), ratio: Math.round(ratio(fg, bg) * 100) / 100 };
  });
}

// The focus ring: the pixels that the focus changed, their colour with the
// focus and without it.
function ring(without, withFocus) {
  const tally = (m, c) => m.set(c, (m.get(c) ?? 0) + 1);
  const on = new Map();
  const off = new Map();
  for (let y = 0; y < withFocus.h; y++) {
    for (let x = 0; x < withFocus.w; x++) {
      if (withFocus.at(x, y) !== without.at(x, y)) {
        tally(on, withFocus.at(x, y));
        tally(off, without.at(x, y));
      }
    }
  }
  const top = (m) => [...m].reduce((a, b) => (b[1] > a[1] ? b : a), [0, 0]);
  const [colour, n] = top(on);
  const [bg] = top(off);
  return { colour: hex(colour), bg: hex(bg), pixels: n, ratio: Math.round(ratio(colour, bg) * 100) / 100 };
}

// The HighContrast theme, light, and dark as the desktop's settings portal
// asks for it (colour scheme 1); the card's background tells them apart.
for (const [scheme, portalScheme, card] of [['light', 0, '#ffffff'], ['dark', 1, '#000000']]) {
  test(`more contrast (GTK theme HighContrast, ${scheme}): every text and the focus ring at 7:1 or more in the window`, async (t) => {
    standin.control.set({ origin: 'hang', edge: 'hang' });
    const portal = await s.startSettingsPortal({ scheme: portalScheme });
    t.after(() => portal.stop());
    const from = atspi.events.length;
    s.launch([], { env: { GTK_THEME: 'HighContrast' } });
    await next(announcementOf(failureSaid), 'the failure announced', from, 90000);
    const id = await waitFor(() => s.mainWindow(), { what: 'the main window' });
    const saidSince = (k, pred) => atspi.events.slice(k).some(announcementOf(pred));

    // The pointer rests on the page's background, away from the button's hover.
    await s.x('xdotool', ['mousemove', '--window', id, '20', '20']);

    // Waiting, without the focus and then with it (the focus stays on the
    // button from then on), each pictured in a wait before its attempt begins.
    let waiting, focused, busy;
    for (let k = from; !waiting; ) {
      const [, i] = await next(announcementOf(failureSaid), 'a wait', k, 90000);
      const shot = await picture(id, `loader-${scheme}-contrast-waiting.png`);
      if (!saidSince(i + 1, (x) => x === SEARCHING)) waiting = shot;
      k = i + 1;
    }
    await tabReaches('for the ring');
    for (let k = atspi.events.length; !focused; ) {
      const [, i] = await next(announcementOf(failureSaid), 'a wait with the focus', k, 90000);
      const shot = await picture(id, `loader-${scheme}-contrast-focused.png`);
      if (!saidSince(i + 1, (x) => x === SEARCHING)) focused = shot;
      k = i + 1;
    }
    // Busy: the next attempt, pictured before it fails.
    for (let k = atspi.events.length; !busy; ) {
      const [, i] = await next(announcementOf((x) => x === SEARCHING), 'an attempt', k, 90000);
      const shot = await picture(id, `loader-${scheme}-contrast-busy.png`);
      if (!saidSince(i + 1, failureSaid)) busy = shot;
      k = i + 1;
    }

    const figures = {};
    for (const [state, img] of [['waiting', waiting], ['focused', focused], ['busy', busy]]) {
      const lines = textLines(img);
      // The first band is the product mark, a picture: not text.
      assert.equal(lines[0].rows, 64, `${state}: the mark first ${JSON.stringify(lines[0])}`);
      const text = lines.slice(1);
      assert.ok(text.length >= 5, `${state}: title, message, button and hint: ${JSON.stringify(lines)}`);
      assert.equal(text[0].bg, card, `${state}: the ${scheme} card`);
      for (const l of text) assert.ok(l.ratio >= 7, `${scheme} ${state}: ${JSON.stringify(l)}`);
      figures[state] = text.map((l) => `${l.fg} on ${l.bg} ${l.ratio}:1`);
    }
    const r = ring(waiting, focused);
    assert.ok(r.pixels > 1000, `the ring drawn: ${JSON.stringify(r)}`);
    assert.ok(r.ratio >= 7, `${scheme} ring: ${JSON.stringify(r)}`);
    t.diagnostic(`HighContrast ${scheme}: ${JSON.stringify({ ...figures, ring: `${r.colour} on ${r.bg} ${r.ratio}:1` })}`);
  });
}
