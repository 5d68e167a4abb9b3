import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { cursorPrompt, isPasswordPrompt, PasswordPromptWatcher, PROMPT_QUIET_MS, type BufferLike } from './passwordPrompt';

describe('the password-prompt test', () => {
  it.each<[string, boolean]>([
    ['[sudo] password for u: ', true],
    ['[sudo] password for alice:', true],
    ['Password:', true],
    ['Password: ', true],
    ["root@h's password: ", true],
    ['Пароль:', true],
    ['Пароль для alice: ', true],
    ['Passwort für x:', true],
    ['mot de passe :', true],
    ['Wachtwoord voor bob: ', true],
    ['Enter password for the web server:', true],
    ['(current) UNIX password: ', true],
    ['LDAP Password:', true],
    ['router>password:', true],
    ['Password:      \t  ', true],
    // new or repeated passwords and secrets other than a login password
    ['Retype new password:', false],
    ['New password:', false],
    ['Confirm password:', false],
    ['Verify password:', false],
    ['Password again:', false],
    ['Новий пароль:', false],
    ['Повторіть пароль:', false],
    ['Enter passphrase for key /k: ', false],
    ['Vault password: ', false],
    ['Token password:', false],
    ['Enter PIN password:', false],
    // typed text after a shell prompt
    ['$ x', false],
    ['user@h:~$ passwd', false],
    ['user@h:~$ echo password:', false],
    ['root@h:~# echo Password:', false],
    // too short, or no question at all
    ['pw: ', false],
    ['  :  ', false],
    ['', false],
    ['user@h:~$ ', false],
    ['password', false],
    ['Password: typed', false],
    ['mypassword:', false],
  ])('%j → %s', (text, shown) => {
    expect(isPasswordPrompt(text)).toBe(shown);
  });

  it('reads only the last 200 characters', () => {
    expect(isPasswordPrompt('New ' + 'x'.repeat(200) + ' Password:')).toBe(true);
    expect(isPasswordPrompt('New ' + 'x'.repeat(180) + ' Password:')).toBe(false);
  });
});

function buffer(text: string, over: Partial<BufferLike> = {}): BufferLike {
  return {
    type: 'normal',
    baseY: 10,
    viewportY: 10,
    cursorX: text.length,
    cursorY: 3,
    getLine: (y) => (y === 13 ? { translateToString: (_trim, start = 0, end = text.length) => (text + '   tail').slice(start, end) } : undefined),
    ...over,
  };
}

describe('the text before the cursor', () => {
  it('is read on the normal screen scrolled to the bottom only', () => {
    expect(cursorPrompt(buffer('Password: '))).toEqual({ text: 'Password: ', cell: { row: 3, col: 10 } });
    expect(cursorPrompt(buffer('Password: ', { type: 'alternate' }))).toBeNull();
    expect(cursorPrompt(buffer('Password: ', { viewportY: 4 }))).toBeNull();
  });
});

describe('the prompt watcher', () => {
  let screen: BufferLike;
  let live: boolean;
  let watcher: PasswordPromptWatcher;
  const at = () => watcher.cell.getState().at;

  beforeEach(() => {
    vi.useFakeTimers();
    screen = buffer('[sudo] password for u: ');
    live = true;
    watcher = new PasswordPromptWatcher({ live: () => live, buffer: () => screen });
  });
  afterEach(() => {
    watcher.dispose();
    vi.useRealTimers();
  });

  it('shows the cursor cell once the output has been quiet for a while', () => {
    watcher.output();
    vi.advanceTimersByTime(PROMPT_QUIET_MS - 1);
    watcher.output();
    vi.advanceTimersByTime(PROMPT_QUIET_MS - 1);
    expect(at()).toBeNull();
    vi.advanceTimersByTime(1);
    expect(at()).toEqual({ row: 3, col: 23 });
  });

  it('hides when the next quiet output is no prompt', () => {
    watcher.output();
    vi.advanceTimersByTime(PROMPT_QUIET_MS);
    screen = buffer('Retype new password: ');
    watcher.output();
    vi.advanceTimersByTime(PROMPT_QUIET_MS);
    expect(at()).toBeNull();
  });

  it.each<[string, () => void]>([
    ['without a live session', () => (live = false)],
    ['on the alternate screen', () => (screen = buffer('Password: ', { type: 'alternate' }))],
    ['while scrolled back', () => (screen = buffer('Password: ', { viewportY: 2 }))],
  ])('shows nothing %s', (_name, change) => {
    change();
    watcher.output();
    vi.advanceTimersByTime(PROMPT_QUIET_MS);
    expect(at()).toBeNull();
  });

  it.each<[string, boolean]>([
    ['a', false],
    ['\r', false],
    ['\x1bOA', false],
    ['\x1b[A', true],
    ['\x1b[<0;3;4M', true],
  ])('typing %j keeps the chip: %s', (data, kept) => {
    watcher.output();
    vi.advanceTimersByTime(PROMPT_QUIET_MS);
    watcher.input(data);
    expect(at() !== null).toBe(kept);
  });
});
