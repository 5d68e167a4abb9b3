// The import wizard on the fake bridge: the scan's blocks, a cloud account's and a file's rows,
// the template, the user boxes and what the import sends, and how each failure is shown.
import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { __receiveForTest } from '../../api/ipc';
import type { Candidate, ImportScanResult } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { pageState, resetStores } from '../../test/stores';
import { settingsStore } from '../../stores/settings';
import { IMPORT_PROGRESS, ImportWizardHost, TEMPLATE_DIALOG_TITLE } from './ImportWizard';
import { candidate } from '../../test/import';

beforeAll(() => initLanguage('uk'));

const scanReply = (candidates: Candidate[], more: Partial<ImportScanResult> = {}): ImportScanResult => ({
  ssh_config_path: '/home/u/.ssh/config',
  ssh_config_note: null,
  candidates,
  tailscale_note: null,
  tailscale_found: false,
  ...more,
});

let calls: [string, Record<string, unknown>][];
let view: Rendered;

function backEnd(responders: Record<string, Responder>) {
  calls = [];
  const all: Record<string, Responder> = {
    list_hosts: () => [hostRow('h1')],
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
    ...responders,
  };
  fakeBackEnd(Object.fromEntries(Object.entries(all).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push([cmd, args]), r(args))])));
}

const settle = () =>
  act(async () => {
    for (let i = 0; i < 100; i++) await Promise.resolve();
  });
const all = (sel: string) => [...document.querySelectorAll<HTMLElement>(sel)];
const click = (el: Element) => fire(el, mouse('click'));
const button = (text: string) => [...document.querySelectorAll('button')].find((b) => b.textContent?.trim() === text)!;
const importButton = () => [...document.querySelectorAll<HTMLButtonElement>('.z-dialog-foot button')].find((b) => b.textContent!.includes('Імпортувати'))!;
const toasts = () => dialogStore.getState().toasts.map((t) => [t.text, t.tone]);
const called = (cmd: string) => calls.filter(([c]) => c === cmd).map(([, a]) => a);
const block = (source: string) => document.querySelector<HTMLElement>(`[data-import-source="${source}"]`)!;
const rowsOf = (source: string) =>
  [...block(source).querySelectorAll<HTMLElement>('.iw-row')].map((r) => ({
    text: r.querySelector('.iw-name')!.textContent,
    ticked: r.querySelector<HTMLInputElement>('input')!.checked,
    address: r.querySelector('[data-address]')!.textContent,
    all: r.textContent,
  }));

function typeInto(el: HTMLInputElement, value: string) {
  act(() => {
    Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(el, value);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

async function open() {
  act(() => dialogActions.setImport(true));
  await settle();
}

beforeEach(() => {
  resetStores();
  view = render(<ImportWizardHost />);
});
afterEach(() => view.unmount());

describe('the scan', () => {
  it('lists one block per source in first-occurrence order, with its header, badges and notes', async () => {
    backEnd({
      import_scan: () =>
        scanReply(
          [
            candidate('ssh_config', 'web', { username: 'me', key_path: '/k/id_web', key_exists: false }),
            candidate('putty', 'router', { kind: 'telnet', port: 23, username: 'admin' }),
            candidate('ssh_config', 'db', { username: 'me', duplicate: true, jump: 'web' }),
            candidate('tailscale', 'pi', { username: 'root', online: true, os: 'linux', dns_name: 'pi.tail.ts.net', port: 2222, tailscale_ssh: true }),
            candidate('tailscale', 'phone', { username: 'root', online: false, os: 'iOS' }),
          ],
          { tailscale_note: 'Tailscale не запущено', ssh_config_note: 'Конфігурацію SSH прочитано не повністю: файли Include разом завеликі (понад 16 МБ)' },
        ),
    });
    await open();
    expect(all('[data-import-source]').map((b) => b.dataset.importSource)).toEqual(['ssh_config', 'putty', 'tailscale']);
    expect(block('ssh_config').querySelector('.iw-block-title')!.textContent).toBe('SSH CONFIG · 2');
    expect(block('ssh_config').textContent).toContain('/home/u/.ssh/config');
    expect(rowsOf('ssh_config')).toMatchObject([
      { text: 'web', ticked: true, address: 'me@web.example' },
      { text: 'db', ticked: false, address: 'me@db.example · через web' },
    ]);
    expect(rowsOf('ssh_config')[0].all).toContain(' ключ не знайдено');
    expect(rowsOf('ssh_config')[1].all).toContain('вже є');
    expect(block('ssh_config').querySelectorAll('.iw-row-dup')).toHaveLength(1);
    expect(rowsOf('putty')).toMatchObject([{ ticked: true, address: 'admin@router.example:23' }]);
    expect(rowsOf('putty')[0].all).toContain('Telnet');
    expect(rowsOf('tailscale')).toMatchObject([
      { text: 'pi', ticked: true, address: 'root@pi.example · pi.tail.ts.net:2222' },
      { text: 'phone', ticked: false },
    ]);
    expect(rowsOf('tailscale')[1].all).toContain('не в мережі');
    expect(document.querySelector('[data-tailscale-note]')!.textContent).toContain('Tailscale не запущено');
    expect(document.querySelector('[data-ssh-config-note]')!.textContent).toBe(
      'Конфігурацію SSH прочитано не повністю: файли Include разом завеликі (понад 16 МБ)',
    );
    expect(document.querySelector('.z-dialog')!.textContent).toContain('Хости з ProxyJump');
    expect(importButton().textContent).toBe(' Імпортувати 3');
    // The block's link ticks every row, then unticks them all.
    click(block('tailscale').querySelector('.iw-all')!);
    expect(rowsOf('tailscale').map((r) => r.ticked)).toEqual([true, true]);
    expect(block('tailscale').querySelector('.iw-all')!.textContent).toBe('Зняти всі');
    click(block('tailscale').querySelector('.iw-all')!);
    expect(rowsOf('tailscale').map((r) => r.ticked)).toEqual([false, false]);
    expect(importButton().textContent).toBe(' Імпортувати 2');
  });

  it('a failed scan shows its text and closes the wizard', async () => {
    backEnd({ import_scan: () => Promise.reject({ kind: 'storage', message: 'database is locked' }) });
    await open();
    expect(toasts()).toEqual([['database is locked', 'error']]);
    expect(dialogStore.getState().importOpen).toBe(false);
    expect(document.querySelector('.z-dialog')).toBeNull();
  });

  it('a scan that finds nothing says so, and nothing can be imported', async () => {
    backEnd({ import_scan: () => scanReply([], { ssh_config_path: null }) });
    await open();
    expect(document.querySelector('[data-nothing-local]')!.textContent).toContain('~/.ssh/config.');
    expect(importButton().disabled).toBe(true);
    expect(importButton().textContent).toBe(' Імпортувати ');
  });
});

describe('a file', () => {
  const pick = (path: string | null) => ({ 'plugin:dialog|open': () => path });

  it('replaces the rows of its sources only, and a failure leaves the list as it was', async () => {
    let reply: () => unknown = () => [candidate('mobaxterm', 'm2'), candidate('csv', 'c1', { duplicate: true })];
    backEnd({
      import_scan: () => scanReply([candidate('ssh_config', 's1'), candidate('mobaxterm', 'm1')]),
      import_file: () => reply(),
      ...pick('/home/u/hosts.csv'),
    });
    await open();
    click(button('Вибрати файл…'));
    await settle();
    expect(called('plugin:dialog|open')[0]).toMatchObject({ options: { multiple: false, directory: false } });
    expect((called('plugin:dialog|open')[0].options as { filters: unknown }).filters).toEqual([
      { name: 'Сесії, інвентарі й таблиці', extensions: ['csv', 'mxtsessions', 'ini', 'yml', 'yaml', 'cfg', 'txt'] },
      { name: 'Усі файли', extensions: ['*'] },
    ]);
    expect(called('import_file')).toEqual([{ path: '/home/u/hosts.csv' }]);
    expect(all('[data-import-source]').map((b) => b.dataset.importSource)).toEqual(['ssh_config', 'mobaxterm', 'csv']);
    expect(rowsOf('mobaxterm')).toMatchObject([{ text: 'm2', ticked: true }]);
    expect(rowsOf('csv')).toMatchObject([{ text: 'c1', ticked: false }]);
    expect(toasts()).toEqual([['Знайдено хостів: 2', 'ok']]);

    reply = () => Promise.reject({ kind: 'invalid', message: 'Файл завеликий' });
    click(button('Вибрати файл…'));
    await settle();
    expect(toasts()[1]).toEqual(['Файл завеликий', 'error']);
    expect(all('.iw-row').length).toBe(3);
  });

  it('a reply that comes before the scan’s is kept, ticked, after the scan rows', async () => {
    let answerScan: (r: ImportScanResult) => void = () => undefined;
    backEnd({
      import_scan: () => new Promise((resolve) => (answerScan = resolve)),
      import_file: () => [candidate('csv', 'c1')],
      ...pick('/home/u/hosts.csv'),
    });
    await open();
    expect(document.querySelector('.z-dialog')!.textContent).toContain('Шукаю збережені хости…');
    click(button('Вибрати файл…'));
    await settle();
    answerScan(scanReply([candidate('ssh_config', 's1')]));
    await settle();
    expect(all('[data-import-source]').map((b) => b.dataset.importSource)).toEqual(['ssh_config', 'csv']);
    expect(rowsOf('csv')).toMatchObject([{ text: 'c1', ticked: true }]);
    expect(importButton().textContent).toBe(' Імпортувати 2');
  });

  it('a cancelled dialog does nothing', async () => {
    backEnd({ import_scan: () => scanReply([candidate('ssh_config', 's1')]), ...pick(null) });
    await open();
    click(button('Вибрати файл…'));
    await settle();
    expect(called('import_file')).toEqual([]);
    expect(toasts()).toEqual([]);
  });
});

describe('the CSV template', () => {
  it('is saved where the dialog says, and a failure shows its text', async () => {
    let saved: () => unknown = () => null;
    backEnd({ import_scan: () => scanReply([]), 'plugin:dialog|save': () => '/home/u/zarn-hosts.csv', import_csv_template: () => saved() });
    await open();
    click(button('Шаблон CSV…'));
    await settle();
    expect(called('plugin:dialog|save')).toEqual([
      { options: { title: TEMPLATE_DIALOG_TITLE, defaultPath: 'zarn-hosts.csv', filters: [{ name: 'CSV', extensions: ['csv'] }] } },
    ]);
    expect(called('import_csv_template')).toEqual([{ path: '/home/u/zarn-hosts.csv' }]);
    expect(toasts()).toEqual([['Шаблон збережено: /home/u/zarn-hosts.csv', 'ok']]);
    saved = () => Promise.reject({ kind: 'invalid', message: 'Не вдалося зберегти: No such file or directory' });
    click(button('Шаблон CSV…'));
    await settle();
    expect(toasts()[1]).toEqual(['Не вдалося зберегти: No such file or directory', 'error']);
  });
});

describe('importing', () => {
  const scan = () =>
    scanReply([
      candidate('aws', 'e1', { username: 'ec2-user', online: true }),
      candidate('aws', 'e2', { online: true }),
      candidate('tailscale', 'pi', { username: 'pi' }),
      candidate('ssh_config', 's1', { username: 'me' }),
    ]);

  it('the AWS box’s trimmed text is every AWS row’s user, shown and sent', async () => {
    backEnd({ import_scan: scan, import_apply: (a) => (a.items as unknown[]).length });
    await open();
    const box = block('aws').querySelector<HTMLInputElement>('input[aria-label="Користувач для серверів AWS EC2"]')!;
    expect(box.placeholder).toBe('за образом');
    expect(rowsOf('aws').map((r) => r.address)).toEqual(['ec2-user@e1.example', 'root@e2.example']);
    typeInto(box, ' ubuntu ');
    expect(rowsOf('aws').map((r) => r.address)).toEqual(['ubuntu@e1.example', 'ubuntu@e2.example']);
    expect(block('tailscale').querySelector<HTMLInputElement>('input[aria-label="Користувач для пристроїв Tailscale"]')!.value).toBe('root');
    expect(rowsOf('tailscale')[0].address).toBe('root@pi.example');
    click(importButton());
    await settle();
    expect((called('import_apply')[0].items as Candidate[]).map((c) => [c.name, c.username])).toEqual([
      ['e1', 'ubuntu'],
      ['e2', 'ubuntu'],
      ['pi', 'root'],
      ['s1', 'me'],
    ]);
    expect(toasts()).toEqual([['Імпортовано хостів: 4', 'ok']]);
    expect(dialogStore.getState().importOpen).toBe(false);
    expect(catalogueStore.getState().hosts.map((h) => h.id)).toEqual(['h1']);
  });

  it('a saved import closes the wizard even when the list cannot be read again; that is told apart', async () => {
    backEnd({ import_scan: scan, import_apply: () => 4, list_hosts: () => Promise.reject({ kind: 'storage', message: 'disk I/O error' }) });
    await open();
    click(importButton());
    await settle();
    expect(toasts()).toEqual([
      ['Імпортовано хостів: 4', 'ok'],
      ['disk I/O error', 'error'],
    ]);
    expect(dialogStore.getState().importOpen).toBe(false);
  });

  it('a failed import keeps the wizard open with its list and ticks', async () => {
    backEnd({ import_scan: scan, import_apply: () => Promise.reject({ kind: 'invalid', message: 'Zarn заблоковано' }) });
    await open();
    click(block('ssh_config').querySelector('.iw-row input')!);
    click(importButton());
    await settle();
    expect(toasts()).toEqual([['Zarn заблоковано', 'error']]);
    expect(dialogStore.getState().importOpen).toBe(true);
    expect(called('list_hosts')).toEqual([]);
    expect(rowsOf('ssh_config')[0].ticked).toBe(false);
    expect(importButton().disabled).toBe(false);
    expect(importButton().textContent).toBe(' Імпортувати 3');
  });
});

describe('the cloud panel', () => {
  const panel = () => document.querySelector<HTMLElement>('[data-testid="cloud-import"]')!;
  const provider = (p: string) => panel().querySelector<HTMLButtonElement>(`[data-provider="${p}"]`)!;
  const boxes = () => [...panel().querySelectorAll<HTMLInputElement>('input')];
  const box = (label: string) => panel().querySelector<HTMLInputElement>(`input[aria-label="${label}"]`)!;
  const fetchButton = () => [...panel().querySelectorAll<HTMLButtonElement>('button')].find((b) => b.textContent === 'Отримати сервери')!;
  const errorBox = () => panel().querySelector('[role="alert"]')?.textContent ?? null;
  const listed = (replies: Record<string, () => unknown>) => ({ import_cloud: (a: Record<string, unknown>) => replies[(a.creds as { provider: string }).provider]() });

  it('offers the five providers, and each form asks for what its provider needs', async () => {
    backEnd({ import_scan: () => scanReply([]) });
    await open();
    expect([...panel().querySelectorAll('[data-provider]')].map((b) => b.textContent)).toEqual(['Hetzner Cloud', 'DigitalOcean', 'AWS EC2', 'Google Cloud', 'Azure']);
    expect(boxes()).toEqual([]);
    const forms: [string, [string, string, string][], string][] = [
      ['hetzner', [['API-токен', 'password', 'API-токен']], 'Hetzner Console → проєкт'],
      ['digitalocean', [['API-токен', 'password', 'API-токен']], 'DigitalOcean → API → Tokens'],
      [
        'aws',
        [
          ['Access key ID', 'text', 'Access key ID'],
          ['Secret access key', 'password', 'Secret access key'],
          ['Регіони AWS', 'text', 'Регіони: порожньо — усі ввімкнені, або eu-central-1, us-east-1'],
        ],
        'Потрібні лише права ec2:DescribeInstances',
      ],
      [
        'gcp',
        [
          ['Токен доступу', 'password', 'Токен доступу'],
          ['Проєкти Google Cloud', 'text', 'Project ID: порожньо — усі доступні проєкти'],
        ],
        'gcloud auth print-access-token',
      ],
      [
        'azure',
        [
          ['Токен доступу', 'password', 'Токен доступу'],
          ['Підписки Azure', 'text', 'Subscription ID: порожньо — усі доступні підписки'],
        ],
        'az account get-access-token',
      ],
    ];
    for (const [p, fields, hint] of forms) {
      click(provider(p));
      expect(provider(p).getAttribute('aria-pressed')).toBe('true');
      expect(boxes().map((b) => [b.getAttribute('aria-label'), b.type, b.placeholder])).toEqual(fields);
      // The first box takes the focus: the key ID for AWS, else the token.
      expect(document.activeElement).toBe(boxes()[0]);
      const note = panel().querySelector('.mx-note')!.textContent!;
      expect(note).toContain(hint);
      expect(note.endsWith(' Ключ використовується лише для цього запиту й ніде не зберігається.')).toBe(true);
    }
    click(provider('azure'));
    expect(provider('azure').getAttribute('aria-pressed')).toBe('false');
    expect(boxes()).toEqual([]);
  });

  it('sends what was typed, lists the servers in their own block, counts them and closes the form', async () => {
    backEnd({
      import_scan: () => scanReply([candidate('ssh_config', 's1')]),
      ...listed({ hetzner: () => [candidate('hetzner', 'web', { online: true, username: 'root', os: 'ubuntu' }), candidate('hetzner', 'win', { online: true, os: 'windows' })] }),
    });
    await open();
    click(provider('hetzner'));
    expect(fetchButton().disabled).toBe(true);
    typeInto(box('API-токен'), '   ');
    expect(fetchButton().disabled).toBe(true);
    // Enter does nothing while the button is disabled.
    fire(box('API-токен'), key('Enter'));
    await settle();
    expect(called('import_cloud')).toEqual([]);
    typeInto(box('API-токен'), ' hz-token ');
    expect(fetchButton().disabled).toBe(false);
    fire(box('API-токен'), key('Enter'));
    await settle();
    expect(called('import_cloud')).toEqual([{ creds: { provider: 'hetzner', token: ' hz-token ', key_id: '', regions: '', project: '' } }]);
    expect(provider('hetzner').textContent).toBe('Hetzner Cloud ✓ 2');
    expect(provider('hetzner').getAttribute('aria-pressed')).toBe('false');
    expect(boxes()).toEqual([]);
    expect(all('[data-import-source]').map((b) => b.dataset.importSource)).toEqual(['ssh_config', 'hetzner']);
    expect(block('hetzner').querySelector('.iw-block-title')!.textContent).toBe('HETZNER CLOUD · 2');
    expect(rowsOf('hetzner')).toMatchObject([
      { text: 'web', ticked: true, address: 'root@web.example' },
      { text: 'win', ticked: false },
    ]);
    expect(block('hetzner').querySelector('input[aria-label="Користувач для серверів Hetzner Cloud"]')).not.toBeNull();
    expect(document.querySelector('.z-dialog')!.textContent).toContain('Сервери з хмари потраплять у групу');
    // The token is gone with the form: choosing the provider again shows an empty box.
    click(provider('hetzner'));
    expect(box('API-токен').value).toBe('');
  });

  it('fetching DigitalOcean twice replaces its rows and count, while the other rows keep their ticks', async () => {
    let droplets = [candidate('digitalocean', 'd1', { online: true }), candidate('digitalocean', 'd2', { online: true })];
    backEnd({
      import_scan: () => scanReply([candidate('ssh_config', 's1'), candidate('ssh_config', 's2')]),
      ...listed({ digitalocean: () => droplets, hetzner: () => [candidate('hetzner', 'h1', { online: true }), candidate('hetzner', 'h2', { online: true })] }),
    });
    await open();
    const fetchFrom = async (p: string) => {
      click(provider(p));
      typeInto(box('API-токен'), 'tok');
      click(fetchButton());
      await settle();
    };
    await fetchFrom('hetzner');
    await fetchFrom('digitalocean');
    // Ticks changed by hand elsewhere, and on the first droplet.
    click(block('ssh_config').querySelector('.iw-row input')!);
    click(block('hetzner').querySelectorAll('.iw-row input')[1]);
    click(block('digitalocean').querySelector('.iw-row input')!);
    expect(provider('digitalocean').textContent).toBe('DigitalOcean ✓ 2');
    droplets = [candidate('digitalocean', 'd3', { online: true }), candidate('digitalocean', 'd4', { online: false }), candidate('digitalocean', 'd5', { duplicate: true })];
    await fetchFrom('digitalocean');
    expect(provider('digitalocean').textContent).toBe('DigitalOcean ✓ 3');
    expect(provider('hetzner').textContent).toBe('Hetzner Cloud ✓ 2');
    expect(rowsOf('ssh_config').map((r) => [r.text, r.ticked])).toEqual([
      ['s1', false],
      ['s2', true],
    ]);
    expect(rowsOf('hetzner').map((r) => [r.text, r.ticked])).toEqual([
      ['h1', true],
      ['h2', false],
    ]);
    expect(rowsOf('digitalocean').map((r) => [r.text, r.ticked])).toEqual([
      ['d3', true],
      ['d4', false],
      ['d5', false],
    ]);
    expect(rowsOf('digitalocean')[1].all).toContain('вимкнено');
    expect(importButton().textContent).toBe(' Імпортувати 3');
  });

  it('a listing that comes before the scan’s reply is still listed after it', async () => {
    let answerScan: (r: ImportScanResult) => void = () => undefined;
    backEnd({ import_scan: () => new Promise((resolve) => (answerScan = resolve)), ...listed({ digitalocean: () => [candidate('digitalocean', 'd1', { online: true })] }) });
    await open();
    click(provider('digitalocean'));
    typeInto(box('API-токен'), 'tok');
    click(fetchButton());
    await settle();
    expect(document.querySelector('.z-dialog')!.textContent).toContain('Шукаю збережені хости…');
    expect(rowsOf('digitalocean')).toMatchObject([{ text: 'd1', ticked: true }]);
    answerScan(scanReply([candidate('putty', 'p1')]));
    await settle();
    expect(all('[data-import-source]').map((b) => b.dataset.importSource)).toEqual(['putty', 'digitalocean']);
    expect(rowsOf('digitalocean')).toMatchObject([{ text: 'd1', ticked: true }]);
    expect(provider('digitalocean').textContent).toBe('DigitalOcean ✓ 1');
    expect(importButton().textContent).toBe(' Імпортувати 2');
  });

  it('AWS needs the key ID; the regions stay for the next listing; the box’s " ubuntu " is every AWS row’s user', async () => {
    backEnd({
      import_scan: () => scanReply([candidate('tailscale', 'pi', { username: 'pi' })]),
      ...listed({ aws: () => [candidate('aws', 'e1', { username: 'ec2-user', online: true }), candidate('aws', 'e2', { username: 'admin', online: true })] }),
      import_apply: (a) => (a.items as unknown[]).length,
    });
    await open();
    click(provider('aws'));
    typeInto(box('Secret access key'), 'secret');
    expect(fetchButton().disabled).toBe(true);
    typeInto(box('Access key ID'), '  ');
    expect(fetchButton().disabled).toBe(true);
    typeInto(box('Регіони AWS'), 'eu-central-1, us-east-1');
    // Another provider and back: the secrets are gone, the regions stay.
    click(provider('gcp'));
    click(provider('aws'));
    expect([box('Access key ID').value, box('Secret access key').value, box('Регіони AWS').value]).toEqual(['', '', 'eu-central-1, us-east-1']);
    typeInto(box('Access key ID'), 'AKIAEXAMPLE');
    typeInto(box('Secret access key'), 'secret');
    fire(box('Регіони AWS'), key('Enter'));
    await settle();
    // No session token is ever sent.
    expect(called('import_cloud')).toEqual([
      { creds: { provider: 'aws', token: 'secret', key_id: 'AKIAEXAMPLE', regions: 'eu-central-1, us-east-1', project: '' } },
    ]);
    expect(rowsOf('aws').map((r) => r.address)).toEqual(['ec2-user@e1.example', 'admin@e2.example']);
    typeInto(block('aws').querySelector<HTMLInputElement>('input[aria-label="Користувач для серверів AWS EC2"]')!, ' ubuntu ');
    expect(rowsOf('aws').map((r) => r.address)).toEqual(['ubuntu@e1.example', 'ubuntu@e2.example']);
    click(importButton());
    await settle();
    expect((called('import_apply')[0].items as Candidate[]).map((c) => [c.name, c.username])).toEqual([
      ['pi', 'root'],
      ['e1', 'ubuntu'],
      ['e2', 'ubuntu'],
    ]);
  });

  it('the scope box goes with Google Cloud and Azure only', async () => {
    backEnd({ import_scan: () => scanReply([]), ...listed({ gcp: () => [], azure: () => [], digitalocean: () => [] }) });
    await open();
    click(provider('gcp'));
    typeInto(box('Токен доступу'), 'ya29');
    typeInto(box('Проєкти Google Cloud'), 'web-prod, db-prod');
    click(fetchButton());
    await settle();
    click(provider('azure'));
    expect(box('Підписки Azure').value).toBe('');
    typeInto(box('Токен доступу'), 'eyJ');
    typeInto(box('Підписки Azure'), '00000000-0000-0000-0000-000000000001');
    click(fetchButton());
    await settle();
    expect(called('import_cloud').map((a) => (a.creds as { project: string }).project)).toEqual(['web-prod, db-prod', '00000000-0000-0000-0000-000000000001']);
    // An empty account is a listing too.
    expect(provider('gcp').textContent).toBe('Google Cloud ✓ 0');
    expect(all('[data-import-source]')).toEqual([]);
  });

  it('a failure shows its text in the form, which keeps what was typed; the button waits while a listing runs', async () => {
    let answer: (v: unknown) => void = () => undefined;
    let fail: (e: unknown) => void = () => undefined;
    backEnd({ import_scan: () => scanReply([]), import_cloud: () => new Promise((resolve, reject) => ((answer = resolve), (fail = reject))) });
    await open();
    click(provider('gcp'));
    typeInto(box('Токен доступу'), 'ya29');
    typeInto(box('Проєкти Google Cloud'), 'web-prod');
    click(fetchButton());
    await settle();
    expect(fetchButton().disabled).toBe(true);
    expect(fetchButton().querySelector('.z-spinner')).not.toBeNull();
    fire(box('Токен доступу'), key('Enter'));
    await settle();
    expect(called('import_cloud')).toHaveLength(1);
    fail({ kind: 'connection', message: 'Google Cloud: імпорт звідси ще не підтримується' });
    await settle();
    expect(errorBox()).toBe('Google Cloud: імпорт звідси ще не підтримується');
    expect([box('Токен доступу').value, box('Проєкти Google Cloud').value]).toEqual(['ya29', 'web-prod']);
    expect(fetchButton().disabled).toBe(false);
    expect(provider('gcp').textContent).toBe('Google Cloud');
    // A second try clears the old text; choosing another provider clears it too.
    click(fetchButton());
    await settle();
    expect(errorBox()).toBeNull();
    answer([]);
    await settle();
    click(provider('hetzner'));
    expect(errorBox()).toBeNull();
    expect(toasts()).toEqual([]);
  });

  it('keeps the token and secrets out of every store and of the page storage, and drops them when the wizard closes', async () => {
    localStorage.clear();
    sessionStorage.clear();
    backEnd({ import_scan: () => scanReply([]), ...listed({ digitalocean: () => [candidate('digitalocean', 'd1', { online: true })] }) });
    await open();
    const everywhere = () =>
      JSON.stringify([pageState(), settingsStore.getState(), Object.entries(localStorage), Object.entries(sessionStorage), document.cookie]);
    click(provider('digitalocean'));
    typeInto(box('API-токен'), 'dop_v1_listed');
    click(fetchButton());
    await settle();
    click(provider('aws'));
    typeInto(box('Access key ID'), 'AKIA_TYPED');
    typeInto(box('Secret access key'), 'secret_typed');
    typeInto(box('Регіони AWS'), 'eu-west-1');
    expect(everywhere()).not.toMatch(/dop_v1_listed|AKIA_TYPED|secret_typed/);
    fire(document, key('Escape'));
    await settle();
    expect(dialogStore.getState().importOpen).toBe(false);
    expect(everywhere()).not.toMatch(/dop_v1_listed|AKIA_TYPED|secret_typed|eu-west-1/);
    await open();
    expect(provider('digitalocean').textContent).toBe('DigitalOcean');
    click(provider('aws'));
    expect(boxes().map((b) => b.value)).toEqual(['', '', '']);
  });
});

describe('a long list', () => {
  const many = (n: number) => scanReply(Array.from({ length: n }, (_, i) => candidate('ssh_config', `c${i}`, { username: 'me' })));
  const scrollRows = (source: string, top: number) =>
    act(() => {
      const rows = block(source).querySelector<HTMLElement>('.iw-rows')!;
      Object.defineProperty(rows, 'clientHeight', { configurable: true, value: 300 });
      rows.scrollTop = top;
      rows.dispatchEvent(new Event('scroll'));
    });
  const rowInput = (name: string) => [...block('ssh_config').querySelectorAll('.iw-row')].find((r) => r.querySelector('.iw-name')!.textContent === name)!.querySelector('input')!;

  it('draws only the rows in view; a tick after a scroll and the block’s select-all reach the right rows', async () => {
    backEnd({ import_scan: () => many(5000), import_apply: (a) => (a.items as unknown[]).length });
    await open();
    expect(block('ssh_config').querySelector('.iw-block-title')!.textContent).toBe('SSH CONFIG · 5000');
    expect(all('.iw-row').length).toBeLessThan(60);
    expect(rowsOf('ssh_config')[0].text).toBe('c0');
    expect(importButton().textContent).toBe(' Імпортувати 5000');

    scrollRows('ssh_config', 42 * 3000);
    expect(all('.iw-row').length).toBeLessThan(60);
    click(rowInput('c3000'));
    expect(rowInput('c3000').checked).toBe(false);
    expect(importButton().textContent).toBe(' Імпортувати 4999');

    for (const [label, count] of [
      ['Вибрати всі', ' Імпортувати 5000'],
      ['Зняти всі', ' Імпортувати '],
    ]) {
      click(button(label));
      expect(importButton().textContent).toBe(count);
    }
    expect(rowInput('c3001').checked).toBe(false);
    click(button('Вибрати всі'));
    click(rowInput('c3000'));
    scrollRows('ssh_config', 0);
    expect(rowsOf('ssh_config')[0]).toMatchObject({ text: 'c0', ticked: true });
    click(importButton());
    await settle();
    const sent = (called('import_apply')[0].items as Candidate[]).map((c) => c.name);
    expect(sent.length).toBe(4999);
    expect(sent).not.toContain('c3000');
  });

  it.each([
    { what: 'every part taken', refused: null, saved: 12000 },
    { what: 'the second part refused', refused: 1, saved: null },
  ])('sends over 5000 picked hosts in parts of 2000 under one id and applies them once: $what', async ({ refused, saved }) => {
    backEnd({
      import_scan: () => many(12001),
      import_stage: (a) => (a.part === refused ? Promise.reject({ kind: 'invalid', message: 'refused part' }) : 0),
      import_apply_staged: () => 12000,
    });
    await open();
    click(rowInput('c0'));
    click(importButton());
    await settle();
    const parts = called('import_stage');
    const names = parts.map((p) => (p.items as Candidate[]).map((c) => c.name));
    expect(parts.map((p, i) => [p.part, names[i].length])).toEqual(
      refused === null ? [0, 1, 2, 3, 4, 5].map((n) => [n, 2000]) : [[0, 2000], [1, 2000]],
    );
    expect(new Set(parts.map((p) => p.importId)).size).toBe(1);
    expect(names.flat().slice(0, 2)).toEqual(['c1', 'c2']);
    expect(names[1][0]).toBe('c2001');
    expect(called('import_apply')).toEqual([]);
    if (saved === null) {
      expect(called('import_apply_staged')).toEqual([]);
      expect(toasts()).toEqual([['refused part', 'error']]);
      expect(importButton().disabled).toBe(false);
      return;
    }
    expect(called('import_apply_staged')).toEqual([{ importId: parts[0].importId, parts: 6 }]);
    expect(names.flat().length).toBe(12000);
    expect(toasts().at(-1)).toEqual(['Імпортовано хостів: 12000', 'ok']);
  });

  it('shows the count the back end reports while the import runs, and drops it when the import fails', async () => {
    const answers: ((r: unknown) => void)[] = [];
    const fails: ((e: unknown) => void)[] = [];
    backEnd({ import_scan: () => many(3), import_apply: () => new Promise((resolve, reject) => (answers.push(resolve), fails.push(reject))) });
    await open();
    const line = () => document.querySelector('[data-import-progress]')?.textContent ?? null;
    act(() => __receiveForTest([['e', IMPORT_PROGRESS, { done: 1, total: 3 }]]));
    expect(line()).toBe(null);

    click(importButton());
    await settle();
    expect(importButton().disabled).toBe(true);
    for (const [done, shown] of [
      [1000, 'Імпортовано 1000 з 3000'],
      [3000, 'Імпортовано 3000 з 3000'],
    ] as const) {
      act(() => __receiveForTest([['e', IMPORT_PROGRESS, { done, total: 3000 }]]));
      expect(line()).toBe(shown);
    }
    fails[0]({ kind: 'storage', message: 'disk full' });
    await settle();
    expect(line()).toBe(null);
    expect(toasts()).toEqual([['disk full', 'error']]);

    click(importButton());
    await settle();
    act(() => __receiveForTest([['e', IMPORT_PROGRESS, { done: 3, total: 3 }]]));
    expect(line()).toBe('Імпортовано 3 з 3');
    answers[1](3);
    await settle();
    expect(dialogStore.getState().importOpen).toBe(false);
    expect(toasts().at(-1)).toEqual(['Імпортовано хостів: 3', 'ok']);
  });
});
