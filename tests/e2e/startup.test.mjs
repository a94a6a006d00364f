// Start-up of the whole program under Xvfb and a private session bus.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { existsSync, readFileSync, rmSync, statSync } from 'node:fs';
import { Session, waitFor, ROOT } from '../support/session.mjs';

let s;
before(async () => { s = await Session.start({ wm: true }); });
after(async () => { await s?.close(); });
afterEach(async () => { await s.stopPrograms(); });

async function mainShown() {
  return waitFor(() => s.mainWindow(), { what: 'the main window' });
}

test('opens the main window at 1280x820 on the start-up page, and a second start shows it', async () => {
  const first = s.launch();
  const id = await mainShown();
  const g = await s.geometry(id);
  assert.equal(g.width, 1280);
  assert.equal(g.height, 820);
  // The start-up page paints: the screenshot is not a blank frame.
  const shot = join(ROOT, 'tests/artifacts/startup.png');
  await waitFor(async () => statSync(await s.screenshot(shot)).size > 20000, { what: 'a painted window' });

  // Hide it behind the program's back, then start again: the second process
  // ends with 0 and the first instance shows its window.
  await s.x('xdotool', ['windowunmap', '--sync', id]);
  await waitFor(async () => !(await s.mainWindow()), { what: 'window hidden' });
  const second = s.launch(['--autostart']);
  assert.deepEqual(await second.exit, { code: 0, signal: null });
  await mainShown();
  assert.equal((await s.anyWindow()).length >= 1, true);

  first.kill('SIGTERM');
  assert.deepEqual(await first.exit, { code: 0, signal: null });
});

test('window state: size, position and maximised state come back; a start at login neither restores nor forgets maximised', async () => {
  const stateFile = join(s.configDir, 'window-state.json');
  let p = s.launch();
  let id = await mainShown();
  await s.x('xdotool', ['windowsize', '--sync', id, '900', '700']);
  await s.x('xdotool', ['windowmove', '--sync', id, '120', '90']);
  await waitFor(async () => (await s.geometry(id)).width === 900, { what: 'resize' });
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
  const saved = JSON.parse(readFileSync(stateFile, 'utf8')).main;
  assert.equal(saved.width, 900);
  assert.equal(saved.height, 700);

  p = s.launch();
  id = await mainShown();
  const g = await s.geometry(id);
  assert.equal(g.width, 900);
  assert.equal(g.height, 700);
  assert.ok(Math.abs(g.x - 120) < 40 && Math.abs(g.y - 90) < 60, `position near 120,90: ${g.x},${g.y}`);
  await s.x('wmctrl', ['-i', '-r', id, '-b', 'add,maximized_vert,maximized_horz']);
  await waitFor(async () => (await s.netWmState(id)).includes('MAXIMIZED'), { what: 'maximised' });
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
  assert.equal(JSON.parse(readFileSync(stateFile, 'utf8')).main.maximized, true);

  // A normal start restores the maximised state.
  p = s.launch();
  id = await mainShown();
  await waitFor(async () => (await s.netWmState(id)).includes('MAXIMIZED'), { what: 'restored maximised' });
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);

  // A start at login keeps the window hidden, and when shown it has the
  // saved size but is not maximised.
  p = s.launch(['--autostart']);
  // Without a tray the window goes to the taskbar minimised: once the
  // window manager has it as iconic, it has handled the window.
  await waitFor(async () => {
    for (const w of await s.anyWindow())
      if (/window state: Iconic/.test(await s.x('xprop', ['-id', w, 'WM_STATE']).catch(() => ''))) return true;
    return p.exited;
  }, { what: 'the window minimised by the window manager' });
  assert.equal(await s.mainWindow(), null, 'no visible window under --autostart');
  const again = s.launch();
  assert.equal((await again.exit).code, 0);
  id = await mainShown();
  assert.ok(!(await s.netWmState(id)).includes('MAXIMIZED'), 'not maximised');
  const g2 = await s.geometry(id);
  assert.equal(g2.width, 900);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
  // ... and the maximised state saved before stays for the next normal start.
  assert.equal(JSON.parse(readFileSync(stateFile, 'utf8')).main.maximized, true);
  p = s.launch();
  id = await mainShown();
  await waitFor(async () => (await s.netWmState(id)).includes('MAXIMIZED'), { what: 'maximised again' });
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
  rmSync(stateFile);  // the next tests start from the configured size
});

// The size and place are read from the window when they are saved: a quit
// right after a resize (its configure event possibly still queued) saves the
// new size; and they are saved again a moment after each change while the
// program runs, so that a crash keeps them.
test('window state: a quit right after a resize keeps the new size; a crash keeps what was saved while running', async () => {
  const stateFile = join(s.configDir, 'window-state.json');
  const savedMain = () => JSON.parse(s.read(stateFile) || '{}').main;
  rmSync(stateFile, { force: true });
  let p = s.launch();
  let id = await mainShown();
  await s.x('xdotool', ['windowsize', '--sync', id, '1000', '720']);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
  assert.deepEqual([savedMain().width, savedMain().height], [1000, 720]);

  p = s.launch();
  id = await mainShown();
  assert.equal((await s.geometry(id)).width, 1000);
  await s.x('xdotool', ['windowsize', '--sync', id, '960', '680']);
  await s.x('xdotool', ['windowmove', '--sync', id, '150', '110']);
  // The save waits a moment after the last change: the clock is moved on
  // until the file holds the new geometry.
  const clock = s.clock();
  await waitFor(async () => {
    await clock.advance(5);
    const m = savedMain();
    return m?.width === 960 && m.height === 680 && Math.abs(m.x - 150) < 40 && Math.abs(m.y - 110) < 60;
  }, { what: `the new size saved while running: ${s.read(stateFile)}` });
  p.kill('SIGKILL');
  await p.exit;
  p = s.launch();
  id = await mainShown();
  const g = await s.geometry(id);
  assert.deepEqual([g.width, g.height], [960, 680]);
  assert.ok(Math.abs(g.x - 150) < 40 && Math.abs(g.y - 110) < 60, `position near 150,110: ${g.x},${g.y}`);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
  rmSync(stateFile);
});

test('the window cannot be made smaller than 380x600, and keeps its title', async () => {
  const p = s.launch();
  const id = await mainShown();
  await s.x('xdotool', ['windowsize', '--sync', id, '200', '200']).catch(() => {});
  await waitFor(async () => (await s.geometry(id)).width < 1280, { what: 'a resize' });
  const g = await s.geometry(id);
  assert.ok(g.width >= 380 && g.height >= 600, `at least 380x600: ${g.width}x${g.height}`);
  assert.equal((await s.x('xdotool', ['getwindowname', id])).trim(), 'Veltrana');
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});

test('a corrupt window-state file is ignored', async () => {
  const { writeFileSync, mkdirSync } = await import('node:fs');
  mkdirSync(s.configDir, { recursive: true });
  writeFileSync(join(s.configDir, 'window-state.json'), '{"main": {"width": "x"');
  const p = s.launch();
  const id = await mainShown();
  assert.equal((await s.geometry(id)).width, 1280);
  p.kill('SIGTERM');
  assert.equal((await p.exit).code, 0);
});

test('without a display, start-up fails with the Spanish message', async () => {
  const p = s.launch([], { env: { DISPLAY: '' } });
  const exit = await p.exit;
  assert.notEqual(exit.code, 0);
  assert.match(p.stderr, /^no se pudo iniciar Veltrana: /m);
});
