import { describe, expect, it } from 'vitest';
import { parseCommandLine } from './parse';

describe('parseCommandLine', () => {
  it.each([
    // input, command, args, commandPosition, current raw, current value, start
    ['', null, [], true, '', '', 0],
    ['gi', null, [], true, 'gi', 'gi', 0],
    ['git ', 'git', [], false, '', '', 4],
    ['git commit -m "fix it', 'git', ['commit', '-m'], false, '"fix it', 'fix it', 14],
    ['cat my\\ fi', 'cat', [], false, 'my\\ fi', 'my fi', 4],
    ["vim 'a b'/c", 'vim', [], false, "'a b'/c", 'a b/c', 4],
    ['ls | gr', null, [], true, 'gr', 'gr', 5],
    ['make && ./ru', null, [], true, './ru', './ru', 8],
    ['a; b x', 'b', [], false, 'x', 'x', 5],
    ['sudo -u www-data vim /etc/ng', 'vim', [], false, '/etc/ng', '/etc/ng', 21],
    ['sudo -E nice -n 5 LANG=C tail -f ', 'tail', ['-f'], false, '', '', 33],
    ['FOO=1 BAR=2 python3 x', 'python3', [], false, 'x', 'x', 20],
    ['watch -n 2 df ', 'df', [], false, '', '', 14],
    ['sudo sy', null, [], true, 'sy', 'sy', 5],
    ['env -C /tmp ', null, [], true, '', '', 12],
    ['1A=b cmd ', '1A=b', ['cmd'], false, '', '', 9],
  ])('%j', (input, command, args, position, raw, value, start) => {
    const p = parseCommandLine(input);
    expect(p.command).toBe(command);
    expect(p.args).toEqual(args);
    expect(p.commandPosition).toBe(position);
    expect(p.current).toMatchObject({ raw, value, start });
  });

  it.each([
    ['echo "ab', true, true],
    ['echo "ab"', true, false],
    ["echo 'a\"b", true, true],
    ['echo ab', false, false],
  ])('quotes of %j', (input, quoted, unterminated) => {
    expect(parseCommandLine(input).current).toMatchObject({ quoted, unterminated });
  });

  it('takes the value of a wrapper option being typed for neither command nor argument', () => {
    expect(parseCommandLine('sudo -u ww')).toMatchObject({ command: null, commandPosition: false });
  });

  it('keeps a trailing backslash as typed', () => {
    expect(parseCommandLine('ls a\\').current).toMatchObject({ raw: 'a\\', value: 'a\\' });
  });
});
