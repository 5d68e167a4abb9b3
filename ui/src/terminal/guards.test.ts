import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import {
  askDangers,
  guardedHostNames,
  hasControlChars,
  insertNeedsConfirm,
  pasteLines,
  prodCommandQuestion,
  prodPasteQuestion,
  screenshotName,
  shellQuote,
  shellQuoteList,
} from './guards';

beforeAll(() => initLanguage('uk'));

describe('guardedHostNames', () => {
  const hosts = [
    { id: 'a', name: 'web-01', prod: true },
    { id: 'b', name: 'web-02', prod: false },
    { id: 'c', name: 'db', prod: true },
    { id: 'd', name: 'web-01', prod: true },
  ];
  it.each([
    [['b'], []],
    [['a'], ['web-01']],
    [['b', 'c', 'a'], ['db', 'web-01']],
    [['a', 'a', 'd'], ['web-01']],
    [['local:bash', 'gone'], []],
  ])('%j', (ids, names) => {
    expect(guardedHostNames(ids, hosts)).toEqual(names);
  });
});

describe('the paste question for production hosts', () => {
  it('two commands and two empty lines: two lines, their preview, the dangers, run at once', () => {
    const text = 'cd /srv\r\nrm -rf build\n\n \n';
    expect(pasteLines(text)).toEqual(['cd /srv', 'rm -rf build']);
    expect(prodPasteQuestion(['web-01'], text, ['deletes_files'], false)).toEqual({
      title: 'Вставити на робочий сервер «web-01»?',
      message:
        'Рядків: 2\n\ncd /srv\nrm -rf build\n\n• Видаляє файли — перевірте шлях\n\n' +
        'Цей shell виконає кожен рядок, крім останнього, одразу після вставки.',
      confirmLabel: 'Вставити й виконати',
      danger: true,
      focusCancel: true,
    });
  });

  it('with bracketed paste it only inserts; several hosts are named together', () => {
    const q = prodPasteQuestion(['web-01', 'db'], 'a\nb', [], true);
    expect(q.title).toBe('Вставити на робочі сервери «web-01», «db»?');
    expect(q.confirmLabel).toBe('Вставити');
    expect(q.message).toBe('Рядків: 2\n\na\nb\n\nРядки не виконаються, доки ви не натиснете Enter.');
  });

  it('shows six lines at most, each cut to 120 characters, and counts the rest', () => {
    const long = 'x'.repeat(121);
    const lines = [long, 'x'.repeat(120), '3', '4', '5', '6', '7', '8', '9'];
    const preview = prodPasteQuestion(['p'], lines.join('\n'), [], false).message.split('\n\n')[1].split('\n');
    expect(preview).toEqual([`${'x'.repeat(119)}…`, 'x'.repeat(120), '3', '4', '5', '6', '… (+3)']);
  });

  it('a lone CR counts as a line break; one line always stays', () => {
    expect(pasteLines('a\rb')).toEqual(['a', 'b']);
    expect(pasteLines('\n\n')).toEqual(['']);
  });
});

describe('the Enter question and dangers', () => {
  it('names the dangers one per line under the trimmed command', () => {
    expect(prodCommandQuestion(['db'], '  systemctl stop sshd ', ['kills_ssh', 'something_new'])).toEqual({
      title: 'Виконати на робочому сервері «db»?',
      message: 'systemctl stop sshd\n\n• Зупиняє SSH — ви можете втратити доступ до сервера\n• something_new',
      confirmLabel: 'Виконати',
      danger: true,
      focusCancel: true,
    });
  });

  it('names several production hosts together', () => {
    expect(prodCommandQuestion(['web-01', 'db'], 'reboot', ['power_off']).title).toBe('Виконати на робочих серверах «web-01», «db»?');
  });

  it('a failing check or an odd answer counts as no danger', async () => {
    expect(await askDangers(async () => ['power_off', 3], 'reboot')).toEqual(['power_off']);
    expect(await askDangers(async () => ({ x: 1 }), 'reboot')).toEqual([]);
    expect(await askDangers(() => Promise.reject({ kind: 'unknown_command', name: 'command_dangers', message: 'Command command_dangers not found' }), 'reboot')).toEqual([]);
  });
});

describe('inserting prepared text', () => {
  it.each([
    ['ls\nrm x', false, false, true],
    ['ls\n', false, false, false],
    ['ls\nrm x', true, false, false],
    ['ls\nrm x', false, true, false],
  ])('%j safePaste=%s guarded=%s asks=%s', (text, safe, guarded, asks) => {
    expect(insertNeedsConfirm(text, safe, guarded)).toBe(asks);
  });
});

describe('shellQuote and screenshotName', () => {
  it.each([
    ['/home/anna/shot.png', '/home/anna/shot.png'],
    ['~/a+b@c%d:e,f=g-h_i.j', '~/a+b@c%d:e,f=g-h_i.j'],
    ['/tmp/my shot.png', "'/tmp/my shot.png'"],
    ["/tmp/it's.png", "'/tmp/it'\\''s.png'"],
    ['/tmp/$(x)', "'/tmp/$(x)'"],
    ['/tmp/знімок.png', "'/tmp/знімок.png'"],
    ['/tmp/a;b&c|d', "'/tmp/a;b&c|d'"],
    ['/tmp/*?[x]', "'/tmp/*?[x]'"],
    ["/tmp/'", "'/tmp/'\\'''"],
    ['', "''"],
    ['/tmp/a\tb', "'/tmp/a\tb'"],
  ])('%s', (path, quoted) => {
    expect(shellQuote(path)).toBe(quoted);
  });

  it.each([
    ['/home/u/plain.txt', false],
    ['/home/u/знімок екрана.png', false],
    ['/home/u/a\tb', true],
    ['/home/u/a\nb', true],
    ['/home/u/a\rb', true],
    ['/home/u/\x03rm -rf ~', true],
    ['/home/u/\x1b[201~', true],
    ['/home/u/\x00', true],
    ['/home/u/\x7f', true],
    ['/home/u/\u0085', true],
    ['/home/u/\u009b2J', true],
    ['/home/u/\u00a0nbsp', false],
  ])('control characters in %j: %s', (path, control) => {
    expect(hasControlChars(path)).toBe(control);
    // Whatever happens to such a path, the quoting never leaves one bare.
    if (control) expect(shellQuote(path).startsWith("'")).toBe(true);
  });

  it('joins paths with spaces and ends with one', () => {
    expect(shellQuoteList(['/a', '/b c'])).toBe("/a '/b c' ");
  });

  it('names a screenshot by local date and time', () => {
    expect(screenshotName(new Date(2025, 0, 9, 7, 5, 3))).toBe('screenshot-2025-01-09_070503.png');
  });
});
