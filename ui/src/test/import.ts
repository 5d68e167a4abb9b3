// An import candidate as the back end sends it, with what a test names.
import type { Candidate } from '../api/records';

export const candidate = (source: string, name: string, more: Partial<Candidate> = {}): Candidate => ({
  source,
  name,
  hostname: `${name}.example`,
  port: 22,
  username: '',
  key_path: null,
  key_exists: false,
  jump: null,
  duplicate: false,
  tailscale_ssh: false,
  ...more,
});
