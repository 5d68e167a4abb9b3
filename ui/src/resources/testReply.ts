// A plausible reply of `session_resources` for tests, with the fields a case cares about.
import type { SessionResources } from './stats';

export function sampleReply(fields: Partial<SessionResources> = {}): SessionResources {
  return {
    cpu_total: 1000,
    cpu_idle: 700,
    cpus: 4,
    mem_total: 4 * 1024 ** 3,
    mem_available: 3 * 1024 ** 3,
    swap_total: 0,
    swap_free: 0,
    load: [0.5, 0.25, 0.1],
    uptime: 3600,
    net_rx: 1000,
    net_tx: 1000,
    disks: [{ mount: '/', total: 100 * 1024 ** 3, used: 40 * 1024 ** 3 }],
    ...fields,
  };
}
