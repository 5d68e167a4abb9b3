// Key and trust-store records for unit tests, as the key commands return them.
import type { SshKeyRow } from '../api/records';

export function keyRow(name: string, fields: Partial<SshKeyRow> = {}): SshKeyRow {
  return {
    path: `/home/u/.ssh/${name}`,
    name,
    algorithm: 'ssh-ed25519',
    bits: 0,
    fingerprint: `SHA256:${name}`,
    comment: '',
    public_key: `ssh-ed25519 AAAA${name}`,
    encrypted: false,
    zarn: false,
    cert: null,
    ...fields,
  };
}
