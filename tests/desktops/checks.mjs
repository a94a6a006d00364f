// Checks of the installed program inside real desktops (tests/desktops/
// desktop.mjs), one line each: desktop, route, result. The desktop is the
// judge: window state from GNOME Shell or KWin, notifications from the
// shell's list, sound from the null sink.
//
//   node tests/desktops/checks.mjs [gnome] [plasma] [appindicator] [xfce] [cinnamon] [mate] [lxqt]
//
// Needs root, a private network namespace (the stand-in's port), and the
// program installed from VELTRANA_BUILD_DIR (default build/debug).
import { mkdtempSync, rmSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { BUILD_DIR } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';
import { Desktop, install, waitFor, APP_ID } from './desktop.mjs';
import { createInterface } from 'node:readline';
import { spawn as spawnProc, execFileSync } from 'node:child_process';

// Another program's window that holds the focus and gets real tokens from
// the compositor, one per request.
function tokenHelper(d) {
  const program = join(dir, 'token_helper');
  execFileSync('sh', ['-c', `cc -o "$1" "$2" $(pkg-config --cflags --libs gtk+-3.0)`, 'cc', program,
    join(import.meta.dirname, 'token_helper.c')]);
  const p = spawnProc(program, [], { env: d.env, stdio: ['pipe', 'pipe', 'inherit'] });
  d.procs.push(p);
  const lines = [];
  createInterface({ input: p.stdout }).on('line', (l) => lines.push(l));
  return {
    async token() {
      const n = lines.length;
      p.stdin.write('\n');
      await waitFor(() => lines.length > n, { what: 'a token' });
      return lines[n];
    },
  };
}

async function itemOf(d) {
  const out = await d.run('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher',
    '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get',
    'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems']);
  const item = [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]).filter((i) => i.includes('StatusNotifierItem-')).pop();
  const slash = item.indexOf('/');
  return slash > 0 ? [item.slice(0, slash), item.slice(slash)] : [item, '/StatusNotifierItem'];
}
const itemCall = async (d, method, ...args) => {
  const [service, path] = await itemOf(d);
  return d.run('gdbus', ['call', '--session', '--dest', service, '--object-path', path, '--method', method, ...args]);
};
async function menuClick(d, label) {
  const [service, path] = await itemOf(d);
  const menu = (await d.run('gdbus', ['call', '--session', '--dest', service, '--object-path', path, '--method',
    'org.freedesktop.DBus.Properties.Get', 'org.kde.StatusNotifierItem', 'Menu'])).match(/objectpath '([^']+)'/)[1];
  const layout = await d.run('gdbus', ['call', '--session', '--dest', service, '--object-path', menu, '--method',
    'com.canonical.dbusmenu.GetLayout', '0', '10', '@as []']);
  const id = layout.match(new RegExp(`\\((\\d+), \\{[^}]*'label': <'${label}'>`))[1];
  await d.run('gdbus', ['call', '--session', '--dest', service, '--object-path', menu, '--method',
    'com.canonical.dbusmenu.Event', id, 'clicked', '<0>', '0']);
}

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
        const at = await waitFor(() => d.clickBanner('Pedido nuevo'), { timeout: 60000, interval: 100, what: 'the banner' });
        if (!at) throw new Error('no banner');
      }));
    if (process.env.DIAG) console.log('diag', await d.eval(`JSON.stringify({sources: Main.messageTray.getSources().map(s => [s.title, s.app ? s.app.get_id() : null, s.app ? s.app.get_state() : null]),
      attention: global.get_window_actors().map(a => a.meta_window).map(w => [w.get_title(), w.demands_attention, w.minimized])})`));
    await check('gnome', 'clic en el aviso: sin «is ready»', async () => {
      const text = JSON.parse(JSON.parse(await d.eval(`JSON.stringify(Main.messageTray.getSources()
        .flatMap(s => s.notifications.map(n => n.title + ': ' + n.bannerBodyText)))`)));
      return { ok: !text.some((t) => /is ready/.test(t)), detail: text.join(', ') };
    });
    if (!process.env.SKIP_QUIET) await quietChecks('gnome', d, standin);
    await d.quitProgram();
    await waitFor(async () => !(await d.window()), { what: 'the old window gone' });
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
    const helper = tokenHelper(d);
    await waitFor(async () => (await d.windows()).find((w) => w.title === 'Ayudante' && w.focused), { timeout: 30000, what: 'the helper focused' });
    await check('plasma', 'clic en la bandeja (con token): vuelve de minimizada', () =>
      comesBack(d, async () => {
        const t = await helper.token();
        await itemCall(d, 'org.kde.StatusNotifierItem.ProvideXdgActivationToken', t);
        await itemCall(d, 'org.kde.StatusNotifierItem.Activate', '0', '0');
      }));
    await check('plasma', '«Abrir Veltrana» (con token): vuelve de minimizada', () =>
      comesBack(d, async () => {
        const t = await helper.token();
        await itemCall(d, 'org.kde.StatusNotifierItem.ProvideXdgActivationToken', t);
        await menuClick(d, 'Abrir Veltrana');
      }));
    await check('plasma', 'segundo inicio con XDG_ACTIVATION_TOKEN: vuelve de minimizada', () =>
      comesBack(d, async () => d.run('veltrana', [], { XDG_ACTIVATION_TOKEN: await helper.token() })));
    await check('plasma', 'Activate de D-Bus con activation-token: vuelve de minimizada', () =>
      comesBack(d, async () => d.run('gdbus', ['call', '--session', '--dest', APP_ID,
        '--object-path', '/' + APP_ID.replaceAll('.', '/'), '--method',
        'org.freedesktop.Application.Activate', `{'activation-token': <'${await helper.token()}'>}`])));
    await check('plasma', 'bandeja Activate (sin token): vuelve de minimizada', () =>
      comesBack(d, () => d.trayActivate()));
    await check('plasma', 'segundo inicio (sin token): vuelve de minimizada', () =>
      comesBack(d, () => d.run('veltrana', [])));
    if (!process.env.SKIP_QUIET) await quietChecks('plasma', d, standin);
  } finally {
    await d.close();
  }
}

// The frame of the first window inside the work area (_NET_WORKAREA on X11).
async function fitsCheck(name, d) {
  await check(name, 'inicio: el marco cabe en el área de trabajo', async () => {
    const w = await waitFor(() => d.window(), { timeout: 90000, what: 'the window' });
    // The window manager may still be placing it: judge once it settled.
    let last;
    await waitFor(async () => {
      const now = await d.window();
      const same = last && JSON.stringify(now) === JSON.stringify(last);
      last = now;
      return same;
    }, { timeout: 30000, interval: 500, what: 'the window settled' }).catch(() => {});
    const now = last || w;
    const a = await d.workArea();
    const ok = now.x >= a.x && now.y >= a.y && now.x + now.width <= a.x + a.width && now.y + now.height <= a.y + a.height;
    return { ok, detail: `${describe(now)}${now.frame ? ` marco ${now.frame}` : ''} en ${a.width}x${a.height}@${a.x},${a.y}` };
  });
}

// At login the panel comes after the program: started with --autostart
// while no panel shows a tray, the window waits minimised; once the panel is
// there it is hidden in the tray, and the program's item is registered.
async function lateTrayChecks(name, prefix) {
  const d = await Desktop.start(name, { prefix, panel: false });
  try {
    d.storeDevice({ origin: ORIGIN, device: DEVICE, secret: SECRET });
    d.spawn('veltrana-autostart', 'veltrana', ['--autostart']);
    await check(name, 'bandeja tardía: sin panel, --autostart deja la ventana minimizada', async () => {
      let w;
      await waitFor(async () => (w = await d.window())?.minimized, { timeout: 90000, what: 'the window minimised' }).catch(() => {});
      return { ok: !!w?.minimized, detail: describe(w) };
    });
    await d.startPanel();
    await check(name, 'bandeja tardía: llega el panel, la ventana pasa a la bandeja', async () => {
      let w = null;
      let items = [];
      await waitFor(async () => {
        w = await d.window();
        items = await d.trayItems();
        return !w && items.length > 0;
      }, { timeout: 60000, what: 'the window in the tray' }).catch(() => {});
      const alive = await d.hasName(APP_ID);
      return { ok: !w && items.length > 0 && alive, detail: `${describe(w)}, ítems ${items.length}, programa ${alive ? 'vivo' : 'terminado'}` };
    });
  } finally {
    await d.close();
  }
}

// XFCE, Cinnamon, MATE, LXQt (X11) and GNOME with the AppIndicator
// extension: the window fits, do not disturb, and the tray that comes late.
async function more(name, prefix, standin) {
  const d = await Desktop.start(name, { prefix });
  try {
    d.storeDevice({ origin: ORIGIN, device: DEVICE, secret: SECRET });
    d.spawn('veltrana', 'veltrana', []);
    if (d.workArea) await fitsCheck(name, d);
    else await waitFor(() => d.window(), { timeout: 90000, what: 'the window' });
    if (!process.env.SKIP_QUIET) await quietChecks(name, d, standin);
  } finally {
    await d.close();
  }
  await lateTrayChecks(name, prefix);
}

const which = process.argv.slice(2).length ? process.argv.slice(2)
  : ['gnome', 'plasma', 'appindicator', 'xfce', 'cinnamon', 'mate', 'lxqt'];
const dir = mkdtempSync(join(tmpdir(), 'veltrana-desktops-'));
const standin = await startStandIn({ port: DEFAULT_PORT });
try {
  const prefix = await install(BUILD_DIR, join(dir, 'usr'));
  for (const name of which) {
    try {
      if (name === 'gnome') await gnome(prefix, standin);
      else if (name === 'plasma') await plasma(prefix, standin);
      else await more(name, prefix, standin);
    } catch (e) {
      line(name, 'el escritorio arranca', false, e.message.split('\n')[0]);
    }
  }
} finally {
  await standin.close();
  rmSync(dir, { recursive: true, force: true });
}
process.exit(failures ? 1 : 0);
