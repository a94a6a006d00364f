// Cold start to the start-up page loaded, and memory of the whole process tree
// two seconds later, for the program and for a minimal GTK + WebKitGTK window
// that loads the same page from a custom scheme. "Loaded" is the moment the
// page's script runs and its first probe reaches the stand-in.
//   node bench/startup.mjs [runs]   (after building build/demo and the baseline)
import { join } from 'node:path';
import { Session } from '../tests/support/session.mjs';
import { startStandIn } from '../demo/server.js';
import { existsSync } from 'node:fs';
import { median, treePids, treePss } from './lib.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const BUILD = process.env.VELTRANA_BUILD_DIR || join(ROOT, 'build/demo');
const RUNS = Number(process.argv[2] || 5);
const standin = await startStandIn({});
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

async function measure(cmd, args) {
  const s = await Session.start({ env: { ASAN_OPTIONS: '' } });
  standin.control.clearLog?.();
  const t0 = performance.now();
  const { spawn } = await import('node:child_process');
  const proc = spawn(cmd, args, { env: s.env, stdio: 'ignore' });
  let loaded = null;
  while (performance.now() - t0 < 30000) {
    const probe = standin.control.log({ path: '/assets/icons/favicon.svg' }).length;
    if (probe) { loaded = performance.now() - t0; break; }
    await sleep(5);
  }
  await sleep(2000);
  const mem = treePss(proc.pid);
  // The web engine's processes end after the program, still writing storage:
  // the session's directory goes once they are gone (within a bound).
  const tree = treePids(proc.pid);
  proc.kill('SIGKILL');
  for (const until = performance.now() + 15000; performance.now() < until;) {
    if (!tree.some((pid) => existsSync(`/proc/${pid}`))) break;
    await sleep(20);
  }
  await s.close();
  return { loaded, pss: mem.kib / 1024, processes: mem.processes };
}

const prog = { loaded: [], pss: [] };
const base = { loaded: [], pss: [] };
for (let i = 0; i < RUNS; i++) {
  for (const [bucket, cmd, args] of [
    [base, join(BUILD, 'bench/bench_baseline_window'), [join(ROOT, 'dist'), standin.origin, join(ROOT, 'build/certs/standin.pem')]],
    [prog, join(BUILD, 'bin/veltrana'), []],
  ]) {
    const r = await measure(cmd, args);
    if (r.loaded === null) console.error('no probe from', cmd);
    bucket.loaded.push(r.loaded);
    bucket.pss.push(r.pss);
  }
}
await standin.close();
const f = (x) => x.toFixed(1);
const pl = median(prog.loaded), bl = median(base.loaded), pp = median(prog.pss), bp = median(base.pss);
// The machine's pace drifts over a run; each program start is also set
// against the minimal window's start just before it.
const paired = median(prog.loaded.map((p, i) => p / base.loaded[i]));
console.log(`start-up (medians of ${RUNS}): program ${f(pl)} ms, minimal window ${f(bl)} ms, ratio ${(pl / bl).toFixed(3)}` +
  ` (median of the paired ratios ${paired.toFixed(3)})`);
console.log(`memory 2 s later, PSS over the process tree: program ${f(pp)} MiB, minimal window ${f(bp)} MiB, ratio ${(pp / bp).toFixed(3)}`);
