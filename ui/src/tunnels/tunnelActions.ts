// Starting and stopping a tunnel, from the views and by itself once a terminal of its host has
// connected. A start runs the connect loop the SSH terminals use around `tunnel_start`, so the
// same questions (server key, proxy command, password, the server's own questions) are asked the
// same way; its failures become error toasts instead of lines.
import { api } from '../api/api';
import { errorText } from '../api/errors';
import type { HostRow, Tunnel } from '../api/records';
import { answerAuthPrompt, runConnectLoop } from '../hosts/connectLoop';
import { teamIdOf } from '../hosts/sections';
import { tr } from '../i18n/tr';
import { catalogueActions, catalogueStore } from '../stores/catalogue';
import { dialogActions } from '../stores/dialogs';
import { tunnelOf } from './tunnelRules';

export interface StartOptions {
  /** A secret to sign in with at first (the one a terminal of the host just used). */
  secret?: string | null;
  /** No error toasts (questions are still asked). */
  quiet?: boolean;
}

const ignore = () => undefined;
const WEB_ADDRESS = /https?:\/\//;

/** What one start's event channel does: the server's questions, and banners that carry a link. */
export function tunnelEventHandler(host: HostRow) {
  return (m: unknown) => {
    if (!m || typeof m !== 'object') return;
    const e = m as Record<string, unknown>;
    if (e.type === 'auth_prompt') void answerAuthPrompt(host, e);
    else if (e.type === 'banner' && typeof e.text === 'string' && WEB_ADDRESS.test(e.text)) dialogActions.toast(e.text);
  };
}

/** Starts a tunnel over its host's link; answers whether it runs now. */
export async function startTunnel(tunnel: Tunnel, options: StartOptions = {}): Promise<boolean> {
  const host = catalogueStore.getState().hosts.find((h) => h.id === tunnel.host_id);
  if (!host) return false;
  const fail = (text: string) => {
    if (!options.quiet) dialogActions.toast(text, 'error');
    return false;
  };
  const onEvent = tunnelEventHandler(host);
  const given = options.secret ?? null;
  const outcome = await runConnectLoop({
    host,
    attempt: (secret, remember) => api.tunnelStart(tunnel.id, secret ?? given, remember, onEvent),
  });
  switch (outcome.kind) {
    case 'connected':
      await catalogueActions.refreshTunnelStatus();
      // The host's saved-secret mark changed.
      if (outcome.secret !== null && outcome.remember) await catalogueActions.refreshQuiet().catch(ignore);
      return true;
    case 'stopped':
      // A changed server key has its own dialog, which says all there is to say.
      if (outcome.after) {
        await outcome.after().catch(ignore);
        return false;
      }
      // The user's own "no" just ends the start.
      return outcome.declined ? false : fail(outcome.text);
    case 'failed':
      return fail(tr('Тунель «{0}»: {1}', tunnel.name, errorText(outcome.error)));
    case 'abandoned':
      return false;
  }
}

export async function stopTunnel(tunnelId: string): Promise<void> {
  await api.tunnelStop(tunnelId).catch(ignore);
  await catalogueActions.refreshTunnelStatus();
}

const autoStarting = new Set<string>();

/**
 * Starts the host's tunnels marked to open with it that do not run yet, one after another, with
 * the secret its terminal just signed in with (null: the saved one). A
 * remote tunnel of a team host never starts this way: a shared record must not open a port into
 * this computer's network just because someone connected.
 */
export async function autoStartTunnels(hostId: string, secret: string | null = null): Promise<void> {
  if (autoStarting.has(hostId)) return;
  const host = catalogueStore.getState().hosts.find((h) => h.id === hostId);
  if (!host) return;
  const wanted = catalogueStore
    .getState()
    .tunnels.map(tunnelOf)
    .filter((t) => t.host_id === hostId && t.auto_start && !(t.kind === 'remote' && teamIdOf(host) !== null));
  if (wanted.length === 0) return;
  autoStarting.add(hostId);
  try {
    await catalogueActions.refreshTunnelStatus();
    for (const t of wanted) {
      if (catalogueStore.getState().tunnelStatus[t.id] !== undefined) continue;
      await startTunnel(t, { secret });
    }
  } finally {
    autoStarting.delete(hostId);
  }
}
