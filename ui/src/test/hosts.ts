// Catalogue records for unit tests, as list_hosts and list_groups return them.
import type { GroupRow, HostRow } from '../api/records';

export function hostRow(id: string, fields: Partial<HostRow> = {}): HostRow {
  return {
    id,
    name: id,
    hostname: `${id}.example`,
    port: 22,
    username: 'root',
    group_id: null,
    color: '#7aa2f7',
    auth_type: 'password',
    key_path: null,
    has_secret: false,
    created_at: 0,
    jump_host_id: null,
    kind: 'ssh',
    serial: null,
    agent_forward: false,
    team_id: null,
    prod: false,
    sort_order: 0,
    tags: [],
    proxy: null,
    ...fields,
  };
}

export function groupRow(id: string, fields: Partial<GroupRow> = {}): GroupRow {
  return { id, name: id, sort_order: 0, team_id: null, ...fields };
}
