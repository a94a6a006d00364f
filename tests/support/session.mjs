// Whole-program test harness: a private X display (Xvfb, optionally with a
// window manager), a private D-Bus session bus, HOME and the XDG directories
// in a temporary folder, and the program itself.
import { spawn, execFile } from 'node:child_process';
import { mkdtempSync, mkdirSync, rmSync, existsSync, readFileSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join, dirname, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import { promisify } from 'node:util';

const execFileP = promisify(execFile);
export const ROOT = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
export const BUILD_DIR = process.env.VELTRANA_BUILD_DIR || join(ROOT, 'build/debug');
export const PROGRAM = join(BUILD_DIR, 'bin/veltrana');
export const APP_ID = 'ar.com.veltrana.desktop';
const CLOCK_PATH = `/${APP_ID.replaceAll('.', '/')}/tests/Clock`;

// Polls `fn` until it returns a truthy value; generous limits, no fixed sleeps.
export async function waitFor(fn, { timeout = 30000, interval = 100, what = 'condition' } = {}) {
  const end = Date.now() + timeout;
  let last;
  for (;;) {
    try {
      last = await fn();
      if (last) return last;
    } catch (e) {
      last = e;
    }
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}` + (last instanceof Error ? `: ${last.message}` : ''));
    await new Promise((r) => setTimeout(r, interval));
  }
}

function readLineFrom(stream) {
  return new Promise((resolveLine, reject) => {
    let buf = '';
    const onData = (d) => {
      buf += d.toString();
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        stream.off('data', onData);
        resolveLine(buf.slice(0, nl).trim());
      }
    };
    stream.on('data', onData);
    stream.once('error', reject);
  });
}

export class Session {
  static async start({ wm = false, env = {}, screen = '1600x1200' } = {}) {
    const s = new Session();
    s.dir = mkdtempSync(join(tmpdir(), 'veltrana-e2e-'));
    s.home = join(s.dir, 'home');
    for (const d of ['home', 'data', 'config', 'cache', 'runtime', 'empty']) mkdirSync(join(s.dir, d), { recursive: true, mode: 0o700 });
    s.procs = [];
    // Display: Xvfb picks a free number and tells us through -displayfd.
    const xvfb = spawn('Xvfb', ['-displayfd', '3', '-nolisten', 'tcp', '-noreset', '-screen', '0', `${screen}x24`], {
      stdio: ['ignore', 'ignore', 'ignore', 'pipe'],
    });
    s.procs.push(xvfb);
    s.display = ':' + (await readLineFrom(xvfb.stdio[3]));
    // Session bus.
    const bus = spawn('dbus-daemon', ['--config-file', join(ROOT, 'tests/support/test-bus.conf'), '--nofork', '--print-address=1'], {
      stdio: ['ignore', 'pipe', 'ignore'],
    });
    s.procs.push(bus);
    s.busAddress = await readLineFrom(bus.stdout);
    s.env = {
      PATH: process.env.PATH,
      LANG: 'C.UTF-8',
      HOME: s.home,
      DISPLAY: s.display,
      DBUS_SESSION_BUS_ADDRESS: s.busAddress,
      XDG_DATA_HOME: join(s.dir, 'data'),
      XDG_CONFIG_HOME: join(s.dir, 'config'),
      XDG_CACHE_HOME: join(s.dir, 'cache'),
      XDG_RUNTIME_DIR: join(s.dir, 'runtime'),
      XDG_DATA_DIRS: join(s.dir, 'empty'),
      XDG_CONFIG_DIRS: join(s.dir, 'empty'),
      // The XDG data dirs are empty (no system URL handlers), so GLib is
      // pointed at the system's settings schemas directly.
      GSETTINGS_SCHEMA_DIR: '/usr/share/glib-2.0/schemas',
      GSETTINGS_BACKEND: 'memory',
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      GDK_BACKEND: 'x11',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0',
      UBSAN_OPTIONS: 'print_stacktrace=1',
      ...env,
    };
    if (wm) {
      const ob = spawn('openbox', ['--sm-disable'], {
        env: { ...s.env, XDG_CONFIG_DIRS: '/etc/xdg', XDG_DATA_DIRS: '/usr/local/share:/usr/share' }, stdio: 'ignore',
      });
      s.procs.push(ob);
      await waitFor(async () => (await s.x('wmctrl', ['-m'])).includes('Openbox'), {
        what: 'window manager',
      });
    }
    return s;
  }

  get dataDir() { return join(this.env.XDG_DATA_HOME, APP_ID); }
  get configDir() { return join(this.env.XDG_CONFIG_HOME, APP_ID); }

  async x(cmd, args) {
    const { stdout } = await execFileP(cmd, args, { env: this.env });
    return stdout;
  }

  // Starts the program (by default the build's); returns a handle with its
  // stderr lines and exit.
  launch(args = [], { env = {}, program = PROGRAM } = {}) {
    const proc = spawn(program, args, { env: { ...this.env, ...env }, cwd: this.home, stdio: ['ignore', 'pipe', 'pipe'] });
    const h = { proc, stdout: '', stderr: '', exited: null };
    proc.stdout.on('data', (d) => (h.stdout += d));
    proc.stderr.on('data', (d) => (h.stderr += d));
    h.exit = new Promise((res) => proc.on('exit', (code, signal) => res((h.exited = { code, signal }))));
    // The web engine's processes share the program's output: once it is
    // closed, they have ended too and no longer write to the data folders.
    h.closed = new Promise((res) => proc.on('close', res));
    h.lines = () => h.stderr.split('\n').filter(Boolean);
    h.kill = (sig = 'SIGTERM') => proc.kill(sig);
    this.procs.push(proc);
    (this.programs ||= []).push(h);
    return h;
  }

  // Top-level windows of the program titled "Veltrana" that are mapped.
  async mainWindow() {
    const out = await this.x('xdotool', ['search', '--onlyvisible', '--name', '^Veltrana$']).catch(() => '');
    const ids = out.split('\n').filter(Boolean);
    return ids.length ? ids[ids.length - 1] : null;
  }

  async anyWindow() {
    const out = await this.x('xdotool', ['search', '--name', '^Veltrana$']).catch(() => '');
    return out.split('\n').filter(Boolean);
  }

  // Geometry of a window's client area in root coordinates.
  async geometry(id) {
    const out = await this.x('xwininfo', ['-id', id]);
    const num = (re) => Number(out.match(re)[1]);
    return {
      x: num(/Absolute upper-left X:\s+(-?\d+)/), y: num(/Absolute upper-left Y:\s+(-?\d+)/),
      width: num(/Width:\s+(\d+)/), height: num(/Height:\s+(\d+)/),
      mapped: /Map State: IsViewable/.test(out),
    };
  }

  async netWmState(id) {
    return this.x('xprop', ['-id', id, '_NET_WM_STATE']).catch(() => '');
  }

  async screenshot(path) {
    mkdirSync(dirname(path), { recursive: true });
    await this.x('import', ['-window', 'root', path]);
    return path;
  }

  // A screenshot of the screen (kept in tests/artifacts/<name>) and how many
  // of its pixels have each of `colours` ("#RRGGBB"): { "#RRGGBB": count }.
  async pixelCounts(name, colours) {
    const shot = await this.screenshot(join(ROOT, 'tests/artifacts', name));
    const { stdout } = await execFileP('convert', [shot, '-format', '%c', 'histogram:info:-'], { maxBuffer: 64 << 20 });
    const counts = {};
    for (const colour of colours) {
      const line = stdout.split('\n').find((l) => l.toUpperCase().includes(colour.toUpperCase() + ' '));
      counts[colour] = line ? Number(line.trim().split(':')[0]) : 0;
    }
    return counts;
  }

  // The running program's clock (a build with tests exports it on the
  // program's own bus name): { pending(), advance(seconds), fire(name) }.
  // pending(): the timers that wait, [{ name, left }] (seconds); advance:
  // moves the clock on, firing what falls due, and gives the names of the
  // timers that fired; fire: waits until a timer `name` is set, then moves
  // the clock on to it.
  clock() {
    const call = (method, ...args) => this.x('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path',
      CLOCK_PATH, '--method', `tests.Veltrana.Clock.${method}`, ...args]);
    const pending = async () => [...(await call('Pending')).matchAll(/\('([^']*)', ([-+\d.e]+)\)/g)]
      .map((m) => ({ name: m[1], left: Number(m[2]) }));
    const advance = async (seconds) => [...(await call('Advance', String(seconds))).matchAll(/'([^']*)'/g)]
      .map((m) => m[1]);
    return {
      pending,
      advance,
      fire: async (name) => {
        const timer = await waitFor(async () => (await pending()).find((t) => t.name === name),
          { what: `the program's timer "${name}"` });
        const fired = await advance(timer.left + 0.001);
        if (!fired.includes(name)) throw new Error(`"${name}" did not fire: ${fired}`);
        return fired;
      },
    };
  }

  read(path) {
    return existsSync(path) ? readFileSync(path, 'utf8') : null;
  }

  // Starts the notification recorder on this session's bus; resolves with
  // { all(), clear(), click(id, action), stop() } over the notifications it
  // recorded (one object each); click plays the user clicking one ("default":
  // its body; with a token, the server sends it first, as KDE Plasma does).
  // The notification server of this session. `capabilities`: what it says it
  // can do (default body and sound); `server`: [name, vendor, version] of
  // GetServerInformation; `neverAnswer`: it records calls but answers none.
  // stop() ends it, so that another one can take the name.
  async startNotificationRecorder({ capabilities, server, neverAnswer = false } = {}) {
    const out = join(this.dir, 'notifications.jsonl');
    const ready = join(this.dir, 'notify-ready');
    rmSync(ready, { force: true });
    const args = [join(ROOT, 'tests/support/notify_recorder.py'), '--out', out, '--ready', ready];
    if (capabilities) args.push('--capabilities', capabilities.join(','));
    if (server) args.push('--server', server.join(','));
    if (neverAnswer) args.push('--never-answer');
    const proc = spawn('/usr/bin/python3', args, { env: this.env, stdio: 'ignore' });
    this.procs.push(proc);
    const exited = new Promise((r) => proc.once('exit', r));
    await waitFor(() => existsSync(ready), { what: 'notification recorder' });
    return {
      all: () => (existsSync(out) ? readFileSync(out, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []),
      // Emptied, not removed: the recorder keeps appending to the same file.
      clear: () => existsSync(out) && writeFileSync(out, ''),
      click: (id, action = 'default', token) => this.x('gdbus', ['call', '--session', '--dest',
        'org.freedesktop.Notifications', '--object-path', '/org/freedesktop/Notifications/Clicks', '--method',
        `tests.NotifyRecorder.Clicks.${token ? 'InvokeWithToken' : 'Invoke'}`, String(id), action, ...(token ? [token] : [])]),
      stop: async () => {
        if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
        await exited;
      },
    };
  }

  // Starts the settings portal of this session (tests/support/settings_portal.py)
  // with the colour scheme `scheme` (0 none, 1 dark, 2 light); resolves with
  // { calls(), set(scheme), stop() }: the calls it got (one object each), a
  // change of the desktop's setting (SettingChanged), and its end.
  async startSettingsPortal({ scheme = 0, version = 2, delay = 0 } = {}) {
    const out = join(this.dir, 'portal.jsonl');
    const ready = join(this.dir, 'portal-ready');
    rmSync(ready, { force: true });
    writeFileSync(out, '');
    const args = [join(ROOT, 'tests/support/settings_portal.py'), '--out', out, '--ready', ready,
      '--scheme', String(scheme), '--version', String(version), '--delay', String(delay)];
    const proc = spawn('/usr/bin/python3', args, { env: this.env, stdio: 'ignore' });
    this.procs.push(proc);
    const exited = new Promise((r) => proc.once('exit', r));
    await waitFor(() => existsSync(ready), { what: 'settings portal' });
    return {
      calls: () => readFileSync(out, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)),
      set: (value) => this.x('gdbus', ['call', '--session', '--dest', 'org.freedesktop.portal.Desktop',
        '--object-path', '/org/freedesktop/portal/desktop', '--method', 'tests.SettingsPortal.Set', String(value)]),
      stop: async () => {
        if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
        await exited;
      },
    };
  }

  // Brings up the accessibility bus of this session, as a desktop session
  // does for a screen reader: the bus launcher (org.a11y.Bus on the session
  // bus, screen reader on) and the registry. Programs started afterwards load
  // their accessibility bridge only without NO_AT_BRIDGE and GTK_A11Y, which
  // this session's environment then no longer has.
  async startAccessibilityBus() {
    delete this.env.NO_AT_BRIDGE;
    delete this.env.GTK_A11Y;
    const launcher = spawn('/usr/libexec/at-spi-bus-launcher', ['--launch-immediately', '--a11y=1', '--screen-reader=1'], {
      env: this.env, stdio: 'ignore',
    });
    this.procs.push(launcher);
    await this.x('gdbus', ['wait', '--session', '--timeout', '30', 'org.a11y.Bus']);
    // The registry finds the accessibility bus through org.a11y.Bus itself.
    const registry = spawn('/usr/libexec/at-spi2-registryd', [], { env: this.env, stdio: 'ignore' });
    this.procs.push(registry);
    const address = (await this.x('gdbus', ['call', '--session', '--dest', 'org.a11y.Bus', '--object-path',
      '/org/a11y/bus', '--method', 'org.a11y.Bus.GetAddress'])).match(/'([^']+)'/)[1];
    await this.x('gdbus', ['wait', '--address', address, '--timeout', '30', 'org.a11y.atspi.Registry']);
    // The launcher's bus outlives a launcher ended with SIGKILL: end it too.
    const pid = Number((await this.x('gdbus', ['call', '--address', address, '--dest', 'org.freedesktop.DBus',
      '--object-path', '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.GetConnectionUnixProcessID',
      'org.freedesktop.DBus'])).match(/uint32 (\d+)/)[1]);
    const bus = { exitCode: null, signalCode: null, kill: (sig) => { try { process.kill(pid, sig); } catch {} } };
    this.procs.push(bus);
  }

  // Starts the accessibility event recorder (tests/support/atspi_events.py)
  // on this session's accessibility bus; resolves once it listens, with
  // { events, find(pred, what), ask(cmd), stop() }: every event seen so far
  // (one object each), a wait for the first event that `pred` accepts, and a
  // question to it ({cmd: "focused"|"find", ...}, see the script).
  async startAccessibilityRecorder() {
    const proc = spawn('/usr/bin/python3', [join(ROOT, 'tests/support/atspi_events.py')], {
      env: this.env, stdio: ['pipe', 'pipe', 'inherit'],
    });
    this.procs.push(proc);
    const exited = new Promise((r) => proc.once('exit', r));
    const r = { events: [], replies: new Map(), seq: 0 };
    let buf = '';
    proc.stdout.on('data', (d) => {
      buf += d;
      for (let nl = buf.indexOf('\n'); nl >= 0; nl = buf.indexOf('\n')) {
        const line = JSON.parse(buf.slice(0, nl));
        buf = buf.slice(nl + 1);
        if ('reply' in line) r.replies.set(line.reply, line);
        else r.events.push(line);
      }
    });
    r.find = (pred, what, timeout = 60000) => waitFor(() => r.events.find(pred), { what, timeout });
    r.ask = async (cmd) => {
      const seq = ++r.seq;
      proc.stdin.write(JSON.stringify({ seq, ...cmd }) + '\n');
      const reply = await waitFor(() => r.replies.get(seq), { what: `the recorder's answer to ${cmd.cmd}` });
      if (!reply.ok) throw new Error(reply.error);
      return reply.result;
    };
    r.stop = async () => {
      proc.stdin.end();
      if (proc.exitCode === null && proc.signalCode === null) proc.kill('SIGTERM');
      await exited;
    };
    await r.find((e) => e.event === 'ready', 'the accessibility recorder', 30000);
    return r;
  }

  // Ends every program this session started that still runs.
  async stopPrograms() {
    for (const h of this.programs || []) {
      if (!h.exited) {
        h.kill('SIGKILL');
        await h.exit;
      }
    }
    await this.programsEnded();
    this.programs = [];
  }

  // Waits (within a bound: a system handler the program started may keep
  // its output) until the web engine's processes of every program have ended.
  async programsEnded() {
    const bound = new Promise((r) => setTimeout(r, 15000).unref());
    await Promise.race([Promise.all((this.programs || []).map((h) => h.closed)), bound]);
  }

  async close() {
    for (const p of this.procs.reverse()) {
      if (p.exitCode === null && p.signalCode === null) {
        p.kill('SIGKILL');
      }
    }
    await this.programsEnded();
    // The web engine's processes may still be writing storage as they end.
    rmSync(this.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}
