import { describe, expect, it } from 'vitest';
import { buildHighlightRules, compileHighlightRule, findHighlights, type OwnHighlightRule } from './highlight';

const own = (pattern: string, fields: Partial<OwnHighlightRule> = {}): OwnHighlightRule => ({
  id: 'r',
  pattern,
  regex: false,
  caseSensitive: false,
  color: 'blue',
  background: false,
  enabled: true,
  ...fields,
});

/** "text=colour" for each match of the line. */
function marks(line: string, rules = buildHighlightRules([], [])): string[] {
  return findHighlights(line, rules).map((m) => `${line.slice(m.start, m.end)}=${m.rule.color}`);
}

describe('the built-in rules', () => {
  it.each<[string, string[]]>([
    ['connect to 10.0.0.5:8080 failed: error 14:02:11', ['10.0.0.5:8080=magenta', 'failed=red', 'error=red']],
    ['ok stays, OK turns green, Ok stays', ['OK=green']],
    ['nginx: active (running) since', ['active (running)=green']],
    ['Tests passed; build succeeded successfully', ['passed=green', 'succeeded=green', 'successfully=green']],
    ['passed-through and success-rate stay plain', []],
    ['warning: deprecated call', ['warning=yellow', 'deprecated=yellow']],
    ['see https://example.com/a?b=1). now', ['https://example.com/a?b=1=cyan']],
    ['xhttps://no.example is not at a word start', []],
    ['fe80::1/64 and 00:1a:2b:3c:4d:5e and 11:22:33:44:55:66', ['fe80::1/64=magenta', '00:1a:2b:3c:4d:5e=magenta']],
    ['10.0.0.256 and 010.1.1.1 and 1.2.3.4.5 and v1.2.3.4', []],
    ['192.168.1.0/24 is a network', ['192.168.1.0/24=magenta']],
    ['an error in https://h.example/error stays one link', ['error=red', 'https://h.example/error=cyan']],
  ])('%s', (line, want) => {
    expect(marks(line)).toEqual(want);
  });

  it('switches kinds off together, both address rules with "ip"', () => {
    expect(marks('error at 10.0.0.1 and fe80::1', buildHighlightRules([], ['ip']))).toEqual(['error=red']);
    expect(marks('error at 10.0.0.1', buildHighlightRules([], ['error', 'ip', 'warn', 'ok', 'url']))).toEqual([]);
  });

  it('stops a line after 201 matches', () => {
    expect(findHighlights('error '.repeat(300), buildHighlightRules([], []))).toHaveLength(201);
  });
});

describe('own rules', () => {
  it('go first, as word lists or expressions, and only while usable', () => {
    const rules = buildHighlightRules(
      [
        own('prod, DROP TABLE'),
        own('error', { color: 'green', caseSensitive: true }),
        own('user=\\w+', { regex: true, color: 'orange', background: true }),
        own('a*', { regex: true }),
        own('off', { enabled: false }),
        own('bad colour', { color: 'pink' as never }),
        'not a rule',
      ],
      [],
    );
    expect(rules.filter((r) => r.kind === null)).toHaveLength(3);
    expect(marks('prod: drop table x; error ERROR user=root', rules)).toEqual([
      'prod=blue',
      'drop table=blue',
      'error=green',
      'ERROR=red',
      'user=root=orange',
    ]);
    expect(findHighlights('user=root', rules)[0].rule.background).toBe(true);
  });

  it('keeps only the first 50', () => {
    const many = Array.from({ length: 60 }, (_, i) => own(`w${i}`));
    expect(buildHighlightRules(many, ['error', 'warn', 'ok', 'ip', 'url'])).toHaveLength(50);
  });

  it.each<[Partial<OwnHighlightRule> & { pattern: string }, string | null]>([
    [{ pattern: '   ' }, 'Порожнє правило'],
    [{ pattern: 'x'.repeat(301) }, 'Задовге правило (до 300 символів)'],
    [{ pattern: '(', regex: true }, 'Помилка у виразі'],
    [{ pattern: 'x?', regex: true }, 'Правило збігається з порожнім рядком'],
    [{ pattern: ' , ' }, 'Правило збігається з порожнім рядком'],
    [{ pattern: 'a.b (c)' }, null],
  ])('compiles %j', (rule, error) => {
    const got = compileHighlightRule({ regex: false, caseSensitive: false, ...rule });
    expect(typeof got === 'string' ? got : null).toBe(error);
  });

  it('takes a word list literally', () => {
    expect(marks('a.b (c) axb x-y/z', buildHighlightRules([own('a.b (c), x-y/z')], ['error', 'warn', 'ok', 'ip', 'url']))).toEqual(['a.b (c)=blue', 'x-y/z=blue']);
  });

  // A rule arrives typed or with restored settings: however it is written, a line takes time
  // in proportion to its length.
  it('runs an expression that backtracks exponentially over long matching lines at once', () => {
    const rules = buildHighlightRules([own('(a+)+$', { regex: true }), own('(x|xx)+y', { regex: true })], ['error', 'warn', 'ok', 'ip', 'url']);
    expect(rules).toHaveLength(2);
    const line = `${'a'.repeat(24)}!a`;
    const started = performance.now();
    for (let i = 0; i < 20; i++) expect(marks(line, rules)).toEqual(['a=blue']);
    expect(marks(`${'x'.repeat(3000)}y`, rules)).toEqual([`${'x'.repeat(3000)}y=blue`]);
    // Generous for a loaded machine: these take milliseconds.
    expect(performance.now() - started).toBeLessThan(500);
  });

  it.each<[string, string, string, boolean, string[]]>([
    ['leftmost, then the first alternative', 'ab abc', 'ab|abc', false, ['ab=blue', 'ab=blue']],
    ['greedy and lazy repeats', '<a><b>', '<.+>|x', false, ['<a><b>=blue']],
    ['a lazy repeat', '<a><b>', '<.+?>', false, ['<a>=blue', '<b>=blue']],
    ['counted repeats and classes', 'id 12345 7 x9', '\\b[0-9]{2,4}', false, ['1234=blue']],
    ['word boundaries and anchors', 'cat concat cat', '^cat|\\bcat$', false, ['cat=blue', 'cat=blue']],
    ['case ignored, Cyrillic too', 'Помилка ПОМИЛКА', 'помилка', false, ['Помилка=blue', 'ПОМИЛКА=blue']],
    ['case kept', 'Error error', 'error', true, ['error=blue']],
    ['characters outside the first plane', '😀x😀', '😀.', false, ['😀x=blue']],
    ['groups of every kind', 'ab-ab ab', '(?:ab)-(?<n>ab)', false, ['ab-ab=blue']],
    ['a lazy counted repeat', 'aaaaa', 'a{2,3}?', false, ['aa=blue', 'aa=blue']],
    ['a repeat of what may be empty', 'aaab b', '(a*)*b', false, ['aaab=blue', 'b=blue']],
  ])('matches as the browser would: %s', (_, line, pattern, caseSensitive, want) => {
    expect(marks(line, buildHighlightRules([own(pattern, { regex: true, caseSensitive })], ['error', 'warn', 'ok', 'ip', 'url']))).toEqual(want);
  });

  it.each<[string, string]>([
    ['(a)\\1', 'Посилання назад і перевірки довкола в правилах не підтримуються'],
    ['(?<w>a)\\k<w>', 'Посилання назад і перевірки довкола в правилах не підтримуються'],
    ['a(?=b)', 'Посилання назад і перевірки довкола в правилах не підтримуються'],
    ['a(?!b)', 'Посилання назад і перевірки довкола в правилах не підтримуються'],
    ['(?<=a)b', 'Посилання назад і перевірки довкола в правилах не підтримуються'],
    ['(?<!a)b', 'Посилання назад і перевірки довкола в правилах не підтримуються'],
    ['((a{100}){100}){100}', 'Вираз завеликий для підсвітки'],
  ])('refuses %s with a clear text, typed or restored', (pattern, error) => {
    expect(compileHighlightRule({ pattern, regex: true, caseSensitive: false })).toBe(error);
    expect(buildHighlightRules([own(pattern, { regex: true })], ['error', 'warn', 'ok', 'ip', 'url'])).toEqual([]);
  });
});
