// What /proc says about the processes a test started: used to find and end the program the
// driver launched and to read its memory and CPU time.
import { readdirSync, readFileSync } from 'node:fs';

export function stat(pid) {
  try {
    const text = readFileSync(`/proc/${pid}/stat`, 'utf8');
    const close = text.lastIndexOf(')');
    const comm = text.slice(text.indexOf('(') + 1, close);
    const fields = text.slice(close + 2).split(' ');
    // fields[0] is the state (field 3): a zombie has ended already; utime and stime are fields 14 and 15.
    return { pid, comm, state: fields[0], ppid: Number(fields[1]), utime: Number(fields[11]), stime: Number(fields[12]) };
  } catch {
    return null;
  }
}

/** Every live descendant of `root`, with its command name and parent. */
export function descendants(root) {
  const all = readdirSync('/proc').filter((d) => /^\d+$/.test(d)).map((d) => stat(Number(d))).filter(Boolean);
  const out = [];
  const seen = new Set([root]);
  for (let grew = true; grew; ) {
    grew = false;
    for (const p of all) if (!seen.has(p.pid) && seen.has(p.ppid)) (seen.add(p.pid), out.push(p), (grew = true));
  }
  return out;
}


/** Whether a process has ended (gone, or a zombie waiting to be reaped). */
export const ended = (pid) => {
  const s = stat(pid);
  return !s || s.state === 'Z';
};
