import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import type { SecretReminderRow } from '../../api/records';
import { remindersStore } from '../../reminders/reminders';
import { startSecretReminders } from '../../timers/catalogueJobs';
import { resetStores, seedStores } from '../../test/stores';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, render, type Rendered } from '../../test/render';
import { RemindersBanner, RemindersDialogHost } from './RemindersView';

beforeAll(() => initLanguage('uk'));

let open: SecretReminderRow[];
let dismissed: Record<string, unknown>[];
let view: Rendered;
let stop: () => void;

const row = (email: string, host: string, kind: string): SecretReminderRow => ({
  team_id: 't1', email, host_id: host, host_name: host, kind, created_at: 1,
});
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const groups = () =>
  [...document.querySelectorAll('.rm-group')].map((g) => [
    g.querySelector('h3')!.textContent,
    [...g.querySelectorAll('.rm-host')].map((h) => `${h.querySelector('.rm-host-name')!.textContent}: ${h.querySelector('.rm-kinds')!.textContent}`),
  ]);

beforeEach(async () => {
  resetStores();
  remindersStore.setState({ items: [], dialog: false });
  open = [row('ann@x', 'web', 'password'), row('ann@x', 'web', 'passphrase'), row('bob@x', 'web', 'proxy')];
  dismissed = [];
  fakeBackEnd({
    secret_reminders: () => open,
    secret_reminder_dismiss: (args) => {
      dismissed.push(args);
      open = open.filter((r) => !(r.team_id === args.teamId && r.email === args.email && r.host_id === args.hostId));
      return null;
    },
  });
  view = render(
    <>
      <RemindersBanner />
      <RemindersDialogHost />
    </>,
  );
  stop = startSecretReminders();
  await settle();
});
afterEach(() => {
  stop();
  view.unmount();
});

describe('secret reminders', () => {
  it('"Вже змінено" closes every kind of that host for that member only, then the last one closes all', async () => {
    expect(document.querySelector('.rm-banner')?.textContent).toBe('Змініть пароль на «web»Учасників вилучено з команди: 2');
    click(document.querySelector('.rm-banner')!);
    expect(groups()).toEqual([
      ['ann@x · команда', ['web: пароль, фраза ключа']],
      ['bob@x · команда', ['web: пароль проксі']],
    ]);
    click([...document.querySelectorAll('.rm-group')][0].querySelector('button[title]')!);
    await settle();
    expect(dismissed).toEqual([{ teamId: 't1', email: 'ann@x', hostId: 'web', kind: null }]);
    expect(groups()).toEqual([['bob@x · команда', ['web: пароль проксі']]]);
    click(document.querySelector('.rm-group button[title]')!);
    await settle();
    expect(document.querySelector('.rm-banner')).toBeNull();
    expect(document.querySelector('.z-dialog')).toBeNull();
    expect(remindersStore.getState().dialog).toBe(false);
  });

  it('refreshes whenever the host list is replaced', async () => {
    open = [row('ann@x', 'a', 'password'), row('ann@x', 'b', 'key')];
    act(() => seedStores({ hosts: [hostRow('a'), hostRow('b')] }));
    await settle();
    expect(document.querySelector('.rm-banner')?.textContent).toBe('Змініть паролі на 2 серверахann@x більше не в команді, а їх бачив(-ла)');
  });
});
