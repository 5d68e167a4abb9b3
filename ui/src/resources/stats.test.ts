import { describe, expect, it } from 'vitest';
import { levelOf, loadPercent, percentOf, resourceStats, type SessionResources } from './stats';
import { sampleReply } from './testReply';

describe('derived figures', () => {
  const before = sampleReply();
  it.each<[string, Partial<SessionResources>, number, number | null, number | null, number | null]>([
    // name, later reply, seconds between, cpu, rx, tx
    ['a quarter busy over 2 s', { cpu_total: 1400, cpu_idle: 1000, net_rx: 7000, net_tx: 3000 }, 2, 25, 3000, 1000],
    ['all idle', { cpu_total: 1100, cpu_idle: 800 }, 1, 0, 0, 0],
    ['too soon to compare', { cpu_total: 1400, cpu_idle: 1000 }, 0.2, null, null, null],
    ['no ticks passed', { cpu_total: 1000 }, 3, null, 0, 0],
    ['idle ran ahead of the total', { cpu_total: 1100, cpu_idle: 900 }, 3, null, 0, 0],
    ['idle went back', { cpu_total: 1100, cpu_idle: 600 }, 3, null, 0, 0],
    ['rebooted: uptime went back', { cpu_total: 1400, uptime: 5, net_rx: 9000 }, 3, 100, null, null],
    ['a counter went back', { cpu_total: 1400, net_tx: 500 }, 3, 100, null, null],
  ])('%s', (_, later, elapsed, cpu, rx, tx) => {
    const stats = resourceStats({ ...before, ...later }, before, elapsed);
    expect([stats.cpu, stats.rx, stats.tx]).toEqual([cpu, rx, tx]);
  });

  it('has no rates nor processor share without an earlier reply', () => {
    const stats = resourceStats(sampleReply(), null, 0);
    expect([stats.cpu, stats.rx, stats.tx]).toEqual([null, null, null]);
  });

  it('turns memory, swap and disks into used figures and shares', () => {
    const stats = resourceStats(
      sampleReply({
        mem_total: 8000, mem_available: 2000, swap_total: 1000, swap_free: 250,
        disks: [{ mount: '/boot', total: 100, used: 50 }, { mount: '/', total: 400, used: 100 }, { mount: '/empty', total: 0, used: 0 }],
      }),
      null,
      0,
    );
    expect(stats).toMatchObject({ memUsed: 6000, memTotal: 8000, memPct: 75, swapUsed: 750, swapTotal: 1000 });
    expect(stats.disks.map((d) => d.pct)).toEqual([50, 25, 0]);
    expect(stats.disk).toEqual({ mount: '/', total: 400, used: 100, pct: 25 });
  });

  it.each<[string, SessionResources['disks'], string | null]>([
    ['the root disk', [{ mount: '/data', total: 1, used: 0 }, { mount: '/', total: 1, used: 0 }], '/'],
    ['else the first', [{ mount: '/data', total: 1, used: 0 }, { mount: '/srv', total: 1, used: 0 }], '/data'],
    ['else none', [], null],
  ])('the strip shows %s', (_, disks, mount) => {
    expect(resourceStats(sampleReply({ disks }), null, 0).disk?.mount ?? null).toBe(mount);
  });

  it('never reports more memory used than there is, nor less than none', () => {
    expect(resourceStats(sampleReply({ mem_total: 100, mem_available: 300 }), null, 0)).toMatchObject({ memUsed: 0, memPct: 0 });
    expect(resourceStats(sampleReply({ mem_total: 0, mem_available: 0 }), null, 0).memPct).toBe(0);
  });

  it.each<[number, number, number]>([
    [1, 4, 25],
    [5, 4, 100],
    [-1, 4, 0],
    [3, 0, 0],
  ])('%d of %d is %d%%', (part, whole, pct) => {
    expect(percentOf(part, whole)).toBe(pct);
  });

  it.each<[number | null, string]>([
    [null, 'ok'],
    [0, 'ok'],
    [74.9, 'ok'],
    [75, 'warn'],
    [89.9, 'warn'],
    [90, 'bad'],
    [250, 'bad'],
  ])('level of %s is %s', (pct, level) => {
    expect(levelOf(pct)).toBe(level);
  });

  it.each<[(number | null)[], number, number | null]>([
    [[2, 1, 1], 4, 50],
    [[6, 1, 1], 4, 150],
    [[2, 1, 1], 0, 0],
    [[null, 1, 1], 4, null],
  ])('load %j over %d processors is %s%%', (load, cpus, pct) => {
    expect(loadPercent({ load, cpus })).toBe(pct);
  });
});
