// Real desktops, headless, with the installed program inside them: GNOME
// Shell (Wayland, virtual monitor) and KDE Plasma (kwin_wayland --virtual,
// kded5, plasmashell). Each desktop gets a temporary HOME and XDG folders, a
// session bus of its own that can start only the services of that desktop,
// a private system bus, and a PulseAudio null sink whose monitor is recorded,
// so that a check can tell whether a sound played. Run it inside a private
// network namespace (scripts/desktops does).
import { spawn, execFile } from 'node:child_process';
import { copyFileSync, existsSync, mkdirSync, mkdtempSync, openSync, readFileSync, readdirSync, renameSync, rmSync,
  symlinkSync, writeFileSync, closeSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { promisify } from 'node:util';
import { ROOT, waitFor, APP_ID } from '../support/session.mjs';
import { heardSince, soundMark } from '../support/sound.mjs';

const execFileP = promisify(execFile);
export { waitFor, APP_ID };

const SERVICES = '/usr/share/dbus-1/services';
// The D-Bus services each desktop may start on demand.
const SERVICE_FILTER = {
  gnome: (f) => f === 'ca.desrt.dconf.service' || (f.startsWith('org.gnome.Shell.') && !f.includes('Screencast')),
  appindicator: (f) => SERVICE_FILTER.gnome(f),
  plasma: (f) => f === 'ca.desrt.dconf.service' || (f.startsWith('org.kde.') && f !== 'org.kde.plasma.Notifications.service'),
  // The X11 desktops start their notification servers themselves.
  xfce: (f) => f === 'ca.desrt.dconf.service' || f === 'org.xfce.Xfconf.service',
  cinnamon: (f) => f === 'ca.desrt.dconf.service',
  // mate-panel's applets (the notification area, the window list) run as
  // services of their own, started on demand.
  mate: (f) => f === 'ca.desrt.dconf.service' || f.startsWith('org.mate.panel.applet.'),
  lxqt: (f) => f === 'ca.desrt.dconf.service',
};

function busConfig(type, servicedir) {
  return `<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>${type}</type>
  <listen>unix:tmpdir=/tmp</listen>
  <auth>EXTERNAL</auth>
  ${servicedir ? `<servicedir>${servicedir}</servicedir>` : ''}
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
`;
}

function firstLine(stream) {
  return new Promise((resolve, reject) => {
    let buf = '';
    const on = (d) => {
      buf += d;
      const nl = buf.indexOf('\n');
      if (nl >= 0) {
        stream.off('data', on);
        resolve(buf.slice(0, nl).trim());
      }
    };
    stream.on('data', on);
    stream.once('error', reject);
  });
}

// The installed program: `cmake --install BUILD --prefix DIR`.
export async function install(buildDir, prefix) {
  await execFileP('cmake', ['--install', buildDir, '--prefix', prefix]);
  return prefix;
}

export class Desktop {
  // kind: 'gnome' | 'appindicator' | 'plasma' | 'xfce' | 'cinnamon' | 'mate' |
  // 'lxqt'; prefix: the program's install prefix; panel: false brings the
  // desktop up without its panel (and so without a tray), for startPanel()
  // to bring later.
  static async start(kind, { prefix, panel = true }) {
    const d = new KINDS[kind]();
    d.kind = kind;
    d.withPanel = panel;
    d.prefix = prefix;
    d.dir = mkdtempSync(join(tmpdir(), `veltrana-${kind}-`));
    d.procs = [];
    for (const sub of ['home', 'config', 'data', 'cache', 'runtime', 'services', 'logs'])
      mkdirSync(join(d.dir, sub), { recursive: true, mode: 0o700 });
    for (const f of readdirSync(SERVICES).filter(SERVICE_FILTER[kind]))
      symlinkSync(join(SERVICES, f), join(d.dir, 'services', f));
    writeFileSync(join(d.dir, 'session.conf'), busConfig('session', join(d.dir, 'services')));
    writeFileSync(join(d.dir, 'system.conf'), busConfig('system'));
    d.pulseDir = join(d.dir, 'pulse');
    d.env = {
      PATH: `${join(prefix, 'bin')}:${process.env.PATH}`,
      LANG: 'C.UTF-8',
      HOME: join(d.dir, 'home'),
      XDG_CONFIG_HOME: join(d.dir, 'config'),
      XDG_DATA_HOME: join(d.dir, 'data'),
      XDG_CACHE_HOME: join(d.dir, 'cache'),
      XDG_RUNTIME_DIR: join(d.dir, 'runtime'),
      XDG_DATA_DIRS: `${join(prefix, 'share')}:/usr/local/share:/usr/share`,
      XDG_CONFIG_DIRS: '/etc/xdg',
      XDG_SESSION_TYPE: 'wayland',
      PULSE_SERVER: `unix:${join(d.pulseDir, 'pulse/native')}`,
      NO_AT_BRIDGE: '1',
      GTK_A11Y: 'none',
      WEBKIT_DISABLE_COMPOSITING_MODE: '1',
      ...(process.env.DIAG ? { G_MESSAGES_DEBUG: 'veltrana', MUTTER_VERBOSE: '1', MUTTER_DEBUG: 'focus,startup' } : {}),
      ASAN_OPTIONS: 'detect_leaks=0:abort_on_error=0',
    };
    d.desktopEnv();
    // The buses start their services with the desktop's environment (its
    // HOME: dconf writes there).
    d.env.DBUS_SYSTEM_BUS_ADDRESS = await d.bus('system');
    d.env.DBUS_SESSION_BUS_ADDRESS = await d.bus('session');
    await execFileP(join(ROOT, 'tests/sound/pulse.sh'), ['start', d.pulseDir, String(process.pid)]);
    await d.bringUp();
    return d;
  }

  async bus(type) {
    const p = spawn('dbus-daemon', ['--config-file', join(this.dir, `${type}.conf`), '--nofork', '--print-address=1'], {
      env: this.env, stdio: ['ignore', 'pipe', 'ignore'],
    });
    this.procs.push(p);
    return firstLine(p.stdout);
  }

  // A process of the desktop, its output in logs/NAME.log.
  spawn(name, cmd, args, env = {}) {
    const log = openSync(join(this.dir, 'logs', `${name}.log`), 'a');
    const p = spawn(cmd, args, { env: { ...this.env, ...env }, cwd: this.env.HOME, stdio: ['ignore', log, log] });
    closeSync(log);
    this.procs.push(p);
    return p;
  }

  log(name) {
    const f = join(this.dir, 'logs', `${name}.log`);
    return existsSync(f) ? readFileSync(f, 'utf8') : '';
  }

  async run(cmd, args, env = {}) {
    const { stdout } = await execFileP(cmd, args, { env: { ...this.env, ...env }, timeout: 30000 });
    return stdout;
  }

  async hasName(name) {
    const out = await this.run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.DBus', '--object-path',
      '/org/freedesktop/DBus', '--method', 'org.freedesktop.DBus.NameHasOwner', name]).catch(() => '');
    return out.includes('true');
  }

  async waitName(name, timeout = 90000) {
    await waitFor(() => this.hasName(name), { timeout, interval: 250, what: `${name} on the ${this.kind} bus` });
  }

  get dataDir() { return join(this.env.XDG_DATA_HOME, APP_ID); }

  // Links the program to the stand-in before it starts.
  storeDevice({ origin, device, secret }) {
    mkdirSync(this.dataDir, { recursive: true, mode: 0o700 });
    writeFileSync(join(this.dataDir, 'device.json'), JSON.stringify({ base: origin, device, secret }), { mode: 0o600 });
  }

  // --- sound ------------------------------------------------------------------
  get monitor() { return join(this.pulseDir, 'monitor.raw'); }
  soundMark() { return soundMark(this.monitor); }
  heardSince(mark) { return heardSince(this.monitor, mark); }

  // The program's main window: {minimized, focused, x, y, width, height}, or
  // null while it has none mapped.
  async window() {
    const all = await this.windows();
    return all.find((w) => w.appId === APP_ID && w.title === 'Veltrana') || null;
  }

  // Ends the running program through its application action `quit`.
  async quitProgram() {
    const path = '/' + APP_ID.replaceAll('.', '/');
    await this.run('gdbus', ['call', '--session', '--dest', APP_ID, '--object-path', path, '--method',
      'org.gtk.Actions.Activate', 'quit', '[]', '{}']).catch(() => {});
    await waitFor(async () => !(await this.hasName(APP_ID)), { what: 'the program ended' });
  }

  // What a tray host does on a left click: Activate on the program's item.
  async trayActivate() {
    const out = await this.run('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher',
      '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems']);
    const items = [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]).filter((i) => i.includes('StatusNotifierItem-'));
    if (!items.length) throw new Error(`no item of the program: ${out}`);
    const item = items[items.length - 1];
    const slash = item.indexOf('/');
    const [service, path] = slash > 0 ? [item.slice(0, slash), item.slice(slash)] : [item, '/StatusNotifierItem'];
    await this.run('gdbus', ['call', '--session', '--dest', service, '--object-path', path, '--method',
      'org.kde.StatusNotifierItem.Activate', '0', '0']);
  }

  // The items the tray's watcher lists: the program's is registered by its
  // bus name (org.kde.StatusNotifierItem-PID-1), which some watchers list as
  // the unique name and path (GNOME's AppIndicator extension).
  async trayItems() {
    const out = await this.run('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher',
      '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierWatcher', 'RegisteredStatusNotifierItems']).catch(() => '');
    return [...out.matchAll(/'([^']+)'/g)].map((m) => m[1]).filter((i) => i.includes('StatusNotifierItem'));
  }

  // Every process of this desktop, also those its buses and its shell
  // started: they carry the desktop's folder in their environment.
  processes() {
    const mine = [];
    for (const pid of readdirSync('/proc').filter((p) => /^\d+$/.test(p) && Number(p) !== process.pid)) {
      try {
        if (readFileSync(`/proc/${pid}/environ`, 'latin1').includes(this.dir)) mine.push(Number(pid));
      } catch {}
    }
    return mine;
  }

  async close() {
    for (const p of this.procs.reverse()) if (p.exitCode === null && p.signalCode === null) p.kill('SIGKILL');
    for (const pid of this.processes()) {
      try { process.kill(pid, 'SIGKILL'); } catch {}
    }
    await execFileP(join(ROOT, 'tests/sound/pulse.sh'), ['stop', this.pulseDir]).catch(() => {});
    await new Promise((r) => setTimeout(r, 500));
    if (!process.env.VELTRANA_KEEP_DESKTOP) rmSync(this.dir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
  }
}

// --- GNOME Shell ---------------------------------------------------------------
class Gnome extends Desktop {
  desktopEnv() {
    Object.assign(this.env, {
      XDG_CURRENT_DESKTOP: 'GNOME',
      XDG_SESSION_DESKTOP: 'gnome',
      WAYLAND_DISPLAY: 'wl-gnome',
      GDK_BACKEND: 'wayland',
    });
  }

  async bringUp() {
    this.shell = this.spawn('gnome-shell', 'gnome-shell', ['--headless', '--wayland', '--no-x11', '--virtual-monitor',
      '1280x800', '--wayland-display', 'wl-gnome', '--unsafe-mode']);
    await this.waitName('org.gnome.Shell');
    await waitFor(async () => (await this.eval('Main.layoutManager._startingUp === false')) === 'true',
      { timeout: 90000, interval: 250, what: `the shell started (${this.log('gnome-shell').slice(-2000)})` });
    await this.waitName('org.freedesktop.Notifications');
  }

  // Runs JavaScript inside the shell; resolves with its JSON result text.
  async eval(js) {
    const out = await this.run('gdbus', ['call', '--session', '--dest', 'org.gnome.Shell', '--object-path',
      '/org/gnome/Shell', '--method', 'org.gnome.Shell.Eval', js]);
    const m = out.match(/^\((true|false), '(.*)'\)\s*$/s);
    if (!m) throw new Error(`Eval: ${out}`);
    if (m[1] !== 'true') throw new Error(`Eval failed: ${m[2]}`);
    return m[2].replace(/\\'/g, "'").replace(/\\\\/g, '\\');
  }

  async windows() {
    const text = await this.eval(`JSON.stringify(global.get_window_actors().map(a => a.meta_window).map(w => {
      const r = w.get_frame_rect();
      return {appId: w.get_gtk_application_id() || w.get_wm_class(), title: w.get_title(), minimized: w.minimized,
              focused: w.has_focus(), x: r.x, y: r.y, width: r.width, height: r.height};
    }))`);
    return JSON.parse(JSON.parse(text));
  }

  async minimize() {
    await this.eval(`global.get_window_actors().map(a => a.meta_window)
      .filter(w => w.get_gtk_application_id() === '${APP_ID}').forEach(w => w.minimize())`);
  }

  // A real launch through the shell (dash, app grid): stamped with now.
  async launch() {
    await this.eval(`imports.gi.Shell.AppSystem.get_default().lookup_app('${APP_ID}.desktop')
      .launch(global.display.get_current_time_roundtrip(), -1, imports.gi.Shell.AppLaunchGpu.APP_PREF)`);
  }

  // The banner on screen, clicked with a virtual pointer: {x, y} or null.
  async clickBanner(title) {
    const at = JSON.parse(JSON.parse(await this.eval(`(() => {
      const bin = Main.messageTray._bannerBin;
      const banner = Main.messageTray._banner;
      if (!banner || !bin.visible || Main.messageTray._notificationState !== 2) return JSON.stringify(null);
      // The shell's own banners (a privileged session, no screen lock) stay until dismissed, and ours waits behind them.
      if (banner.notification.title !== ${JSON.stringify(title)}) { banner.notification.destroy(); Main.messageTray._updateState(); return JSON.stringify(null); }
      const [x, y] = banner.get_transformed_position();
      const [w, h] = banner.get_transformed_size();
      return JSON.stringify({x: Math.round(x + w / 2), y: Math.round(y + h / 2), title: banner.notification.title});
    })()`)));
    if (!at) return null;
    const dev = `(global.__veltranaPointer || (global.__veltranaPointer = imports.gi.Clutter.get_default_backend().get_default_seat().create_virtual_device(imports.gi.Clutter.InputDeviceType.POINTER_DEVICE)))`;
    const now = 'imports.gi.GLib.get_monotonic_time()';
    await this.eval(`${dev}.notify_absolute_motion(${now}, ${at.x}, ${at.y})`);
    await new Promise((r) => setTimeout(r, 300));
    await this.eval(`${dev}.notify_button(${now}, imports.gi.Clutter.BUTTON_PRIMARY, imports.gi.Clutter.ButtonState.PRESSED)`);
    await new Promise((r) => setTimeout(r, 100));
    await this.eval(`${dev}.notify_button(${now}, imports.gi.Clutter.BUTTON_PRIMARY, imports.gi.Clutter.ButtonState.RELEASED)`);
    return at;
  }

  // Titles of the notifications the shell keeps in its list for the program.
  async kept() {
    return JSON.parse(JSON.parse(await this.eval(`JSON.stringify(Main.messageTray.getSources()
      .flatMap(s => s.notifications.map(n => n.title)))`)));
  }

  async setQuiet(quiet) {
    await this.run('gsettings', ['set', 'org.gnome.desktop.notifications', 'show-banners', quiet ? 'false' : 'true']);
  }
}

// --- KDE Plasma ----------------------------------------------------------------
class Plasma extends Desktop {
  desktopEnv() {
    Object.assign(this.env, {
      XDG_CURRENT_DESKTOP: 'KDE',
      XDG_SESSION_DESKTOP: 'KDE',
      KDE_FULL_SESSION: 'true',
      KDE_SESSION_VERSION: '5',
      QT_QPA_PLATFORM: 'wayland',
      GDK_BACKEND: 'wayland',
    });
  }

  async bringUp() {
    // The installed kwin_wayland carries a file capability that a container
    // may not grant: a copy carries none.
    mkdirSync(join(this.dir, 'bin'));
    const kwin = join(this.dir, 'bin/kwin_wayland');
    copyFileSync('/usr/bin/kwin_wayland', kwin);
    this.spawn('kwin', kwin, ['--virtual', '--width', '1280', '--height', '800', '--socket', 'wl-plasma',
      '--no-lockscreen']);
    this.env.WAYLAND_DISPLAY = 'wl-plasma';
    await this.waitName('org.kde.KWin');
    this.spawn('kded5', 'kded5', []);
    await this.waitName('org.kde.StatusNotifierWatcher');
    this.spawn('kactivitymanagerd', '/usr/lib/x86_64-linux-gnu/libexec/kactivitymanagerd', []);
    await this.waitName('org.kde.ActivityManager');
    this.spawn('plasmashell', 'plasmashell', ['--no-respawn']);
    await this.waitName('org.freedesktop.Notifications');
    await waitFor(async () => (await this.trayHosts()) > 0, { timeout: 90000, interval: 250, what: 'the tray host' });
  }

  async trayHosts() {
    const out = await this.run('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher',
      '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierWatcher', 'IsStatusNotifierHostRegistered']).catch(() => '');
    return out.includes('true') ? 1 : 0;
  }

  // Runs a KWin script; resolves with what it printed as `result(text)`.
  async kwin(js) {
    const tag = `veltrana-${Date.now()}-${Math.random().toString(36).slice(2)}`;
    const file = join(this.dir, `${tag}.js`);
    writeFileSync(file, `function result(text) { print('${tag} ' + text + ' ${tag}-end'); }\n${js}\n`);
    const out = await this.run('gdbus', ['call', '--session', '--dest', 'org.kde.KWin', '--object-path', '/Scripting',
      '--method', 'org.kde.kwin.Scripting.loadScript', file, tag]);
    if (!/\(\d+,\)/.test(out)) throw new Error(`KWin did not load the script: ${out}`);
    await this.run('gdbus', ['call', '--session', '--dest', 'org.kde.KWin', '--object-path', '/Scripting',
      '--method', 'org.kde.kwin.Scripting.start']);
    const text = await waitFor(() => {
      const m = this.log('kwin').match(new RegExp(`${tag} (.*) ${tag}-end`));
      return m && m[1];
    }, { timeout: 10000, interval: 50, what: 'the KWin script' });
    await this.run('gdbus', ['call', '--session', '--dest', 'org.kde.KWin', '--object-path', '/Scripting',
      '--method', 'org.kde.kwin.Scripting.unloadScript', tag]).catch(() => {});
    return text;
  }

  async windows() {
    return JSON.parse(await this.kwin(`result(JSON.stringify(workspace.clientList().map(c => ({
      appId: c.desktopFileName || String(c.resourceClass), title: c.caption, minimized: c.minimized,
      focused: workspace.activeClient === c, x: c.frameGeometry.x, y: c.frameGeometry.y,
      width: c.frameGeometry.width, height: c.frameGeometry.height}))));`));
  }

  // The work area of the screen, as KWin gives it to windows.
  async workArea() {
    return JSON.parse(await this.kwin(`const a = workspace.clientArea(KWin.PlacementArea, 0, workspace.currentDesktop);
      result(JSON.stringify({x: a.x, y: a.y, width: a.width, height: a.height}));`));
  }

  async minimize() {
    await this.kwin(`workspace.clientList().filter(c => c.desktopFileName === '${APP_ID}')
      .forEach(c => { c.minimized = true; }); result('ok');`);
  }

  // Do not disturb as Plasma keeps it: an inhibition held on the server for
  // as long as its holder stays connected.
  async setQuiet(quiet) {
    if (quiet && !this.inhibitor) {
      this.inhibitor = this.spawn('inhibitor', '/usr/bin/python3', ['-c', `
import dbus, time
b = dbus.SessionBus()
s = b.get_object('org.freedesktop.Notifications', '/org/freedesktop/Notifications')
print(s.Inhibit('org.kde.plasmashell', 'No molestar', {}, dbus_interface='org.freedesktop.Notifications'), flush=True)
time.sleep(100000)
`]);
    } else if (!quiet && this.inhibitor) {
      this.inhibitor.kill('SIGKILL');
      this.inhibitor = null;
    }
    await waitFor(async () => (await this.inhibited()) === quiet, { what: 'the inhibition' });
  }

  async inhibited() {
    const out = await this.run('gdbus', ['call', '--session', '--dest', 'org.freedesktop.Notifications',
      '--object-path', '/org/freedesktop/Notifications', '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.freedesktop.Notifications', 'Inhibited']);
    return out.includes('true');
  }
}

// --- GNOME Shell with the AppIndicator extension ---------------------------------
class AppIndicator extends Gnome {
  async bringUp() {
    if (this.withPanel) await this.enableExtension();
    await super.bringUp();
  }

  // The extension hosts the tray (and is its watcher).
  async enableExtension() {
    await this.run('gsettings', ['set', 'org.gnome.shell', 'enabled-extensions', "['ubuntu-appindicators@ubuntu.com']"]);
    await this.run('gsettings', ['set', 'org.gnome.shell', 'disable-user-extensions', 'false']);
  }

  async startPanel() {
    await this.enableExtension();
    await this.waitName('org.kde.StatusNotifierWatcher');
  }
}

// --- The X11 desktops: Xvfb, a window manager, a panel, a notification server ---
let displays = 70;

class X11Desktop extends Desktop {
  desktopEnv() {
    this.display = `:${displays++}`;
    Object.assign(this.env, { DISPLAY: this.display, XDG_SESSION_TYPE: 'x11', GDK_BACKEND: 'x11', ...this.sessionEnv() });
  }

  async bringUp() {
    this.spawn('xvfb', 'Xvfb', [this.display, '-screen', '0', '1280x800x24', '-nolisten', 'tcp', '-noreset',
      ...(this.xvfbArgs || [])]);
    await waitFor(() => this.run('xdpyinfo', []).then(() => true, () => false), { timeout: 30000, what: 'Xvfb' });
    await this.bringUpDesktop();
    if (this.withPanel) await this.startPanel();
  }

  async x(cmd, args) { return this.run(cmd, args).catch(() => ''); }
  async prop(id, name) { return (await this.x('xprop', ['-id', id, name])).trim(); }

  async windows() {
    const list = (await this.x('xprop', ['-root', '_NET_CLIENT_LIST'])).match(/0x[0-9a-f]+/g) || [];
    const active = (await this.x('xprop', ['-root', '_NET_ACTIVE_WINDOW'])).match(/0x[0-9a-f]+/)?.[0];
    const out = [];
    for (const id of list) {
      const cls = (await this.prop(id, 'WM_CLASS')).match(/"([^"]*)", "([^"]*)"/);
      const title = (await this.prop(id, '_NET_WM_NAME')).match(/= "(.*)"$/)?.[1] ?? '';
      const state = (await this.prop(id, 'WM_STATE')).match(/window state: (\w+)/)?.[1];
      const netState = await this.prop(id, '_NET_WM_STATE');
      const info = await this.x('xwininfo', ['-id', id]);
      const num = (label) => Number(info.match(new RegExp(`${label}:\\s+(-?\\d+)`))?.[1]);
      const ext = ((await this.prop(id, '_NET_FRAME_EXTENTS')).match(/\d+/g) || [0, 0, 0, 0]).map(Number);
      const [left, right, top, bottom] = ext;
      const x = num('Absolute upper-left X'), y = num('Absolute upper-left Y');
      const width = num('Width'), height = num('Height');
      out.push({ id, appId: cls?.[1], title, minimized: state === 'Iconic' || netState.includes('_NET_WM_STATE_HIDDEN'),
        focused: active !== undefined && Number(active) === Number(id),
        x: x - left, y: y - top, width: width + left + right, height: height + top + bottom, frame: ext });
    }
    return out;
  }

  async workArea() {
    const [x, y, width, height] = ((await this.x('xprop', ['-root', '_NET_WORKAREA'])).match(/\d+/g) || []).map(Number);
    return { x, y, width, height };
  }

  async minimize() {
    const w = await this.window();
    if (w) await this.x('xdotool', ['windowminimize', w.id]);
  }

  async launch() { return this.spawn('veltrana-launch', 'veltrana', []); }

  async trayHost() {
    const out = await this.x('gdbus', ['call', '--session', '--dest', 'org.kde.StatusNotifierWatcher',
      '--object-path', '/StatusNotifierWatcher', '--method', 'org.freedesktop.DBus.Properties.Get',
      'org.kde.StatusNotifierWatcher', 'IsStatusNotifierHostRegistered']);
    return out.includes('true');
  }

  async waitTrayHost() {
    await waitFor(() => this.trayHost(), { timeout: 90000, interval: 250, what: `the ${this.kind} tray host` });
  }
}

class Xfce extends X11Desktop {
  sessionEnv() { return { XDG_CURRENT_DESKTOP: 'XFCE', XDG_SESSION_DESKTOP: 'xfce' }; }

  async xfconf(channel, property, type, value) {
    await this.run('xfconf-query', ['-c', channel, '-p', property, '-n', '-t', type, '-s', String(value)]);
  }

  async bringUpDesktop() {
    // A panel of our own: the default one stops on a first-start question.
    const panel = '/panels/panel-1';
    await this.run('xfconf-query', ['-c', 'xfce4-panel', '-p', '/panels', '-n', '-a', '-t', 'int', '-s', '1']);
    await this.xfconf('xfce4-panel', `${panel}/position`, 'string', 'p=6;x=0;y=0');
    await this.xfconf('xfce4-panel', `${panel}/size`, 'int', 30);
    await this.xfconf('xfce4-panel', `${panel}/length`, 'uint', 100);
    await this.xfconf('xfce4-panel', `${panel}/position-locked`, 'bool', 'true');
    await this.run('xfconf-query', ['-c', 'xfce4-panel', '-p', `${panel}/plugin-ids`, '-n', '-a', '-t', 'int', '-s', '1',
      '-t', 'int', '-s', '2']);
    await this.xfconf('xfce4-panel', '/plugins/plugin-1', 'string', 'tasklist');
    await this.xfconf('xfce4-panel', '/plugins/plugin-2', 'string', 'systray');
    this.spawn('xfwm4', 'xfwm4', ['--compositor=off']);
    await waitFor(async () => (await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('0x'),
      { timeout: 60000, what: 'xfwm4' });
    this.spawn('xfce4-notifyd', '/usr/lib/x86_64-linux-gnu/xfce4/notifyd/xfce4-notifyd', []);
    await this.waitName('org.freedesktop.Notifications');
  }

  async startPanel() {
    this.spawn('xfce4-panel', 'xfce4-panel', []);
    await this.waitTrayHost();
  }

  async setQuiet(quiet) { await this.xfconf('xfce4-notifyd', '/do-not-disturb', 'bool', quiet); }
}

class Cinnamon extends X11Desktop {
  get xvfbArgs() { return ['+extension', 'GLX']; }
  sessionEnv() { return { XDG_CURRENT_DESKTOP: 'X-Cinnamon', XDG_SESSION_DESKTOP: 'cinnamon', LIBGL_ALWAYS_SOFTWARE: '1' }; }

  // Cinnamon is window manager, panel and notification server in one: its
  // tray comes with it and with the StatusNotifierItem watcher.
  async bringUpDesktop() {
    if (!this.withPanel) {
      this.spawn('openbox', 'openbox', []);  // windows are managed until Cinnamon comes
      await waitFor(async () => (await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('0x'),
        { timeout: 60000, what: 'openbox' });
    }
  }

  async startPanel() {
    this.spawn('cinnamon', 'cinnamon', ['--replace']);
    await this.waitName('org.Cinnamon', 120000);
    this.spawn('sn-watcher', '/usr/libexec/xapps/sn-watcher/xapp-sn-watcher', []);
    await this.waitName('org.freedesktop.Notifications');
    await this.waitTrayHost();
  }

  async setQuiet(quiet) {
    await this.run('gsettings', ['set', 'org.cinnamon.desktop.notifications', 'display-notifications', quiet ? 'false' : 'true']);
  }
}

class Mate extends X11Desktop {
  sessionEnv() { return { XDG_CURRENT_DESKTOP: 'MATE', XDG_SESSION_DESKTOP: 'mate' }; }

  async bringUpDesktop() {
    this.spawn('marco', 'marco', ['--no-composite']);
    await waitFor(async () => (await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('0x'),
      { timeout: 60000, what: 'marco' });
    this.spawn('mate-notification-daemon', '/usr/lib/mate-notification-daemon/mate-notification-daemon', []);
    await this.waitName('org.freedesktop.Notifications');
  }

  // Its notification area applet is the watcher and the host.
  async startPanel() {
    this.spawn('mate-panel', 'mate-panel', []);
    await this.waitTrayHost();
  }

  async setQuiet(quiet) {
    await this.run('gsettings', ['set', 'org.mate.NotificationDaemon', 'do-not-disturb', quiet ? 'true' : 'false']);
  }
}

class Lxqt extends X11Desktop {
  sessionEnv() {
    return { XDG_CURRENT_DESKTOP: 'LXQt', XDG_SESSION_DESKTOP: 'lxqt', XDG_CONFIG_DIRS: '/etc/xdg:/usr/share', QT_QPA_PLATFORM: 'xcb' };
  }

  async bringUpDesktop() {
    this.spawn('openbox', 'openbox', []);
    await waitFor(async () => (await this.x('xprop', ['-root', '_NET_SUPPORTING_WM_CHECK'])).includes('0x'),
      { timeout: 60000, what: 'openbox' });
    this.spawn('lxqt-notificationd', 'lxqt-notificationd', []);
    await this.waitName('org.freedesktop.Notifications');
  }

  async startPanel() {
    this.spawn('lxqt-panel', 'lxqt-panel', []);
    await this.waitTrayHost();
  }

  // What its settings dialog writes; the daemon watches the file.
  async setQuiet(quiet) {
    const dir = join(this.env.XDG_CONFIG_HOME, 'lxqt');
    mkdirSync(dir, { recursive: true });
    writeFileSync(join(dir, 'notifications.conf.new'), `[General]\ndoNotDisturb=${quiet}\n`);
    renameSync(join(dir, 'notifications.conf.new'), join(dir, 'notifications.conf'));
  }
}

const KINDS = { gnome: Gnome, appindicator: AppIndicator, plasma: Plasma, xfce: Xfce, cinnamon: Cinnamon, mate: Mate, lxqt: Lxqt };
