// Checks of the installed program inside real desktops (tests/desktops/
// desktop.mjs), one line each: desktop, route, result. The desktop is the
// judge: window state from GNOME Shell or KWin, notifications from the
// shell's list, sound from the null sink.
//
//   node tests/desktops/checks.mjs [gnome] [plasma]
//
// Needs root, a private network namespace (the stand-in's port), and the
// program installed from VELTRANA_BUILD_DIR (default build/debug).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD_DIR } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';
import { Desktop, install, waitFor } from './desktop.mjs';

const ORIGIN = `https://localhost:${DEFAULT_PORT}`;
const DEVICE = '6a0e7d3c-2f4b-4e8a-9c1d-5b7f3e2a8d60';
const SECRET = 'prueba_E2E-secreto-0123456789';
const PENDING = '/api/push/desktop/pending';

let failures = 0;
function line(desktop, route, ok, detail = '') {
  if (!ok) failures++;
  console.log(`${desktop.padEnd(6)} ${route.padEnd(58)} ${ok ? 'ok' : 'FALLA'}${detail ? `  (${detail})` : ''}`);
}

async function check(desktop, route, fn) {
  try {
    const r = await fn();
    line(desktop, route, r === true || r?.ok === true, typeof r === 'object' ? r.detail : '');
  } catch (e) {
    line(desktop, route, false, e.message.split('\n')[0].slice(0, 200));
  }
}

const describe = (w) => (w ? `min=${w.minimized} focus=${w.focused} ${w.width}x${w.height}@${w.x},${w.y}` : 'no window');

// Alerts for the next poll; resolves once the program has fetched them and
// then polled once more (6 s later: any sound of the batch has ended by then).
async function deliver(standin, items) {
  standin.control.set({
    pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET, queue: items, script: [], gone: false } } },
  });
  const before = standin.control.log({ path: PENDING }).length;
  await waitFor(() => standin.control.log({ path: PENDING }).length >= before + 2, { timeout: 60000, what: 'two polls' });
}

async function soundOf(d, standin, items) {
  const mark = d.soundMark();
  await deliver(standin, items);
  return d.heardSince(mark);
}

// The window comes back unminimised and focused after `route`.
async function comesBack(d, route) {
  await d.minimize();
  await waitFor(async () => (await d.window())?.minimized === true, { what: 'minimised' });
  await route();
  let w;
  try {
    await waitFor(async () => {
      w = await d.window();
      return w && !w.minimized && w.focused;
    }, { timeout: 15000, what: 'the window back' });
  } catch {}
  return { ok: !!(w && !w.minimized && w.focused), detail: describe(w) };
}

// Do not disturb: the batch's sound, catalogue and fallback, silent while the
// desktop says so, heard again after.
async function quietChecks(name, d, standin) {
  await d.setQuiet(true);
  await check(name, 'no molestar: sonido del catálogo callado', async () => {
    const s = await soundOf(d, standin, [{ title: 'Silencio 1', body: 'a', sound: 'veltrana_campana.wav' }]);
    return { ok: s === 0, detail: `${s.toFixed(2)} s oídos` };
  });
  await check(name, 'no molestar: sonido del escritorio callado', async () => {
    const s = await soundOf(d, standin, [{ title: 'Silencio 2', body: 'b' }]);
    return { ok: s === 0, detail: `${s.toFixed(2)} s oídos` };
  });
  if (d.kept) {
    await check(name, 'no molestar: avisos guardados en la lista', async () => {
      const kept = await d.kept();
      return { ok: kept.includes('Silencio 1') && kept.includes('Silencio 2'), detail: kept.join(', ') };
    });
  }
  await d.setQuiet(false);
  await check(name, 'sin no molestar: sonido del catálogo se oye', async () => {
    const s = await soundOf(d, standin, [{ title: 'Sonido', body: 'c', sound: 'veltrana_campana.wav' }]);
    return { ok: s > 0.2, detail: `${s.toFixed(2)} s oídos` };
  });
}

async function gnome(prefix, standin) {
  const d = await Desktop.start('gnome', { prefix });
  try {
    d.storeDevice({ origin: ORIGIN, device: DEVICE, secret: SECRET });
    await check('gnome', 'lanzador: la ventana abre con el foco', async () => {
      await d.launch();
      const w = await waitFor(() => d.window(), { timeout: 90000, what: 'the window' });
      await waitFor(async () => (await d.window())?.focused, { timeout: 15000, what: 'focus' }).catch(() => {});
      const now = await d.window();
      return { ok: !!now?.focused && !now.minimized, detail: describe(now || w) };
    });
    await check('gnome', 'lanzador: vuelve de minimizada con el foco', () => comesBack(d, () => d.launch()));
    await check('gnome', 'clic en el aviso: vuelve de minimizada con el foco', () =>
      comesBack(d, async () => {
        standin.control.set({ pending: { autoRegister: false, devices: { [DEVICE]: { secret: SECRET,
          queue: [{ title: 'Pedido nuevo', body: 'Mesa 2' }], script: [], gone: false } } } });
        const at = await waitFor(() => d.clickBanner(), { timeout: 60000, interval: 100, what: 'the banner' });
        if (!at) throw new Error('no banner');
      }));
    await quietChecks('gnome', d, standin);
    await d.quitProgram();
    await check('gnome', '--autostart sin bandeja: minimizada y sin foco', async () => {
      d.spawn('veltrana-autostart', 'veltrana', ['--autostart']);
      const w = await waitFor(() => d.window(), { timeout: 90000, what: 'the window' });
      await new Promise((r) => setTimeout(r, 3000));  // a late map or focus would show here
      const now = (await d.window()) || w;
      return { ok: now.minimized && !now.focused, detail: describe(now) };
    });
  } finally {
    await d.close();
  }
}

async function plasma(prefix, standin) {
  const d = await Desktop.start('plasma', { prefix });
  try {
    d.storeDevice({ origin: ORIGIN, device: DEVICE, secret: SECRET });
    d.spawn('veltrana', 'veltrana', []);
    await check('plasma', 'inicio: la ventana cabe en el área de trabajo', async () => {
      const w = await waitFor(() => d.window(), { timeout: 90000, what: 'the window' });
      const a = await d.workArea();
      const ok = w.x >= a.x && w.y >= a.y && w.x + w.width <= a.x + a.width && w.y + w.height <= a.y + a.height;
      return { ok, detail: `${describe(w)} en ${a.width}x${a.height}@${a.x},${a.y}` };
    });
    await check('plasma', 'bandeja Activate (sin token): vuelve de minimizada', () =>
      comesBack(d, () => d.trayActivate()));
    await check('plasma', 'segundo inicio (sin token): vuelve de minimizada', () =>
      comesBack(d, () => d.run('veltrana', [])));
    await quietChecks('plasma', d, standin);
  } finally {
    await d.close();
  }
}

const which = process.argv.slice(2).length ? process.argv.slice(2) : ['gnome', 'plasma'];
const dir = mkdtempSync(join(tmpdir(), 'veltrana-desktops-'));
const standin = await startStandIn({ port: DEFAULT_PORT });
try {
  const prefix = await install(BUILD_DIR, join(dir, 'usr'));
  for (const name of which) {
    try {
      await (name === 'gnome' ? gnome : plasma)(prefix, standin);
    } catch (e) {
      line(name, 'el escritorio arranca', false, e.message.split('\n')[0]);
    }
  }
} finally {
  await standin.close();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
