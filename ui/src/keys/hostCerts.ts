// The certificate state of every saved key host, by host id, for the host list's warning badge:
// read by the host-certificate job (timers/catalogueJobs.ts).
import { useStore } from 'zustand';
import { createStore } from 'zustand/vanilla';
import { api } from '../api/api';
import type { HostCertStatus } from '../api/records';
import { certStateText } from './keyLabels';

/** A host's certificate: its state and when it ends (null: never). */
export interface HostCert {
  state: HostCertStatus['state'];
  valid_before: number | null;
}

export const hostCertStore = createStore<{ byHost: Record<string, HostCert> }>()(() => ({ byHost: {} }));

export function useHostCert(hostId: string): HostCert | undefined {
  return useStore(hostCertStore, (s) => s.byHost[hostId]);
}

/** Replaces the states; a failure (a locked app, say) keeps the old ones. */
export async function refreshHostCerts(): Promise<void> {
  let list: HostCertStatus[];
  try {
    list = await api.hostCerts();
  } catch {
    return;
  }
  if (!Array.isArray(list)) return;
  const byHost: Record<string, HostCert> = {};
  for (const s of list) byHost[s.host_id] = { state: s.state, valid_before: s.valid_before };
  hostCertStore.setState({ byHost });
}

/** The badge's title, or null when the certificate needs no warning. */
export function hostCertWarning(cert: HostCert | undefined, now: number): string | null {
  if (!cert || cert.state === 'ok') return null;
  return certStateText(cert, now);
}
