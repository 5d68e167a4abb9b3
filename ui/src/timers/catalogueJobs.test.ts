// The loaders that follow the host list, on a fake clock: when they ask, and what a failure keeps.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { HostCertStatus } from '../api/records';
import { hostCertStore } from '../keys/hostCerts';
import { catalogueStore } from '../stores/catalogue';
import { fakeBackEnd } from '../test/bridge';
import { hostRow } from '../test/hosts';
import { resetStores } from '../test/stores';
import { startHostCerts } from './catalogueJobs';
import { HOST_CERTS_EVERY_MS } from './schedule';

const status = (host_id: string, state: string, valid_before: number | null = null): HostCertStatus => ({ host_id, key_id: `id-${host_id}`, state, valid_before });

let stop: () => void = () => undefined;
beforeEach(() => {
  resetStores();
  hostCertStore.setState({ byHost: {} });
});
afterEach(() => {
  stop();
  vi.useRealTimers();
});

describe('host certificate states', () => {
  it('are read at start, when the host list is replaced and every 10 minutes, until stopped; a failure keeps the last ones', async () => {
    vi.useFakeTimers();
    let reply: () => HostCertStatus[] = () => [status('a', 'expired', 100), status('b', 'ok')];
    let asked = 0;
    fakeBackEnd({
      host_certs: () => {
        asked++;
        return reply();
      },
    });
    stop = startHostCerts();
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(1);
    expect(hostCertStore.getState().byHost).toEqual({ a: { state: 'expired', valid_before: 100 }, b: { state: 'ok', valid_before: null } });

    // Only a new host list counts, not another change of the catalogue.
    catalogueStore.setState({ selectedHostId: 'a' });
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(1);
    reply = () => [status('b', 'soon', 200)];
    catalogueStore.setState({ hosts: [hostRow('b')] });
    await vi.advanceTimersByTimeAsync(0);
    expect(asked).toBe(2);
    expect(hostCertStore.getState().byHost).toEqual({ b: { state: 'soon', valid_before: 200 } });

    reply = () => {
      throw { kind: 'invalid', message: 'Zarn заблоковано' };
    };
    await vi.advanceTimersByTimeAsync(HOST_CERTS_EVERY_MS - 1);
    expect(asked).toBe(2);
    await vi.advanceTimersByTimeAsync(1);
    expect(asked).toBe(3);
    expect(hostCertStore.getState().byHost).toEqual({ b: { state: 'soon', valid_before: 200 } });

    stop();
    catalogueStore.setState({ hosts: [] });
    await vi.advanceTimersByTimeAsync(HOST_CERTS_EVERY_MS);
    expect(asked).toBe(3);
  });

});
