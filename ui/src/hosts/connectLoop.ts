// The loop around a connect call to a host, an SSH terminal's or a tunnel's: errors the user can
// resolve (an unknown server key, a missing or wrong password or passphrase, an unconfirmed proxy
// command) become questions in the one prompt queue, and the connect is tried again with the
// answer. Also the answers to what the server asks while a connect signs in, and the banner it
// shows before.
import { api } from '../api/api';
import { asAppError, errorText, type AppError } from '../api/errors';
import { tr } from '../i18n/tr';
import { authPromptRequest, type HostRow } from '../api/records';
import { LOCAL_CHANGE_EVENT } from '../stores/catalogue';
import { dialogActions, type SecretAnswer } from '../stores/dialogs';

/** Connect calls per loop; there is never a seventh. */
export const MAX_CONNECT_ATTEMPTS = 6;

export interface ConnectLoopOptions<T> {
  host: HostRow;
  /** One connect call with the secret typed so far (null: the saved one) and its remember flag. */
  attempt(secret: string | null, remember: boolean): Promise<T>;
  /** Asked before every call: true ends the loop without a word (whoever wanted it is gone). */
  abandoned?(): boolean;
}

export type ConnectOutcome<T> =
  | { kind: 'connected'; value: T; secret: string | null; remember: boolean }
  /**
   * The loop's own stop, text translated; `declined` when it is the user's own "no" (a server
   * key or proxy command not confirmed, a password not given); `after` shows what follows (a dialog).
   */
  | { kind: 'stopped'; text: string; declined: boolean; after?: () => Promise<unknown> }
  /** A failure no question can resolve, as the back end gave it. */
  | { kind: 'failed'; error: AppError }
  | { kind: 'abandoned' };

const stopped = (text: string, after?: () => Promise<unknown>): ConnectOutcome<never> => ({ kind: 'stopped', text, declined: false, after });
const declined = (text: string): ConnectOutcome<never> => ({ kind: 'stopped', text, declined: true });

/** The name in the key dialog's title: the host's own, or host:port for a hop on the way. */
export function hostKeyTitleName(err: AppError, host: Pick<HostRow, 'name' | 'hostname' | 'port'>): string {
  return err.host === host.hostname && err.port === host.port ? host.name : `${err.host ?? ''}:${err.port ?? ''}`;
}

const SECRET_KINDS = new Set(['need_password', 'need_passphrase', 'wrong_passphrase', 'auth_failed']);

export async function runConnectLoop<T>(o: ConnectLoopOptions<T>): Promise<ConnectOutcome<T>> {
  const { host } = o;
  let secret: string | null = null;
  let remember = false;
  for (let n = 1; ; n++) {
    if (o.abandoned?.()) return { kind: 'abandoned' };
    let err: AppError;
    try {
      const value = await o.attempt(secret, remember);
      return { kind: 'connected', value, secret, remember };
    } catch (e) {
      err = asAppError(e);
    }
    // After the last call a question would only gather an answer nobody can use.
    const tooMany = () => stopped(tr('Забагато спроб'));
    if (err.kind === 'unknown_host_key') {
      if (n >= MAX_CONNECT_ATTEMPTS) return tooMany();
      const trusted = await dialogActions.ask('hostkey', { err, hostName: hostKeyTitleName(err, host) });
      if (!trusted) return declined(tr('Підключення скасовано: ключ сервера не підтверджено'));
      try {
        await api.trustHostKey(err.pending_id ?? '');
      } catch (e) {
        return stopped(errorText(e));
      }
      window.dispatchEvent(new Event(LOCAL_CHANGE_EVENT));
    } else if (err.kind === 'proxy_command_untrusted') {
      if (n >= MAX_CONNECT_ATTEMPTS) return tooMany();
      const answer = await confirmProxyCommand(err);
      if (answer !== 'trusted') {
        const text = tr('Підключення скасовано: команду для підключення не підтверджено');
        return answer === 'declined' ? declined(text) : stopped(text);
      }
    } else if (err.kind === 'host_key_changed') {
      const changed = err;
      return stopped(tr('УВАГА: ключ сервера змінився. Підключення заблоковано.'), () => dialogActions.ask('hostkey_changed', { err: changed, host }));
    } else if (SECRET_KINDS.has(err.kind)) {
      if (err.kind === 'auth_failed' && host.auth_type === 'key') return stopped(tr('Сервер відхилив ключ'));
      // An agent signs in without a typed text; asking for one would change nothing.
      if (err.kind === 'auth_failed' && host.auth_type === 'agent') return stopped(errorText(err));
      if (n >= MAX_CONNECT_ATTEMPTS) return tooMany();
      let error: string | undefined;
      if (err.kind === 'auth_failed') error = secret !== null ? tr('Неправильний пароль') : tr('Збережений пароль не підійшов');
      else if (err.kind === 'wrong_passphrase') error = tr('Фраза ключа не підходить');
      const mode = host.auth_type === 'password' ? 'password' : 'passphrase';
      const answer: SecretAnswer | null = await dialogActions.ask('secret', { mode, host, error });
      if (!answer) return declined(tr('Підключення скасовано'));
      secret = answer.secret;
      remember = answer.remember;
    } else {
      return { kind: 'failed', error: err };
    }
  }
}

/**
 * Asks whether a host's proxy command may run on this computer and, if so, trusts it.
 * Answers what came of it; a failed trust is shown as an error toast.
 */
/** Where the host's line came from, as the question names it. */
function proxyCommandOrigin(err: AppError): string {
  const name = err.name ?? '';
  if (err.origin === 'team') return tr("Хост «{0}» з командного сейфу підключається через команду. Zarn виконає її на цьому комп'ютері:", name);
  if (err.origin === 'import') return tr("Хост «{0}» імпортовано з іншої програми, і він підключається через команду. Zarn виконає її на цьому комп'ютері:", name);
  return tr("Хост «{0}» прийшов з резервної копії, іншого пристрою чи давнішого імпорту й підключається через команду. Zarn виконає її на цьому комп'ютері:", name);
}

export async function confirmProxyCommand(err: AppError): Promise<'trusted' | 'declined' | 'failed'> {
  const command = err.command ?? '';
  const yes = await dialogActions.ask('confirm', {
    title: tr("Запустити команду на цьому комп'ютері?"),
    message: proxyCommandOrigin(err),
    code: command,
    note: tr('Погоджуйтесь, лише якщо знаєте, що це за команда (напр. cloudflared чи aws). Якщо її або адресу хоста змінять, Zarn спитає знову.'),
    confirmLabel: tr('Довіряю, запустити'),
    focusCancel: true,
  });
  if (!yes) return 'declined';
  try {
    await api.proxyCommandTrust(err.host_id ?? '', command);
    return 'trusted';
  } catch (e) {
    dialogActions.toast(errorText(e), 'error');
    return 'failed';
  }
}

/**
 * Answers one keyboard-interactive round: the dialog's answers, or null when the user
 * cancelled. The back end may have given up on the question already; that is no error here.
 */
export async function answerAuthPrompt(host: HostRow, event: { request_id?: unknown; request?: unknown }): Promise<void> {
  const answers = await dialogActions.ask('kbd', { host, request: authPromptRequest(event.request) });
  await api.sshAuthRespond(String(event.request_id ?? ''), answers).catch(() => undefined);
}

// Control characters except tab and line feed; a banner cannot set titles, links or the clipboard.
const BANNER_CONTROLS = /(?![\t\n])\p{Cc}/gu;

/** A server's banner as terminal text: no control sequences, every line ended by CR LF. */
export function bannerText(text: string): string {
  return `${text.replace(/\r\n/g, '\n').replace(BANNER_CONTROLS, '').replace(/\n/g, '\r\n')}\r\n`;
}
