import { describe, expect, it } from 'vitest';
import { addTags, hostMatches, normalizeTag, searchHosts, searchIndex, tagInputChange, tagStats, tagSuggestions } from './tags';

describe('normalizeTag', () => {
  it.each([
    ['##Web Server,', 'web-server'],
    ['  # Prod ', 'prod'],
    ['a'.repeat(40), 'a'.repeat(32)],
    ['#,#,', ''],
    ['-db-', 'db'],
    ['x\u0007y', 'xy'],
    ['Мій  Тег', 'мій--тег'],
    // the cut comes before the ends are cleaned, so a dash at place 32 goes too
    ['b'.repeat(31) + ' c', 'b'.repeat(31)],
  ])('%j → %j', (text, tag) => {
    expect(normalizeTag(text)).toBe(tag);
  });
});

describe('adding typed tags', () => {
  it('splits at spaces and commas, cleans each piece and skips repeats', () => {
    expect(addTags([], 'Prod,#Web  db')).toEqual(['prod', 'web', 'db']);
    expect(addTags(['prod'], 'PROD, ,#')).toEqual(['prod']);
  });

  it('drops a seventeenth tag without a word', () => {
    const sixteen = Array.from({ length: 16 }, (_, i) => `t${i}`);
    expect(addTags(sixteen, 'one-more')).toEqual(sixteen);
    expect(addTags(sixteen.slice(0, 15), 'a b')).toEqual([...sixteen.slice(0, 15), 'a']);
  });

  it.each([
    ['prod,', { add: 'prod,', rest: '' }],
    ['web ', { add: 'web ', rest: '' }],
    ['  ', { add: null, rest: '' }],
    [', db', { add: null, rest: 'db' }],
    ['deb', { add: null, rest: 'deb' }],
  ])('the input holding %j', (typed, change) => {
    expect(tagInputChange(typed)).toEqual(change);
  });
});

describe('tag statistics and suggestions', () => {
  const hosts = [{ tags: ['web', 'prod'] }, { tags: ['prod', 'db'] }, { tags: ['web', 'prod', 'prod'] }, {}];

  it('counts hosts per tag, most used first, then by name', () => {
    expect(tagStats(hosts, 'en')).toEqual([
      { tag: 'prod', count: 3 },
      { tag: 'web', count: 2 },
      { tag: 'db', count: 1 },
    ]);
  });

  it('suggests known tags the host lacks that start with the typed text', () => {
    const stats = tagStats(hosts, 'en');
    expect(tagSuggestions(stats, ['web'], ' #P')).toEqual(['prod']);
    expect(tagSuggestions(stats, [], '')).toEqual(['prod', 'web', 'db']);
  });
});

describe('search match', () => {
  const host = (tags: string[], extra: Partial<{ name: string; hostname: string; username: string }> = {}) => ({
    name: 'Web 1',
    hostname: '10.0.0.5',
    username: 'deploy',
    tags,
    ...extra,
  });

  it.each([
    ['#pro', ['production'], true],
    ['#pro', ['prod'], true],
    ['#pro', ['preprod'], false],
    ['#prod web', ['production'], true],
    ['#prod db', ['production'], false],
    ['prod web', ['production'], true],
    ['prod web', ['stage'], false],
    ['DEPLOY 10.0.0', [], true],
    ['#', [], true],
    ['  ', [], true],
  ])('%j against tags %j', (search, tags, shown) => {
    expect(hostMatches(host(tags), search)).toBe(shown);
    // the sidebar's index answers the same, keeping the list's order
    const list = [host(['x'], { name: 'other' }), host(tags), host(tags, { name: 'web 2' })];
    expect(searchHosts(searchIndex(list), search).filter((h) => h.tags !== list[0].tags)).toEqual(shown ? list.slice(1) : []);
  });

  it('needs every active filter tag exactly', () => {
    expect(hostMatches(host(['prod', 'web']), '', ['prod', 'web'])).toBe(true);
    expect(hostMatches(host(['production']), '', ['prod'])).toBe(false);
    expect(hostMatches(host(['prod']), 'web', ['prod'])).toBe(true);
    expect(hostMatches(host(['prod'], { name: 'db' }), 'web', ['prod'])).toBe(false);
  });
});
