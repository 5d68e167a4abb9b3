import { describe, expect, it } from 'vitest';
import { envErrorText, envText, parseEnv, type EnvVar } from './env';

describe('environment text', () => {
  it.each<[string, EnvVar[]]>([
    ["export LANG='uk_UA.UTF-8'", [{ name: 'LANG', value: 'uk_UA.UTF-8' }]],
    ['A = "x y" \r\n\n# comment\n  B=', [{ name: 'A', value: 'x y' }, { name: 'B', value: '' }]],
    ["Q='", [{ name: 'Q', value: "'" }]],
    ['Q="x\'', [{ name: 'Q', value: '"x\'' }]],
    ['URL=a=b', [{ name: 'URL', value: 'a=b' }]],
    ['A=1\na=2', [{ name: 'A', value: '1' }, { name: 'a', value: '2' }]],
    ['', []],
  ])('%j parses', (text, vars) => {
    expect(parseEnv(text)).toEqual({ ok: true, vars });
  });

  it.each([
    ['A=1\na=2\nA=3', { kind: 'dup', name: 'A' }],
    ['1X=2', { kind: 'line', line: '1X=2' }],
    ['  export NOEQUALS  ', { kind: 'line', line: 'export NOEQUALS' }],
    ['A-B=1', { kind: 'line', line: 'A-B=1' }],
    ['X'.repeat(65) + '=1', { kind: 'line', line: 'X'.repeat(65) + '=1' }],
    [Array.from({ length: 33 }, (_, i) => `V${i}=1`).join('\n'), { kind: 'many' }],
  ])('%j is refused', (text, error) => {
    expect(parseEnv(text)).toEqual({ ok: false, error });
  });

  it('words the errors as the editor shows them', () => {
    expect(envErrorText({ kind: 'dup', name: 'A' })).toEqual(['Змінна «{0}» повторюється', 'A']);
    expect(envErrorText({ kind: 'many' })).toEqual(['Забагато змінних оточення (до 32)']);
  });

  it('writes a list back so that parsing gives the same values', () => {
    const vars: EnvVar[] = [
      { name: 'PLAIN', value: 'uk_UA.UTF-8' },
      { name: 'SPACED', value: '  two sides ' },
      { name: 'QUOTED', value: "'x'" },
      { name: 'DOUBLE', value: '""' },
      { name: 'ONE', value: '"' },
      { name: 'EMPTY', value: '' },
    ];
    const text = envText(vars);
    expect(text.split('\n')[0]).toBe('PLAIN=uk_UA.UTF-8');
    expect(parseEnv(text)).toEqual({ ok: true, vars });
    expect(envText(null)).toBe('');
  });
});
