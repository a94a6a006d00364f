// Memory in the tray and the way back: PSS summed over the program's process
// tree at moments after it went to the tray, and the time from a show request
// to the live page usable, against a bare GTK + WebKitGTK window holding the
// same live page (measured in the same run, under the same Xvfb and bus).
//  - "shown": started normally, the live page loaded, closed to the tray by
//    the window manager; PSS 0, 30, 60, 120 s (and 600 s with --long) later.
//  - "never shown": started at login (--autostart), hidden from the start;
//    the same moments counted from the live page's script loading.
//  - show: the tray item's Activate (as a panel sends it on a click);
//    "usable" is the window mapped with the live page's script run (if the
//    page was put to sleep, its reload through the start-up page included),
//    compared with a cold start to the same point.
//   node bench/tray.mjs [runs=1] [--long]   (after building build/demo and the baseline)
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { join } from 'node:path';
import { startStandIn } from '../demo/server.js';
import { median, treePids, treePss } from './lib.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const BUILD = process.env.VELTRANA_BUILD_DIR || join(ROOT, 'build/demo');
process.env.VELTRANA_BUILD_DIR = BUILD; // read by the session harness when it loads
const { Session, waitFor } = await import('../tests/support/session.mjs');
const args = process.argv.slice(2);
const LONG = args.includes('--long');
const RUNS = Number(args.find((a) => /^\d+$/.test(a)) || 1);
const MOMENTS = LONG ? [0, 30, 60, 120, 600] : [0, 30, 60, 120];
const PORT = 47443;
const SCRIPT = '/assets/desktop-panel.js'; // the live page's own script
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const s = await Session.start({ wm: true, env: { ASAN_OPTIONS: '' } });
// A panel with a tray: without one, closing only minimises the window and
// nothing goes to the tray.
const panel = spawn('/usr/bin/python3', [join(ROOT, 'tests/support/sni_host.py')], { env: s.env, stdio: ['pipe', 'ignore', 'ignore'] });
await s.x('gdbus', ['wait', '--session', '--timeout', '30', 'org.kde.StatusNotifierWatcher']);
const standin = await startStandIn({ port: PORT });
const requests = (path, since) => standin.control.log({ path }).filter((e) => e.time >= since);
const scriptLoaded = (since) => waitFor(() => requests(SCRIPT, since)[0]?.time, { timeout: 60000, what: 'the live page' });
const mapped = () => waitFor(() => s.mainWindow(), { timeout: 60000, interval: 10, what: 'the window mapped' });

function fresh() {
  for (const d of ['data', 'config', 'cache']) {
    // The engine of the last run may still be writing its storage.
    rmSync(join(s.dir, d), { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
  standin.control.reset();
}

// PSS at each moment after `t0` (ms since the epoch).
async function pssTimeline(pid, t0) {
  const out = [];
  for (const m of MOMENTS) {
    const wait = t0 + m * 1000 - Date.now();
    if (wait > 0) await sleep(wait);
    const { kib, processes, each } = treePss(pid);
    out.push({ mib: kib / 1024, processes, each });
  }
  return out;
}

// From a request to show (or a cold start) at `t0` to the window mapped with
// the live page's script run; `reload`: the page has to load first (a cold
// start, or a page that was put to sleep).
async function usableAfter(t0, reload) {
  const id = await mapped();
  const mappedAt = Date.now();
  if (!reload) return { id, ms: mappedAt - t0 };
  const at = await scriptLoaded(t0);
  return { id, ms: Math.max(at, mappedAt) - t0 };
}

const activate = (pid) =>
  s.x('gdbus', ['call', '--session', '--dest', `org.kde.StatusNotifierItem-${pid}-1`, '--object-path', '/StatusNotifierItem',
    '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0']);

async function programShown(env = {}) {
  fresh();
  const t0 = Date.now();
  const p = s.launch([], { env });
  const cold = await usableAfter(t0, true);
  await sleep(5000);
  await s.x('wmctrl', ['-i', '-c', cold.id]);
  await waitFor(async () => !(await s.mainWindow()), { what: 'hidden' });
  const pss = await pssTimeline(p.proc.pid, Date.now());
  const asleep = treePss(p.proc.pid).processes < 3; // no page (and, once it went, no network process)
  const t1 = Date.now();
  await activate(p.proc.pid);
  const show = await usableAfter(t1, asleep);
  await s.stopPrograms();
  return { pss, cold: cold.ms, show: show.ms, reloaded: asleep };
}

async function programHidden() {
  fresh();
  const t0 = Date.now();
  const p = s.launch(['--autostart']);
  const at = await scriptLoaded(t0);
  const pss = await pssTimeline(p.proc.pid, at);
  await s.stopPrograms();
  return { pss };
}

async function bare() {
  fresh();
  const t0 = Date.now();
  const proc = spawn(join(BUILD, 'bench/bench_baseline_window'), [join(ROOT, 'dist'), standin.origin, join(ROOT, 'build/certs/standin.pem')], {
    env: s.env,
    stdio: 'ignore',
  });
  const at = await scriptLoaded(t0);
  const pss = await pssTimeline(proc.pid, at + 5000);
  // Its web and network processes too, so that none outlives the run.
  const tree = treePids(proc.pid);
  const exited = new Promise((r) => proc.once('exit', r));
  for (const p of tree) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {}
  }
  await exited;
  return { pss };
}

const runs = { shown: [], hidden: [], bare: [] };
for (let i = 0; i < RUNS; i++) {
  runs.bare.push(await bare());
  runs.shown.push(await programShown());
  runs.hidden.push(await programHidden());
}
panel.kill('SIGTERM');
await standin.close();
await s.close();

const f = (x) => x.toFixed(1);
const at = (list, i) => median(list.map((r) => r.pss[i].mib));
const procs = (list, i) => list.map((r) => r.pss[i].processes).join('/');
const bareRef = median(runs.bare.flatMap((r) => r.pss.map((p) => p.mib)));
console.log(`PSS over the process tree after going to the tray (medians of ${RUNS}; bare window holding the live page: ${f(bareRef)} MiB)`);
console.log('  after   shown, then closed                never shown (autostart)');
const cell = (list, i) => {
  const v = at(list, i);
  return `${f(v).padStart(6)} MiB ratio ${(v / bareRef).toFixed(3)} (${procs(list, i)} proc.)`;
};
MOMENTS.forEach((m, i) => {
  console.log(`  ${String(m).padStart(4)} s  ${cell(runs.shown, i)}    ${cell(runs.hidden, i)}`);
});
// Where it goes at the last moment (the first run): one share per process.
const shares = (r) => r.pss.at(-1).each.map((e) => `${e.name} ${f(e.kib / 1024)}`).join(', ');
console.log(`  by process at ${MOMENTS.at(-1)} s (MiB): shown: ${shares(runs.shown[0])}; never shown: ${shares(runs.hidden[0])}; ` +
  `bare window: ${shares(runs.bare[0])}`);
const cold = median(runs.shown.map((r) => r.cold));
const show = median(runs.shown.map((r) => r.show));
const reloaded = runs.shown.filter((r) => r.reloaded).length;
console.log(`show after ${MOMENTS.at(-1)} s in the tray -> live page usable: ${f(show)} ms, cold start ${f(cold)} ms, ratio ${(show / cold).toFixed(3)} ` +
  `(the page had slept in ${reloaded} of ${RUNS})`);
