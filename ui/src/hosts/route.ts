// How an SSH host is reached: directly, through a chain of jump hosts, through a local command
// or through an HTTP / SOCKS5 proxy. The rules of the route editor, without its view.
import type { HostRow } from '../api/records';
import type { HostProxy } from './hostLabels';

export const PROXY_DEFAULT_PORTS = { http: 3128, socks5: 1080 } as const;
export const MAX_CHAIN = 4;

/** The hosts met following jump_host_id from a host, that host first: at most 4, stopping at an
 * unknown id or a host already met. */
export function jumpChain(startId: string | null, hosts: readonly HostRow[]): HostRow[] {
  const chain: HostRow[] = [];
  let id = startId;
  while (id && chain.length < MAX_CHAIN) {
    const h = hosts.find((x) => x.id === id);
    if (!h || chain.includes(h)) break;
    chain.push(h);
    id = h.jump_host_id;
  }
  return chain;
}

/** SSH hosts the edited host may hop through: not itself, and none whose own chain reaches it. */
export function eligibleJumpHosts(hosts: readonly HostRow[], editedId: string | null): HostRow[] {
  return hosts.filter(
    (h) => h.kind === 'ssh' && h.id !== editedId && !(editedId && jumpChain(h.id, hosts).some((x) => x.id === editedId)),
  );
}

export type ProxyType = 'http' | 'socks5';

/** The proxy with another type; a port left at the old type's default takes the new one's. */
export function switchProxyType(proxy: HostProxy, type: ProxyType): HostProxy {
  const other = type === 'http' ? 'socks5' : 'http';
  const port = proxy.port === PROXY_DEFAULT_PORTS[other] ? PROXY_DEFAULT_PORTS[type] : proxy.port;
  return { ...proxy, type, port };
}

export interface RouteState {
  jumpHostId: string | null;
  proxy: HostProxy | null;
  /** The last HTTP or SOCKS5 proxy of this editing, brought back when that entry is chosen again. */
  keptEndpoint: HostProxy | null;
}

export type RouteChoice = { kind: 'direct' } | { kind: 'jump'; id: string } | { kind: 'command' } | { kind: 'proxy' };

export function routeState(jumpHostId: string | null, proxy: HostProxy | null): RouteState {
  return { jumpHostId, proxy, keptEndpoint: proxy && proxy.type !== 'command' ? proxy : null };
}

/** A jump host and a proxy exclude each other: choosing one clears the other. */
export function selectRoute(s: RouteState, choice: RouteChoice): RouteState {
  const kept = s.proxy && s.proxy.type !== 'command' ? s.proxy : s.keptEndpoint;
  switch (choice.kind) {
    case 'direct':
      return { jumpHostId: null, proxy: null, keptEndpoint: kept };
    case 'jump':
      return { jumpHostId: choice.id, proxy: null, keptEndpoint: kept };
    case 'command':
      return {
        jumpHostId: null,
        proxy: s.proxy?.type === 'command' ? s.proxy : { type: 'command', command: '' },
        keptEndpoint: kept,
      };
    case 'proxy':
      return { jumpHostId: null, proxy: kept ?? { type: 'http', host: '', port: PROXY_DEFAULT_PORTS.http, username: '' }, keptEndpoint: kept };
  }
}

/** Keeps the remembered endpoint in step with edits of the current one. */
export function editProxy(s: RouteState, proxy: HostProxy): RouteState {
  return { ...s, proxy, keptEndpoint: proxy.type === 'command' ? s.keptEndpoint : proxy };
}

/** The selector's value: the proxy kind, else the jump host, else "direct"; "new" while the
 * new-jump form is open. */
export function selectorValue(s: RouteState, newJumpOpen: boolean): string {
  if (newJumpOpen) return 'new';
  if (s.proxy) return s.proxy.type === 'command' ? 'command' : 'proxy';
  return s.jumpHostId ?? 'direct';
}

export interface CommandPreset {
  label: string;
  command: string;
  hint: string;
}

export const COMMAND_PRESETS: readonly CommandPreset[] = [
  {
    label: 'Cloudflare Tunnel',
    command: 'cloudflared access ssh --hostname %h',
    hint: "Адреса — ім'я хоста в Cloudflare Access. Потрібен cloudflared.",
  },
  {
    label: 'AWS SSM',
    command: 'aws ssm start-session --target %h --document-name AWS-StartSSHSession --parameters portNumber=%p',
    hint: 'Адреса — ID екземпляра (i-0123…). Потрібні AWS CLI і Session Manager plugin.',
  },
  {
    label: 'Google IAP',
    command: 'gcloud compute start-iap-tunnel %h %p --listen-on-stdin --zone=ZONE',
    hint: 'Адреса — назва ВМ; замініть ZONE на зону ВМ (напр. europe-west1-b). Потрібен gcloud.',
  },
];

export function matchingPreset(command: string): CommandPreset | undefined {
  const t = command.trim();
  return COMMAND_PRESETS.find((p) => p.command === t);
}

export type JumpAuth = 'key' | 'agent' | 'password';

export interface NewJumpForm {
  address: string;
  port: string;
  user: string;
  auth: JumpAuth;
  keyPath: string;
  secret: string;
}

export function newJumpForm(editorUser: string): NewJumpForm {
  return { address: '', port: '22', user: editorUser.trim() || 'root', auth: 'key', keyPath: '', secret: '' };
}

export function canAddJump(f: NewJumpForm, saving: boolean): boolean {
  return !saving && f.address.trim() !== '' && f.user.trim() !== '' && (f.auth !== 'key' || f.keyPath.trim() !== '');
}

/** The new jump host as save_host takes it. */
export function newJumpInput(f: NewJumpForm, groupId: string | null): Record<string, unknown> {
  const address = f.address.trim();
  const input: Record<string, unknown> = {
    id: null,
    name: address,
    hostname: address,
    port: Number(f.port) || 22,
    username: f.user.trim(),
    group_id: groupId,
    color: '#ff9e64',
    auth_type: f.auth,
    key_path: f.auth === 'key' ? f.keyPath.trim() : null,
    jump_host_id: null,
    kind: 'ssh',
    serial: null,
  };
  if (f.auth !== 'agent' && f.secret !== '') input.secret = f.secret;
  return input;
}

export const ROUTE_STATUSES = ['ok', 'reachable', 'unknown_key', 'needs_2fa', 'needs_confirm', 'failed', 'skipped'] as const;

export type RouteStatus = (typeof ROUTE_STATUSES)[number];

/** One step of a route check: a jump host or the host itself. */
export interface RouteStep {
  name: string;
  /** user@address:port */
  address: string;
  status: RouteStatus;
  /** Why, in the back end's words; null when there is nothing to say. */
  message: string | null;
}

/** The steps of `route_check`'s answer; an unknown status counts as failed. */
export function routeStepsOf(answer: unknown): RouteStep[] {
  if (!Array.isArray(answer)) return [];
  return answer.map((raw) => {
    const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
    const status = ROUTE_STATUSES.find((x) => x === r.status) ?? 'failed';
    const message = typeof r.message === 'string' && r.message !== '' ? r.message : null;
    return { name: typeof r.name === 'string' ? r.name : '', address: typeof r.address === 'string' ? r.address : '', status, message };
  });
}

/** How a step's message is coloured: plain when it went through, red when it failed. */
export function stepTone(status: RouteStatus): 'plain' | 'failed' | 'warning' {
  if (status === 'ok' || status === 'reachable') return 'plain';
  return status === 'failed' ? 'failed' : 'warning';
}

export function routeWorks(steps: readonly RouteStep[]): boolean {
  return steps.length > 0 && steps.every((s) => s.status === 'ok' || s.status === 'reachable');
}
