// Time to the service's live page over a network with a round-trip time, as a
// user sees it: from the spawn until the live page has run its load event.
// A relay on the service's port (both loopback addresses) delays every chunk
// by half the round trip each way; the stand-in answers behind it on another
// port. The live page reports its load event with a GET that carries its own
// navigation timing. Candidates, interleaved, in one session (Xvfb, openbox,
// a private bus, a tray host):
//  - a bare GTK 3 + WebKitGTK window that loads the service's "/" directly;
//  - the program (build/demo), through its start-up page;
//  - Chromium's app mode (`--app=`) on the service;
//  - the program shown again after its hidden page slept (close to the tray,
//    wait for the sleep, activate the tray item): from the show request to
//    the load event, against the same run's cold start.
// For each run the relay counts TCP connections, TLS handshakes (and resumed
// sessions) and the connections opened before the request of "/".
//   node bench/network.mjs [runs=5] [--rtt=0,80,150] [--no-chromium] [--no-sleep] [--only=program,...] [--trace] [--compositing]
// It runs itself in a private network namespace of its own.
import { execFileSync, spawn, spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, rmSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { median, treePids, treePss } from './lib.mjs';
import { startRelay } from './relay.mjs';

if (!process.env.VELTRANA_BENCH_NETNS) {
  const script = 'ip link set lo up && ip route add default dev lo && exec "$0" "$@"';
  const r = spawnSync('unshare', ['--net', 'sh', '-c', script, process.execPath, fileURLToPath(import.meta.url), ...process.argv.slice(2)], {
    stdio: 'inherit',
    env: { ...process.env, VELTRANA_BENCH_NETNS: '1' },
  });
  process.exit(r.status ?? 1);
}

const ROOT = new URL('..', import.meta.url).pathname;
const BUILD = process.env.VELTRANA_BUILD_DIR || join(ROOT, 'build/demo');
process.env.VELTRANA_BUILD_DIR = BUILD; // read by the session harness when it loads
const { Session, waitFor } = await import('../tests/support/session.mjs');
const { startStandIn } = await import('../demo/server.js');
const { PAGE_HTML, HTML_HEADERS } = await import('../demo/desktop-panel.js');

const args = process.argv.slice(2);
const RUNS = Number(args.find((a) => /^\d+$/.test(a)) || 5);
const RTTS = (args.find((a) => a.startsWith('--rtt='))?.slice(6) || '0,80,150').split(',').map(Number);
const CHROMIUM = !args.includes('--no-chromium');
const SLEEP = !args.includes('--no-sleep');
const TRACE = args.includes('--trace'); // each run's connections and requests, on stderr
const PORT = 47443; // the origin the demo build is compiled for
const SERVICE_PORT = 47444;
const ORIGIN = `https://localhost:${PORT}`;
const CERT = join(ROOT, 'build/certs/standin.pem');
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const uptime = () => execFileSync('uptime', { encoding: 'utf8' }).trim();

// ---- the service behind the relay, with a live page that reports its load ----
const standin = await startStandIn({ port: SERVICE_PORT });
const loads = []; // { time (arrival), nav }
standin.addRoutes((app) => {
  const page = PAGE_HTML.replace('</body>', '<script src="/bench/loaded.js"></script>\n</body>');
  app.get('/', (req, res) => app.send(res, 200, page, HTML_HEADERS));
  app.get('/bench/loaded.js', (req, res) =>
    app.send(
      res,
      200,
      `addEventListener("load", () => setTimeout(() => {
  const t = performance.timing, n = performance.getEntriesByType("navigation")[0];
  const nav = { loadEventStart: t.loadEventStart, responseEnd: t.responseEnd, requestStart: t.requestStart,
                connectStart: t.connectStart, navigationStart: t.navigationStart, entry: n && n.toJSON() };
  fetch("/bench/loaded?nav=" + encodeURIComponent(JSON.stringify(nav)), { cache: "no-store" });
}));\n`,
      { 'content-type': 'text/javascript; charset=utf-8', 'cache-control': 'no-store' },
    ),
  );
  app.get('/bench/loaded', (req, res, ctx) => {
    loads.push({ time: Date.now(), nav: JSON.parse(ctx.query.get('nav')) });
    app.send(res, 204, '');
  });
});
const relay = await startRelay({ port: PORT, target: { host: '127.0.0.1', port: SERVICE_PORT } });

// The live page's load event after `since` (ms since the epoch).
const loadedAfter = (since, timeout = 60000) =>
  waitFor(() => loads.find((l) => l.nav.loadEventStart >= since), { timeout, interval: 10, what: 'the live page loaded' });

// Chromium trusts the stand-in's key by its SPKI hash.
const spki = execFileSync('sh', ['-c', `openssl x509 -in "$0" -pubkey -noout | openssl pkey -pubin -outform der |
  openssl dgst -sha256 -binary | base64`, CERT], { encoding: 'utf8' }).trim();

// The whole-program tests turn WebKit's compositing off; a desktop has it on.
const COMPOSITING = args.includes('--compositing') ? { WEBKIT_DISABLE_COMPOSITING_MODE: undefined } : {};
const s = await Session.start({ wm: true, env: { ASAN_OPTIONS: '', ...COMPOSITING } });
// A panel with a tray, as on most desktops: closing the window then hides it.
const panel = spawn('/usr/bin/python3', [join(ROOT, 'tests/support/sni_host.py')], { env: s.env, stdio: ['pipe', 'ignore', 'ignore'] });
await s.x('gdbus', ['wait', '--session', '--timeout', '30', 'org.kde.StatusNotifierWatcher']);

function fresh() {
  for (const d of ['data', 'config', 'cache', 'home']) {
    // The engine of the last run may still be writing its storage.
    rmSync(join(s.dir, d), { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
    mkdirSync(join(s.dir, d), { recursive: true, mode: 0o700 });
  }
  standin.control.clearLog();
}

// Ends a process and everything it started, and waits until they are gone.
async function end(pid) {
  const tree = treePids(pid);
  for (const p of tree) {
    try {
      process.kill(p, 'SIGKILL');
    } catch {}
  }
  for (const until = Date.now() + 15000; Date.now() < until;) {
    if (!tree.some((p) => existsSync(`/proc/${p}`))) break;
    await sleep(20);
  }
}

// What the relay and the page saw of one load, from `t0` on.
function figures(t0, load, until) {
  const conns = relay.connections(t0).filter((c) => c.opened <= until);
  const root = standin.control.log({ path: '/' }).find((e) => e.time >= t0);
  if (TRACE) {
    const reqs = standin.control.log().filter((e) => e.time >= t0).map((e) => `${e.path} ${e.time - t0}`);
    console.error(`  connections at ${conns.map((c) => c.opened - t0).join(', ')}; requests ${reqs.join(', ')}; ` +
      `load ${load.nav.loadEventStart - t0}`);
  }
  return {
    ms: load.nav.loadEventStart - t0,
    tail: load.nav.loadEventStart - load.nav.responseEnd, // last byte of "/" to the load event
    first: conns.length ? conns[0].opened - t0 : NaN, // the first connection opened
    tcp: conns.length,
    tls: conns.filter((c) => c.tls).length,
    resumed: conns.filter((c) => c.resumed).length,
    beforeRoot: root ? conns.filter((c) => c.opened <= root.time).length : NaN,
  };
}

async function timed(start) {
  fresh();
  const t0 = Date.now();
  const pid = start();
  const load = await loadedAfter(t0);
  const r = figures(t0, load, load.time);
  if (TRACE) console.error(`  processes ${treePss(pid).each.map((e) => e.name).join(', ')}`);
  await end(pid);
  return r;
}

const candidates = {
  bare: () => timed(() => spawn(join(BUILD, 'bench/bench_baseline_window'), ['--url', ORIGIN + '/', CERT], { env: s.env, stdio: 'ignore' }).pid),
  program: () => timed(() => s.launch().proc.pid),
  chromium: () =>
    timed(() => {
      const profile = join(s.dir, 'home', 'chromium');
      const flags = ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
        '--disable-component-update', '--disable-sync', '--password-store=basic', `--user-data-dir=${profile}`,
        `--ignore-certificate-errors-spki-list=${spki}`, `--app=${ORIGIN}/`];
      return spawn('/usr/bin/chromium', flags, { env: s.env, stdio: 'ignore' }).pid;
    }),
  // A cold start, then closed to the tray until the page sleeps, then shown.
  sleep: async () => {
    fresh();
    const t0 = Date.now();
    const p = s.launch([], { env: { VELTRANA_HIDDEN_SLEEP_SECONDS: '1' } });
    const cold = await loadedAfter(t0);
    const coldFigures = figures(t0, cold, cold.time);
    const id = await waitFor(() => s.mainWindow(), { what: 'the window mapped' });
    await s.x('wmctrl', ['-i', '-c', id]);
    await waitFor(async () => !(await s.mainWindow()), { what: 'hidden' });
    // Asleep: the page's web process and the network process are gone.
    await waitFor(() => treePss(p.proc.pid).processes < 3, { timeout: 60000, what: 'the page asleep' });
    const t1 = Date.now();
    await s.x('gdbus', ['call', '--session', '--dest', `org.kde.StatusNotifierItem-${p.proc.pid}-1`, '--object-path',
      '/StatusNotifierItem', '--method', 'org.kde.StatusNotifierItem.Activate', '0', '0']);
    const shown = await loadedAfter(t1);
    const r = { ...figures(t1, shown, shown.time), cold: coldFigures.ms };
    await end(p.proc.pid);
    return r;
  },
};

const ONLY = args.find((a) => a.startsWith('--only='))?.slice(7).split(',');
const order = ['bare', 'program', ...(CHROMIUM ? ['chromium'] : []), ...(SLEEP ? ['sleep'] : [])].filter(
  (c) => c === 'bare' || !ONLY || ONLY.includes(c),
);
console.log(`load at the start: ${uptime()}`);
const results = {};
for (const rtt of RTTS) {
  relay.setRtt(rtt);
  const runs = Object.fromEntries(order.map((c) => [c, []]));
  for (let i = 0; i < RUNS; i++) {
    for (const c of order) {
      try {
        runs[c].push(await candidates[c]());
      } catch (e) {
        console.error(`${c} at ${rtt} ms: ${e.message}`);
        runs[c].push(null);
      }
    }
  }
  results[rtt] = runs;
}
panel.kill('SIGTERM');
await relay.close();
await standin.close();
await s.close();

const f = (x) => (Number.isFinite(x) ? x.toFixed(0) : '—');
const r3 = (x) => (Number.isFinite(x) ? x.toFixed(3) : '—');
const med = (list, key) => median(list.filter(Boolean).map((r) => r[key]));
// Each run against the bare window started just before it.
const paired = (list, base, key = 'ms') =>
  median(list.map((r, i) => (r && base[i] ? r[key] / base[i].ms : NaN)).filter(Number.isFinite));
const conns = (list) => list.map((r) => (r ? `${r.tcp}/${r.tls}/${r.beforeRoot}` : '—')).join(' ');
console.log(`time from the spawn to the live page's load event, medians of ${RUNS} interleaved runs; ` +
  'connections per run as TCP/TLS/opened before "/"');
for (const rtt of RTTS) {
  const runs = results[rtt];
  const bare = med(runs.bare, 'ms');
  console.log(`RTT ${rtt} ms:`);
  for (const c of order.filter((c) => c !== 'sleep')) {
    const ms = med(runs[c], 'ms');
    console.log(`  ${c.padEnd(9)} ${f(ms).padStart(5)} ms  ratio ${r3(ms / bare)} (paired ${r3(paired(runs[c], runs.bare))})` +
      `  first connection ${f(med(runs[c], 'first'))} ms  "/" to load ${f(med(runs[c], 'tail'))} ms  connections ${conns(runs[c])}`);
  }
  if (order.includes('sleep')) {
    const sl = runs.sleep;
    const show = med(sl, 'ms');
    const cold = med(sl, 'cold');
    const ratio = median(sl.filter(Boolean).map((r) => r.ms / r.cold));
    console.log(`  shown after sleep ${f(show)} ms, its cold start ${f(cold)} ms, ratio ${r3(ratio)}; connections ${conns(sl)}, ` +
      `TLS sessions resumed ${sl.map((r) => (r ? r.resumed : '—')).join(' ')}`);
  }
}
console.log(`load at the end: ${uptime()}`);
