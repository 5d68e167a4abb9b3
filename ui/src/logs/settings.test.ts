import { describe, expect, it } from 'vitest';
import { dayChoices, validDays } from './settings';

describe('retention days', () => {
  it.each<[unknown, number | null]>([
    [1, 1],
    [30, 30],
    [3650, 3650],
    [0, null],
    [-7, null],
    [3651, null],
    [3653, null],
    [30.5, null],
    [Number.NaN, null],
    [Number.POSITIVE_INFINITY, null],
    ['30', null],
    [null, null],
  ])('%j is %j', (value, days) => {
    expect(validDays(value)).toBe(days);
  });

  it.each<[number, number[]]>([
    [30, [7, 30, 90, 365]],
    [365, [7, 30, 90, 365]],
    [45, [7, 30, 45, 90, 365]],
    [3650, [7, 30, 90, 365, 3650]],
    [1, [1, 7, 30, 90, 365]],
    [0, [7, 30, 90, 365]],
    [5000, [7, 30, 90, 365]],
  ])('a stored %i offers %j', (current, days) => {
    expect(dayChoices(current)).toEqual(days);
  });
});
