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
    const re = compileHighlightRule({ pattern: 'a.b (c)', regex: false, caseSensitive: false });
    expect(typeof re !== 'string' && 'a.b (c) axb'.match(re)).toEqual(['a.b (c)']);
  });
});
