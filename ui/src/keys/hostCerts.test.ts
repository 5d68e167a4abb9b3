import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { hostCertWarning } from './hostCerts';
import { certDate } from './keyLabels';

// The table below formats dates at collection time, in Ukrainian.
initLanguage('uk');
beforeAll(() => initLanguage('uk'));

describe('host certificate badge', () => {
  const now = 1_800_000_000;
  it.each([
    ['no certificate', undefined, null],
    ['a valid one', { state: 'ok', valid_before: now + 90 * 86400 }, null],
    ['an expired one', { state: 'expired', valid_before: now - 3 * 86400 }, 'Сертифікат прострочено (минув 3 дн. тому) — отримайте новий'],
    ['one that ends soon', { state: 'soon', valid_before: now + 2 * 3600 }, `Сертифікат скоро закінчиться: ${certDate(now + 2 * 3600)} (ще 2 год)`],
    ['one not valid yet', { state: 'not_yet', valid_before: now + 86400 }, "Сертифікат ще не дійсний — перевірте годинник комп'ютера"],
  ])('%s gives its badge title', (_, cert, title) => {
    expect(hostCertWarning(cert, now)).toBe(title);
  });
});
