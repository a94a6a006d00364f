// Shared pieces of the benchmarks: medians and PSS over a process tree.
import { readFileSync, readdirSync } from 'node:fs';

export const median = (xs) => {
  const s = [...xs].sort((a, b) => a - b);
  const m = s.length >> 1;
  return s.length % 2 ? s[m] : (s[m - 1] + s[m]) / 2;
};

function children(pid) {
  const out = [];
  for (const entry of readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      const stat = readFileSync(`/proc/${entry}/stat`, 'utf8');
      const ppid = Number(stat.slice(stat.lastIndexOf(')') + 2).split(' ')[1]);
      if (ppid === pid) out.push(Number(entry));
    } catch {}
  }
  return out;
}

// A process and all its descendants.
export function treePids(pid) {
  const out = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    out.push(p);
    stack.push(...children(p));
  }
  return out;
}

// Proportional set size of a process and all its descendants, in KiB, with
// each process's share by name.
export function treePss(pid) {
  let total = 0;
  let count = 0;
  const each = [];
  const stack = [pid];
  while (stack.length) {
    const p = stack.pop();
    try {
      const m = readFileSync(`/proc/${p}/smaps_rollup`, 'utf8').match(/^Pss:\s+(\d+) kB/m);
      if (m) {
        total += Number(m[1]);
        count++;
        each.push({ name: readFileSync(`/proc/${p}/comm`, 'utf8').trim(), kib: Number(m[1]) });
      }
    } catch {}
    stack.push(...children(p));
  }
  return { kib: total, processes: count, each };
}
