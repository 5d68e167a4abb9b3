import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { backupFileName, backupSummaryText, strengthFill, strengthLabel } from './backup';

beforeAll(() => initLanguage('uk'));

describe('backupSummaryText', () => {
  const cases: [string, Parameters<typeof backupSummaryText>[0], string][] = [
    ['nothing', { counts: {}, secrets: 0, keys: 0 }, 'порожня'],
    ['only settings', { counts: { settings: 1 }, secrets: 0, keys: 0 }, 'налаштування'],
    ['hosts with passwords only', { counts: { host: 3 }, secrets: 2, keys: 0 }, 'хостів: 3 (з паролями — 2)'],
    [
      'the table order, both brackets, settings last',
      { counts: { tunnel: 1, settings: 1, host: 2, host_ca: 1, group: 4, known_host: 2 }, secrets: 1, keys: 1 },
      'хостів: 2 (з паролями — 1, з ключами — 1) · груп: 4 · тунелів: 1 · довірених ключів серверів: 2 · центрів сертифікації: 1 · налаштування',
    ],
    ['zero counts and unknown kinds are left out', { counts: { note: 0, variable: 2, future: 5 }, secrets: 0, keys: 0 }, 'змінних: 2'],
  ];
  it.each(cases)('%s', (_name, summary, text) => expect(backupSummaryText(summary)).toBe(text));
});

describe('backupFileName', () => {
  it('takes the UTC date: 01:00 on 14 December in UTC+2 is still the 13th', () => {
    expect(backupFileName(new Date('2026-12-14T01:00:00+02:00'))).toBe('zarn-backup-2026-12-13.age');
    expect(backupFileName(new Date('2026-12-14T02:00:00+02:00'))).toBe('zarn-backup-2026-12-14.age');
  });
});

describe('the strength meter', () => {
  it.each([
    ['', null, 0, "Кілька слів, які легко запам'ятати й важко вгадати"],
    ['a', null, 20, ''],
    ['a', { score: 0, acceptable: false, warning: 'Щонайменше 10 символів' }, 20, 'Щонайменше 10 символів'],
    ['good phrase', { score: 4, acceptable: true, warning: null }, 100, 'Надійна'],
    ['weak phrase', { score: 2, acceptable: false, warning: 'Занадто простий — додайте слів або символів' }, 60, 'Занадто простий — додайте слів або символів'],
  ] as const)('%j with %j fills %d%% and reads %j', (phrase, strength, fill, label) => {
    expect(strengthFill(phrase, strength)).toBe(fill);
    expect(strengthLabel(phrase, strength)).toBe(label);
  });
});
