// The poller's cost and speed in the whole program (hidden in the tray, under
// Xvfb and a private session bus, against the stand-in):
//  1. CPU time and wake-ups of the program's own process over one minute while
//     it polls every 6 s, against the same minute with no linked device (no
//     polling at all);
//     and beside the polling minute, a plain libcurl loop (bench_curl_loop)
//     making the same request at the same pace: wake-ups per request of each;
//  2. from an alert queued at the stand-in to its notification at the
//     notification server: the rest of the poll wait, and what the program
//     adds after the request that picked the alert up.
//   node bench/poll.mjs [seconds=60] [alerts=8]   (after building build/demo)
import { spawn } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, readdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { startStandIn } from '../demo/server.js';
import { median } from './lib.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const BUILD = process.env.VELTRANA_BUILD_DIR || join(ROOT, 'build/demo');
process.env.VELTRANA_BUILD_DIR = BUILD; // read by the session harness when it loads
const { Session, waitFor } = await import('../tests/support/session.mjs');
const SECONDS = Number(process.argv[2] || 60);
const ALERTS = Number(process.argv[3] || 8);
const PORT = 47443;
const PENDING = '/api/push/desktop/pending';
const DEVICE = '6a0e7d3c-2f4b-4e8a-9c1d-5b7f3e2a8d60';
const SECRET = 'bench_secret-0123456789';
const LOOP_DEVICE = '0b9d4c2e-7a1f-4e3b-8c5d-6f2a1e9b7c30';
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

// CPU time (ns, from schedstat) and context switches of each thread of one
// process; a voluntary switch is a thread going to sleep, i.e. one wake-up.
function sample(pid) {
  const threads = new Map();
  for (const tid of readdirSync(`/proc/${pid}/task`)) {
    try {
      const cpuNs = Number(readFileSync(`/proc/${pid}/task/${tid}/schedstat`, 'utf8').split(' ')[0]);
      const status = readFileSync(`/proc/${pid}/task/${tid}/status`, 'utf8');
      const voluntary = Number(status.match(/^voluntary_ctxt_switches:\s+(\d+)/m)[1]);
      const involuntary = Number(status.match(/^nonvoluntary_ctxt_switches:\s+(\d+)/m)[1]);
      threads.set(tid, { cpuNs, voluntary, involuntary });
    } catch {}
  }
  return threads;
}

// What the threads alive at the end did since `before` (threads that ended
// in between are counted in `ended`).
function delta(before, after) {
  const d = { cpuNs: 0, voluntary: 0, involuntary: 0, threads: after.size, ended: 0 };
  for (const [tid, a] of after) {
    const b = before.get(tid) ?? { cpuNs: 0, voluntary: 0, involuntary: 0 };
    d.cpuNs += a.cpuNs - b.cpuNs;
    d.voluntary += a.voluntary - b.voluntary;
    d.involuntary += a.involuntary - b.involuntary;
  }
  for (const tid of before.keys()) if (!after.has(tid)) d.ended++;
  return d;
}

const s = await Session.start({ env: { ASAN_OPTIONS: '' } });
const standin = await startStandIn({ port: PORT });
const out = join(s.dir, 'notifications.jsonl');
const ready = join(s.dir, 'notify-ready');
s.procs.push(
  spawn('/usr/bin/python3', [join(ROOT, 'tests/support/notify_recorder.py'), '--out', out, '--ready', ready], {
    env: s.env,
    stdio: 'ignore',
  }),
);
await waitFor(() => existsSync(ready), { what: 'notification recorder' });
const notes = () => (existsSync(out) ? readFileSync(out, 'utf8').split('\n').filter(Boolean).map((l) => JSON.parse(l)) : []);
const polls = () => standin.control.log({ path: PENDING });

function link(linked) {
  rmSync(s.dataDir, { recursive: true, force: true });
  standin.control.reset();
  if (!linked) return;
  standin.control.set({
    pending: {
      autoRegister: false,
      devices: {
        [DEVICE]: { secret: SECRET, queue: [], script: [], gone: false },
        [LOOP_DEVICE]: { secret: SECRET, queue: [], script: [], gone: false },
      },
    },
  });
  mkdirSync(s.dataDir, { recursive: true, mode: 0o700 });
  writeFileSync(
    join(s.dataDir, 'device.json'),
    `{\n  "base": "https://localhost:${PORT}",\n  "device": "${DEVICE}",\n  "secret": "${SECRET}"\n}`,
    { mode: 0o600 },
  );
}

// The plain loop: the same request every 6 s from one thread.
function startLoop() {
  const proc = spawn(
    join(BUILD, 'bench/bench_curl_loop'),
    [`https://localhost:${PORT}${PENDING}`, LOOP_DEVICE, SECRET, join(ROOT, 'build/certs/standin.pem'), '6000'],
    { stdio: ['ignore', 'pipe', 'ignore'] },
  );
  const loop = { proc, answers: [] };
  proc.stdout.setEncoding('utf8');
  proc.stdout.on('data', (d) => loop.answers.push(...d.split('\n').filter(Boolean)));
  return loop;
}

// One minute of the idle program, hidden in the tray, after it has settled;
// while it polls, the plain loop runs beside it over the same minute.
async function idleMinute(linked) {
  link(linked);
  const p = s.launch(['--autostart']);
  const loop = linked ? startLoop() : null;
  await waitFor(() => standin.control.log({ path: '/' }).length > 0, { timeout: 60000, what: 'the live page loaded' });
  await sleep(8000);
  const before = sample(p.proc.pid);
  const loopBefore = loop && sample(loop.proc.pid);
  const polls0 = polls().length;
  const loop0 = loop?.answers.length;
  await sleep(SECONDS * 1000);
  const d = delta(before, sample(p.proc.pid));
  const r = { requests: 0, cpuMs: d.cpuNs / 1e6, wakeups: d.voluntary, threads: d.threads, ended: d.ended };
  if (loop) {
    const l = delta(loopBefore, sample(loop.proc.pid));
    const requests = loop.answers.length - loop0;
    r.loop = { requests, cpuMs: l.cpuNs / 1e6, wakeups: l.voluntary, threads: l.threads, ended: l.ended };
    loop.proc.kill('SIGKILL');
  }
  r.requests = polls().length - polls0 - (r.loop?.requests ?? 0);
  return r;
}

const f1 = (x) => x.toFixed(1);
const still = await idleMinute(false);
await s.stopPrograms();
const polling = await idleMinute(true);
console.log(`idle for ${SECONDS} s in the tray, the program's own process (WebKit's processes left out):`);
for (const [name, r] of [['not linked', still], ['polling   ', polling]]) {
  console.log(`  ${name}: ${f1(r.cpuMs)} ms CPU, ${r.wakeups} wake-ups, ${r.requests} requests ` +
    `(${r.threads} threads${r.ended ? `, ${r.ended} ended meanwhile` : ''})`);
}
const per = polling.requests ? polling.requests : 1;
const perRequest = (polling.wakeups - still.wakeups) / per;
console.log(
  `  difference: ${f1(polling.cpuMs - still.cpuMs)} ms CPU and ${polling.wakeups - still.wakeups} wake-ups, ` +
    `i.e. ${f1((polling.cpuMs - still.cpuMs) / per)} ms and ${f1(perRequest)} wake-ups per request`,
);
const loop = polling.loop;
const loopPer = loop.wakeups / (loop.requests || 1);
console.log(
  `  plain libcurl loop over the same minute: ${f1(loop.cpuMs)} ms CPU, ${loop.wakeups} wake-ups, ${loop.requests} requests ` +
    `(${f1(loopPer)} per request); the program's wake-ups per request against it: ratio ${(perRequest / loopPer).toFixed(2)}`,
);

// Alerts queued at random moments of the poll cycle.
const waits = [];
const added = [];
const totals = [];
for (let i = 0; i < ALERTS; i++) {
  await sleep(500 + Math.random() * 6000);
  const title = `Aviso de prueba ${i + 1}`;
  const queued = Date.now();
  standin.app.state.pending.devices[DEVICE].queue.push({ title, body: 'Medición de latencia' });
  const note = await waitFor(() => notes().find((n) => n.summary === title), { timeout: 30000, what: title });
  const request = polls().find((e) => e.time >= queued);
  const shownAt = note.time * 1000;
  waits.push(request.time - queued);
  added.push(shownAt - request.time);
  totals.push(shownAt - queued);
}
console.log(`alert queued -> notification recorded (medians of ${ALERTS}):`);
console.log(`  total ${f1(median(totals))} ms = rest of the poll wait ${f1(median(waits))} ms + request to notification ${f1(median(added))} ms`);
console.log(`  request to notification: min ${f1(Math.min(...added))} ms, max ${f1(Math.max(...added))} ms`);

await s.stopPrograms();
await standin.close();
await s.close();
