// The start-up page inside the program: it opens the live page when the
// service answers, says why it cannot when it does not, and recovers alone.
import { test, before, after, afterEach } from 'node:test';
import assert from 'node:assert/strict';
import { join } from 'node:path';
import { execFileSync } from 'node:child_process';
import { Session, waitFor, ROOT } from '../support/session.mjs';
import { startStandIn, DEFAULT_PORT } from '../support/standin.mjs';

let s, standin;
before(async () => {
  s = await Session.start();
  standin = await startStandIn({ port: DEFAULT_PORT });
});
after(async () => {
  await standin?.close();
  await s?.close();
});
afterEach(async () => {
  await s.stopPrograms();
  standin.control.reset();
});

const opened = () => standin.control.log({ path: '/' }).some((e) => e.outcome === 'answered');
const probes = () => standin.control.log({ path: '/assets/icons/favicon.svg' }).length;

// The offline section is showing when the window holds the page's green
// "Reintentar" button (accent #138a55), which the opening state does not have.
async function retryButtonShown(name) {
  const shot = await s.screenshot(join(ROOT, 'tests/artifacts', name));
  const histogram = execFileSync('convert', [shot, '-format', '%c', 'histogram:info:-']).toString();
  const line = histogram.split('\n').find((l) => /#138A55/i.test(l));
  return line && Number(line.trim().split(':')[0]) > 2000;
}

test('with the service up, the start-up page opens the live page', async () => {
  s.launch();
  await waitFor(opened, { what: 'the live page requested', timeout: 60000 });
  assert.ok(probes() >= 1, 'the page probed first');
  assert.ok(standin.control.log({ path: '/cdn-cgi/trace' }).length >= 1, 'and checked the edge');
});

test('origin down, edge up: the page waits with its button and opens the live page once the origin is back', async () => {
  standin.control.set({ origin: 'down' });
  s.launch();
  await waitFor(() => retryButtonShown('loader-program-maintenance.png'), { what: 'offline section', timeout: 60000 });
  await waitFor(() => probes() >= 2, { what: 'an automatic retry', timeout: 60000 });
  assert.ok(!opened());
  standin.control.set({ origin: 'up' });
  await waitFor(opened, { what: 'recovery', timeout: 90000 });
});

test('everything down: the page waits and recovers by itself', async () => {
  standin.control.set({ edge: 'down' });
  s.launch();
  await waitFor(() => retryButtonShown('loader-program-offline.png'), { what: 'offline section', timeout: 60000 });
  standin.control.set({ edge: 'up' });
  await waitFor(opened, { what: 'recovery', timeout: 90000 });
});
