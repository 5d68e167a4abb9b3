import { describe, expect, it } from 'vitest';
import { historyWeight, matchQuery } from './match';

describe('matchQuery', () => {
  it.each([
    ['empty query', '', 'anything', 5000, []],
    ['prefix', 'git', 'git status', 5000, [0, 1, 2]],
    ['prefix ignoring case', 'GIT', 'git status', 4000, [0, 1, 2]],
    ['at a word boundary', 'sta', 'git status', 2996, [4, 5, 6]],
    ['after an underscore', 'b', 'a_b', 2998, [2]],
    ['the first boundary occurrence wins', 'ab', 'xab ab-ab', 2996, [4, 5]],
    ['position counted at most as 200', 'ab', `${'x'.repeat(300)} ab`, 2800, [301, 302]],
    ['anywhere, three characters', 'tat', 'git status', 1995, [5, 6, 7]],
    ['anywhere, capped position', 'abc', `${'x'.repeat(250)}abc`, 1800, [250, 251, 252]],
  ])('%s', (_, query, text, score, hits) => {
    expect(matchQuery(query, text)).toEqual({ score, hits });
  });

  it.each([
    ['one character not at the start', 'a', 'bab'],
    ['one character and spaces', ' a ', 'b a'],
    ['two characters inside a word', 'ta', 'xtay'],
    ['a character missing', 'gx', 'git status'],
    ['first character not at a boundary', 'it', 'xi-t'],
    ['a text whose lower case is longer', 'x', 'İx'],
    ['too scattered', 'gsu', 'gxxsxxu'],
  ])('nothing: %s', (_, query, text) => {
    expect(matchQuery(query, text)).toBeNull();
  });

  it.each([
    // g(boundary)=3, s(boundary, after space in the query)=3: 6 of 10 → 1000 + 480
    ['gi st', 'git status', 1000 + Math.round(800 * (3 + 3 + 3 + 3) / 20), [0, 1, 4, 5]],
    // the first "c" after the "d" is taken, inside the word
    ['dcu', 'docker-compose up', 1000 + Math.round(800 * (3 + 1 + 3) / 15), [0, 2, 15]],
    ['dock', 'my docker', 2997, [3, 4, 5, 6]],
    ['gs', 'git-status', 1000 + Math.round(800 * (3 + 3) / 10), [0, 4]],
  ])('fuzzy %j in %j', (query, text, score, hits) => {
    expect(matchQuery(query, text)).toEqual({ score, hits });
  });

  it('a character after a space in the query must start a word', () => {
    expect(matchQuery('g t', 'git status')).toBeNull();
  });
});

describe('historyWeight', () => {
  it.each([
    [1, 0, false, 110 + 350],
    [7, 25, false, 330 + 175],
    [1000, 0, true, 350 + 350 + 350],
    [0, 50, false, 350 / 3],
  ])('count %i at %i, fresh %s', (count, index, fresh, weight) => {
    expect(historyWeight(count, index, fresh)).toBeCloseTo(weight, 9);
  });
});
