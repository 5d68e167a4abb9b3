import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fillSnippet, forgetAnswersForTest, pasteText, placeholdersOf, substitute, type AskFields } from './placeholders';

const personal = (name: string, value: string) => ({ name, value, team_id: null });
const inTeam = (team: string, name: string, value: string) => ({ name, value, team_id: team });
const snippet = (command: string, team_id: string | null = null) => ({ id: 's1', name: 'Deploy', command, team_id });

beforeEach(() => forgetAnswersForTest());

describe('placeholders', () => {
  it('are distinct names in order, with the first non-empty default', () => {
    expect(placeholdersOf('ssh {{host}} -p {{ port : 22 }} && ping {{host:db1}} {{host:db2}} {{сервер_1}} {{bad name}}')).toEqual([
      { name: 'host', fallback: 'db1' },
      { name: 'port', fallback: '22' },
      { name: 'сервер_1', fallback: '' },
    ]);
  });
  it('substitutes only names with a value', () => {
    expect(substitute('{{a}} {{ b:x }} {{a:y}}', new Map([['a', '1']]))).toBe('1 {{ b:x }} 1');
  });
});

describe('filling a snippet', () => {
  it('{{host}} then {{host:db1}} asks once, prefilled db1, and remembers the answer', async () => {
    const ask = vi.fn<AskFields>(async (req) => {
      expect(req.fields).toEqual([{ name: 'host', initial: 'db1', placeholder: 'db1' }]);
      expect(req.preview({ host: 'x' })).toBe('ping x; ssh x');
      return { host: 'db7' };
    });
    const s = snippet('ping {{host}}; ssh {{host:db1}}');
    expect(await fillSnippet(s, null, [], ask)).toBe('ping db7; ssh db7');
    expect(ask).toHaveBeenCalledTimes(1);
    const again = vi.fn<AskFields>(async (req) => {
      expect(req.fields[0].initial).toBe('db7');
      return null;
    });
    expect(await fillSnippet(s, null, [], again)).toBeNull();
  });

  it('pastes a fully resolved snippet without asking, the team first, then personal', async () => {
    const ask = vi.fn<AskFields>();
    const vars = [personal('host', 'mine'), personal('port', '22'), inTeam('t1', 'host', 'theirs')];
    expect(await fillSnippet(snippet('{{host}}:{{port}}'), null, vars, ask)).toBe('mine:22');
    expect(await fillSnippet(snippet('{{host}}:{{port}}'), 't1', vars, ask)).toBe('theirs:22');
    // On a personal host a team snippet takes its own team's values.
    expect(await fillSnippet(snippet('{{host}}', 't1'), null, vars, ask)).toBe('theirs');
    expect(await fillSnippet(snippet('ls -la'), null, [], ask)).toBe('ls -la');
    expect(ask).not.toHaveBeenCalled();
  });

  it.each([
    ['systemctl restart nginx\n', 'systemctl restart nginx', false],
    ['  uptime  ', 'uptime', false],
    ['cd /srv\nmake\n\n', 'cd /srv\nmake', true],
  ])('paste text of %j', (filled, text, multiLine) => {
    expect(pasteText(filled)).toEqual({ text, multiLine });
  });
});
