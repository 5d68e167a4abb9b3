import { afterAll, describe, expect, it } from 'vitest';
import { initLanguage, tr, trAs } from './tr';

afterAll(() => initLanguage());

describe('tr in Ukrainian', () => {
  it('fills placeholders in order and leaves the text Ukrainian', () => {
    initLanguage('uk');
    expect(tr('{0} з {1}', 3, 10)).toBe('3 з 10');
    expect(tr('Не знайдено: {0}')).toBe('Не знайдено: ');
    expect(tr('Помилка синхронізації: Скасовано')).toBe('Помилка синхронізації: Скасовано');
  });
});

describe('tr in English', () => {
  it('translates exact rows, then fills placeholders without rescanning values', () => {
    initLanguage('en');
    expect(tr('{0} з {1}', 3, 10)).toBe('3 of 10');
    expect(tr('Не знайдено: {0}')).toBe('Not found: ');
    expect(tr('Не знайдено: {0}', '{0}')).toBe('Not found: {0}');
    expect(tr(' Журнали сесій…')).toBe(' Session logs…');
    expect(tr(', щоб знайти й вставити.')).toBe(' to find and insert one.');
    expect(tr('   ')).toBe('   ');
  });

  it('translates back-end messages whose variable parts are filled in', () => {
    initLanguage('en');
    expect(tr('Помилка синхронізації: Скасовано')).toBe('Sync error: Cancelled');
    expect(tr('Сховище секретів: Скасовано')).toBe('Secret storage: Cancelled');
    expect(tr('Не вдалося створити теку /tmp/x: Permission denied')).toBe(
      "Couldn't create folder /tmp/x: Permission denied",
    );
    expect(tr("Команду для підключення до «db» ще не підтверджено на цьому комп'ютері")).toBe(
      "The connection command for “db” hasn't been confirmed on this computer yet",
    );
    // each placeholder from the left takes the shortest run with which the rest still matches
    expect(tr('a на b на c закінчив')).toBe('a on b на c has finished');
    // two levels of patterns; the third level only by exact rows
    expect(tr('Помилка синхронізації: Сервер: Скасовано')).toBe('Sync error: Server: Cancelled');
    expect(tr('Помилка синхронізації: Сервер: Сервер: Скасовано')).toBe('Sync error: Server: Сервер: Скасовано');
  });

  it('prefers the pattern with the longer fixed text', () => {
    initLanguage('en');
    // "Сервер: {0}" and "Сервер: HTTP {0}" both match; the longer one wins
    expect(tr('Сервер: HTTP 502')).toBe('Server: HTTP 502');
    // "«{0}»" alone is a row too; the whole sentence around it wins
    expect(tr('Тип ключа «ssh-dss» не підтримується')).toBe('Keys of type “ssh-dss” aren\'t supported');
  });

  it('gives a text without a row back unchanged', () => {
    initLanguage('en');
    expect(tr('Цього тексту немає в таблиці')).toBe('Цього тексту немає в таблиці');
    expect(tr('  Цього тексту немає в таблиці\n')).toBe('  Цього тексту немає в таблиці\n');
  });
});

describe('a text with two senses', () => {
  it('has the English of the sense its caller names, and the plain row otherwise', () => {
    initLanguage('en');
    expect([trAs('sign-out', 'Вийти'), tr('Вийти')]).toEqual(['Sign out', 'Leave']);
    expect([trAs('loading', 'Завантаження…'), tr('Завантаження…')]).toEqual(['Loading…', 'Downloading…']);
    expect(trAs('loading', 'Не знайдено: {0}', 'x')).toBe('Not found: x');
    initLanguage('uk');
    expect(trAs('sign-out', 'Вийти')).toBe('Вийти');
  });
});
