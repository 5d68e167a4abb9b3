import { afterAll, describe, expect, it } from 'vitest';
import { initLanguage, type UiLang } from '../i18n/tr';
import { formatLoad, formatRate, formatSize, formatUptime } from './format';
import { stripItems } from './strip';

afterAll(() => initLanguage('uk'));

const KB = 1024;
const MB = KB * 1024;
const GB = MB * 1024;

describe.each<[UiLang, Record<string, string>]>([
  ['uk', { B: 'Б', KB: 'КБ', MB: 'МБ', GB: 'ГБ', TB: 'ТБ', s: '/с', d: 'д', h: 'год', m: 'хв', load: '1,50' }],
  ['en', { B: 'B', KB: 'KB', MB: 'MB', GB: 'GB', TB: 'TB', s: '/s', d: 'd', h: 'h', m: 'min', load: '1.50' }],
])('in %s', (lang, u) => {
  it('sizes: one decimal below ten of a unit above bytes, a comma in both languages', () => {
    initLanguage(lang);
    const cases: [number, string][] = [
      [0, `0 ${u.B}`],
      [1023, `1023 ${u.B}`],
      [1024, `1,0 ${u.KB}`],
      [1536, `1,5 ${u.KB}`],
      [10 * KB, `10 ${u.KB}`],
      [1000.6 * KB, `1001 ${u.KB}`],
      [3.25 * GB, `3,3 ${u.GB}`],
      [12.5 * GB, `13 ${u.GB}`],
      [2048 * GB * 1024, `2048 ${u.TB}`],
    ];
    expect(cases.map(([bytes]) => formatSize(bytes))).toEqual(cases.map(([, text]) => text));
  });

  it('rates and load', () => {
    initLanguage(lang);
    expect([formatRate(null), formatRate(512), formatRate(2.5 * MB)]).toEqual(['…', `512 ${u.B}${u.s}`, `2,5 ${u.MB}${u.s}`]);
    expect([formatLoad(1.5), formatLoad(null)]).toEqual([u.load, '—']);
  });

  it.each<[number, string]>([
    [0, '0 m'],
    [59, '0 m'],
    [125, '2 m'],
    [3600, '1 h 0 m'],
    [3 * 3600 + 7 * 60 + 5, '3 h 7 m'],
    [86400, '1 d'],
    [86400 + 5 * 3600 + 40 * 60, '1 d 5 h'],
    [9 * 86400 + 23 * 3600, '9 d 23 h'],
    [10 * 86400 + 23 * 3600, '10 d'],
    [400 * 86400 + 60, '400 d'],
  ])('uptime of %d s', (seconds, shape) => {
    initLanguage(lang);
    const text = shape.replace(/\b(d|h|m)\b/g, (k) => u[k]);
    expect(formatUptime(seconds)).toBe(text);
  });
});

describe('the strip by width', () => {
  it.each<[number, string[]]>([
    [200, []],
    [329, []],
    [330, ['disk']],
    [449, ['disk']],
    [450, ['disk', 'net']],
    [600, ['disk', 'net', 'load']],
    [699, ['disk', 'net', 'load']],
    [700, ['disk', 'net', 'load', 'uptime']],
    [1920, ['disk', 'net', 'load', 'uptime']],
  ])('at %d px', (width, items) => {
    expect(stripItems(width)).toEqual(items);
  });
});
