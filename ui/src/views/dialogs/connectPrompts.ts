// The rules behind the connection prompts: which host-key file to check, how a server's
// keyboard-interactive question is labelled and shown, when the dialogs may go on.
import type { AuthPromptRequest } from '../../api/records';

/** The command that prints the server's own fingerprint of its key of this algorithm. */
export function hostKeyFileCommand(algorithm: string | undefined): string {
  const a = algorithm ?? '';
  const type = a.includes('ed25519') ? 'ed25519' : a.includes('ecdsa') ? 'ecdsa' : 'rsa';
  return `ssh-keygen -lf /etc/ssh/ssh_host_${type}_key.pub`;
}

const CODE_WORDS = /code|код|token|otp|verification|passcode/i;

/** A one-time code from an authenticator: shown in clear, typed on a numeric keyboard. */
export function isCodePrompt(prompt: string): boolean {
  return CODE_WORDS.test(prompt);
}

/** The prompt text trimmed, with one trailing colon taken off. */
export function promptLabel(prompt: string): string {
  const t = prompt.trim();
  return t.endsWith(':') ? t.slice(0, -1) : t;
}

/** Hidden answers may not be empty; echoed ones may. */
export function kbdCanContinue(request: AuthPromptRequest, answers: readonly string[]): boolean {
  return request.prompts.every((p, i) => p.echo || (answers[i] ?? '') !== '');
}

/**
 * Seam: the user's role in a team. Teams are not in the program yet, so no role is known and
 * every host counts as one whose password may be stored.
 */
export function teamRoleOf(_teamId: string): string | null {
  return null;
}

/** A team host the user may only connect to: its password is used once and never stored. */
export function connectOnlyHost(host: { readonly [key: string]: unknown }, roleOf: (teamId: string) => string | null = teamRoleOf): boolean {
  const team = host.team_id;
  return typeof team === 'string' && team !== '' && roleOf(team) === 'connect';
}
