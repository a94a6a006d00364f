// The desktop's colour scheme through the settings portal (our own,
// tests/support/settings_portal.py, on the session's bus): the start-up page
// and the service's page follow it while the program runs, an older or slow
// portal still gets its answer applied, and without a portal the program
// keeps GTK's choice and says nothing.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { Session, waitFor } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';

// The start-up page's background in each scheme.
const LOADER = { light: '#F4F4F0', dark: '#0D100E' };
// The service page below: its background, and what the page itself sees.
const PAGE = { light: '#FAF0E6', dark: '#1E2A3A' };
const SERVICE_PAGE = `<!doctype html><html lang="es"><head><meta charset="utf-8">
<meta name="color-scheme" content="light dark"><title>Servicio</title>
<style>html, body { margin: 0; height: 100%; background: ${PAGE.light}; }
@media (prefers-color-scheme: dark) { html, body { background: ${PAGE.dark}; } }</style></head>
<body><script>
const dark = matchMedia('(prefers-color-scheme: dark)');
const report = () => fetch('/__scheme?dark=' + (dark.matches ? 1 : 0) + '&t=' + Date.now());
dark.addEventListener('change', report);
report();
</script></body></html>`;

let s, standin, portal;
before(async () => {
  s = await Session.start();
  standin = await startStandIn({ port: DEFAULT_PORT });
  standin.addRoutes((app) => {
    app.get('/', (req, res) => app.send(res, 200, SERVICE_PAGE, { 'content-type': 'text/html; charset=utf-8' }));
    app.get('/__scheme', (req, res) => app.send(res, 204, ''));
  });
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
  await portal?.stop();
  portal = null;
  standin.control.reset();
});

// Most of the window shows `colour`: the page's background (the window is
// 1280 by 820, about a million pixels; the start-up page's mark alone is 4096).
async function shows(colours, scheme, name) {
  const counts = await s.pixelCounts(name, [colours[scheme]]);
  return counts[colours[scheme]] > 300000;
}
const pageSays = () => standin.control.log({ path: '/__scheme' }).at(-1)?.query.match(/dark=(\d)/)?.[1];

test('both pages follow the portal: dark, then light, then dark again, without a restart', async () => {
  portal = await s.startSettingsPortal({ scheme: 1 });
  standin.control.set({ origin: 'down' }); // the start-up page stays
  s.launch();
  const wait = (colours, scheme, what) =>
    waitFor(() => shows(colours, scheme, `scheme-${what}.png`), { what, timeout: 60000 });
  await wait(LOADER, 'dark', 'dark start-up page');
  await portal.set(2);
  await wait(LOADER, 'light', 'light start-up page');
  await portal.set(1);
  await wait(LOADER, 'dark', 'dark start-up page again');

  standin.control.set({ origin: 'up' });
  await waitFor(() => pageSays() === '1', { what: 'the service page seeing dark', timeout: 90000 });
  await wait(PAGE, 'dark', 'dark service page');
  await portal.set(2);
  await waitFor(() => pageSays() === '0', { what: 'the service page seeing light' });
  await wait(PAGE, 'light', 'light service page');
  await portal.set(1);
  await waitFor(() => pageSays() === '1', { what: 'the service page seeing dark again' });
  await wait(PAGE, 'dark', 'dark service page again');

  // No preference gives GTK's own choice back: light here.
  await portal.set(0);
  await waitFor(() => pageSays() === '0', { what: 'no preference: GTK\'s choice' });
  const first = portal.calls()[0];
  assert.deepEqual([first.method, first.args], ['ReadOne', ['org.freedesktop.appearance', 'color-scheme']]);
});

test('an older portal answering late: the window opens at once with GTK\'s choice, then turns dark', async () => {
  portal = await s.startSettingsPortal({ scheme: 1, version: 1, delay: 10 });
  standin.control.set({ origin: 'down' });
  const h = s.launch();
  await waitFor(() => shows(LOADER, 'light', 'scheme-late-light.png'), { what: 'the window before the answer', timeout: 60000 });
  await waitFor(() => shows(LOADER, 'dark', 'scheme-late-dark.png'), { what: 'the late answer applied', timeout: 60000 });
  // ReadOne, which it lacks, is refused by its bus library before it sees it.
  assert.deepEqual(portal.calls().map((c) => c.method), ['Read']);
  assert.deepEqual(h.lines().filter((l) => /portal|color-scheme|appearance/i.test(l)), [], 'nothing said about the portal');
});

test('without a portal: GTK\'s choice, and not a word about it', async () => {
  const h = s.launch();
  await waitFor(() => pageSays() !== undefined, { what: 'the service page', timeout: 90000 });
  assert.equal(pageSays(), '0');
  await waitFor(() => shows(PAGE, 'light', 'scheme-no-portal.png'), { what: 'a light page' });
  assert.deepEqual(h.lines().filter((l) => /portal|color-scheme|appearance/i.test(l)), [], 'nothing said about the portal');
});
