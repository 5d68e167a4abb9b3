// Which saved host passwords a terminal may paste at a password prompt, and the paste itself: the
// back end types the password into the session (never Enter); another host's password first
// asks for the application lock's PIN or password.
import { errorText } from '../api/errors';
import type { HostRow } from '../api/records';
import { canEdit, teamIdOf, type TeamInfo } from '../hosts/sections';
import { tr } from '../i18n/tr';
import type { InputOptions } from '../stores/dialogs';
import type { PasteReply } from '../api/records';

export type { PasteReply } from '../api/records';

/** Hosts signing in by a saved password, not serial, whose team role is not "connect" only. */
export function pasteCandidates(hosts: readonly HostRow[], teams: readonly TeamInfo[]): HostRow[] {
  return hosts.filter((h) => h.auth_type === 'password' && h.has_secret && h.kind !== 'serial' && canEdit(teamIdOf(h), teams));
}

/** The chip's choice: the tab's own host first when it is a candidate, the rest in the menu. */
export function pasteChoice(candidates: readonly HostRow[], ownHostId: string): { own: HostRow | null; others: HostRow[] } {
  const own = candidates.find((h) => h.id === ownHostId) ?? null;
  return { own, others: candidates.filter((h) => h !== own) };
}

export interface PasteDeps {
  paste(sessionId: string, hostId: string, confirm: string | null): Promise<PasteReply>;
  askSecret(options: InputOptions): Promise<string | null>;
  toast(text: string, tone: 'error'): void;
}

function wrongSecret(need: 'pin' | 'password', attemptsLeft: number): string {
  return tr('{0}. Залишилось спроб: {1}', need === 'password' ? tr('Неправильний пароль Zarn') : tr('Неправильний PIN'), attemptsLeft);
}

/** Pastes `host`'s saved password into the session; true once it was typed. */
export async function pastePasswordFlow(deps: PasteDeps, sessionId: string, host: HostRow): Promise<boolean> {
  let confirm: string | null = null;
  for (;;) {
    let reply: PasteReply;
    try {
      reply = await deps.paste(sessionId, host.id, confirm);
    } catch (e) {
      deps.toast(errorText(e), 'error');
      return false;
    }
    if (reply.done) return true;
    // Nothing else can be asked for; a reply without a kind ends the paste.
    if (reply.need !== 'pin' && reply.need !== 'password') return false;
    let error: string | undefined;
    if (confirm !== null) {
      if (reply.wait_seconds > 0) {
        deps.toast(tr('Забагато спроб — зачекайте {0} с', reply.wait_seconds), 'error');
        return false;
      }
      error = wrongSecret(reply.need, reply.attempts_left);
    }
    const answer = await deps.askSecret({
      title: tr('Пароль хоста «{0}»', host.name),
      label: reply.need === 'password' ? tr('Пароль Zarn') : tr('PIN Zarn'),
      initial: '',
      confirmLabel: tr('Вставити'),
      secret: true,
      note: tr('Це пароль іншого хоста, тому Zarn спершу питає PIN — як для «Показати пароль».'),
      error,
    });
    if (answer === null) return false;
    confirm = answer;
  }
}
