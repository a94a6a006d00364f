// One proxy for everything: with GNOME's proxy settings (a keyfile settings
// backend and XDG_CURRENT_DESKTOP=GNOME, so that GIO's resolver reads them),
// the start-up page, the service's page and the alert poller all reach the
// service through our CONNECT proxy (tests/support/connect_proxy.mjs), which
// opens its tunnels from 127.0.0.9. Without a proxy, everything is direct.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { Session, waitFor } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';
import { startConnectProxy } from '../support/connect_proxy.mjs';

const ORIGIN = `https://localhost:${DEFAULT_PORT}`;
const PENDING = '/api/push/desktop/pending';
const DEVICE = '3c9b1f4e-7a2d-4e6b-8f0c-1d5a9e2b7c40';
const SECRET = 'prueba_proxy-secreto-0123456789';

let s, standin, proxy;
before(async () => {
  s = await Session.start({ env: { GSETTINGS_BACKEND: 'keyfile', XDG_CURRENT_DESKTOP: 'GNOME' } });
  standin = await startStandIn({ port: DEFAULT_PORT });
  proxy = await startConnectProxy();
});
after(async () => {
  await proxy?.close();
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
  standin.control.reset();
  rmSync(s.dataDir, { recursive: true, force: true, maxRetries: 20, retryDelay: 100 });
});

// The desktop's proxy settings, as GNOME keeps them (written by gsettings
// itself, into the keyfile backend). GIO's GNOME resolver leaves localhost
// out unless the exceptions are empty.
async function gnomeProxy(mode) {
  const set = (schema, key, value) => s.x('gsettings', ['set', schema, key, value]);
  await set('org.gnome.system.proxy', 'ignore-hosts', '@as []');
  await set('org.gnome.system.proxy.https', 'host', '127.0.0.1');
  await set('org.gnome.system.proxy.https', 'port', String(proxy.port));
  await set('org.gnome.system.proxy', 'mode', mode);
}

function storeCreds() {
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(join(s.dataDir, 'device.json'), JSON.stringify({ base: ORIGIN, device: DEVICE, secret: SECRET }),
    { mode: 0o600 });
}

// The first answered request for `path` and the address it came from.
const peerOf = (path) => standin.control.log({ path }).find((e) => e.outcome === 'answered')?.peer;

test('the page and the poller both go through the desktop\'s proxy', async () => {
  await gnomeProxy('manual');
  storeCreds();
  const tunnelsBefore = proxy.tunnels().length;
  s.launch();
  await waitFor(() => peerOf('/') && peerOf(PENDING), { what: 'the live page and a poll', timeout: 90000 });
  for (const path of ['/assets/icons/favicon.svg', '/', PENDING]) assert.equal(peerOf(path), '127.0.0.9', path);
  const tunnels = proxy.tunnels().slice(tunnelsBefore);
  assert.ok(tunnels.length >= 2, 'a tunnel for the web engine and one for the poller');
  assert.ok(tunnels.every((t) => t.target === `localhost:${DEFAULT_PORT}`));
});

test('without a proxy in the settings, everything goes directly', async () => {
  await gnomeProxy('none');
  storeCreds();
  const tunnelsBefore = proxy.tunnels().length;
  s.launch();
  await waitFor(() => peerOf('/') && peerOf(PENDING), { what: 'the live page and a poll', timeout: 90000 });
  for (const path of ['/', PENDING]) assert.match(peerOf(path), /^(127\.0\.0\.1|::1|::ffff:127\.0\.0\.1)$/, path);
  assert.equal(proxy.tunnels().length, tunnelsBefore);
});
