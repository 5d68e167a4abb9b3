import { describe, expect, it } from 'vitest';
import { TEXT_TABLE } from '../i18n/tr';
import { COMMAND_SPECS, specRows } from './specs';

describe('COMMAND_SPECS', () => {
  it('has the 33 commands in order and 182 rows', () => {
    expect([...COMMAND_SPECS.keys()]).toEqual([
      'systemctl', 'journalctl', 'docker', 'docker compose', 'docker-compose', 'git', 'apt', 'apt-get', 'dnf',
      'ip', 'ss', 'tar', 'ls', 'df', 'du', 'tail', 'head', 'grep', 'find', 'ps', 'free', 'chmod', 'chown',
      'rsync', 'kubectl', 'ufw', 'nginx', 'crontab', 'ssh-keygen', 'certbot', 'tmux', 'fail2ban-client', 'pm2',
    ]);
    expect([...COMMAND_SPECS.values()].reduce((n, rows) => n + rows.length, 0)).toBe(182);
  });

  it.each([
    ['systemctl', 'status', 'стан служби'],
    ['systemctl', 'enable --now', 'увімкнути й запустити'],
    ['systemctl', 'daemon-reload', 'перечитати файли служб'],
    ['journalctl', '-u', 'журнал служби'],
    ['journalctl', '-n 100', 'останні 100 рядків'],
    ['journalctl', '--vacuum-time=7d', 'лишити лише 7 днів'],
    ['docker', 'exec -it', 'shell у контейнері'],
    ['docker', 'system prune', 'прибрати невикористане'],
    ['docker compose', 'up -d', 'запустити у фоні'],
    ['git', 'log --oneline -20', 'останні коміти'],
    ['grep', '-v', 'рядки БЕЗ збігу'],
    ['find', '-size +100M', 'більші за 100 МБ'],
    ['chmod', '755', 'rwxr-xr-x'],
    ['kubectl', 'get pods -A', 'поди всіх просторів'],
    ['ssh-keygen', '-R', 'забути ключ сервера'],
    ['tmux', 'new -A -s', 'приєднатися або створити сесію'],
    ['pm2', 'reload', 'перезапустити без простою'],
  ])('%s has %j', (key, t, d) => {
    expect(COMMAND_SPECS.get(key)).toContainEqual({ t, d });
  });

  it('has an English text for every description and no row twice', () => {
    for (const [key, rows] of COMMAND_SPECS) {
      expect(new Set(rows.map((r) => r.t)).size, key).toBe(rows.length);
      for (const row of rows) expect(TEXT_TABLE.has(row.d), row.d).toBe(true);
    }
  });

  it('reads only lines with exactly one separator, trimmed', () => {
    expect(specRows('  up -d  |  запустити \nno separator\na | b | c\n|\nx|y')).toEqual([
      { t: 'up -d', d: 'запустити' },
      { t: 'x', d: 'y' },
    ]);
  });
});
