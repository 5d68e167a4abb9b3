// The guess that an account allows file transfers only: the words servers print, only within the
// first 4,096 characters, and six seconds of silence that the first output takes back.
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { FILES_HINT_SILENCE_MS, FilesHintWatch, looksFilesOnly } from './filesHint';

describe('the words of a files-only account', () => {
  it.each([
    ['This service allows sftp connections only.', true],
    ['SFTP  connection only', true],
    ['only sftp is allowed here', true],
    ['Just SCP, please', true],
    ['only ftp', true],
    ['sftp-only account', true],
    ['FTP only', true],
    ['shell is /usr/bin/rssh', true],
    ['scponly: not a command', true],
    ['This account is currently not available.', true],
    ['Interactive shells are disabled', true],
    ['interactive login is not allowed', true],
    ['Interactive logins are not permitted', true],
    ['Welcome to Ubuntu 24.04 LTS', false],
    ['anna@web:~$ ', false],
    ['sftpd only-child', false],
    ['not only sftpd', false],
    ['scponlyc', false],
    ['interactive shell is enabled', false],
  ])('%j: %s', (text, matches) => expect(looksFilesOnly(text)).toBe(matches));

  it('looks only at the first 4,096 characters', () => {
    expect(looksFilesOnly(`${'x'.repeat(4096)}sftp connections only`)).toBe(false);
    expect(looksFilesOnly(`${'x'.repeat(4070)}sftp connections only`)).toBe(true);
  });
});

describe('the watch of a session', () => {
  let shown: boolean[];
  let hidden: number;
  let watch: FilesHintWatch;
  const bytes = (text: string) => new TextEncoder().encode(text);
  beforeEach(() => {
    vi.useFakeTimers();
    shown = [];
    hidden = 0;
    watch = new FilesHintWatch({ show: (bySilence) => shown.push(bySilence), hide: () => hidden++ });
  });
  afterEach(() => {
    watch.stop();
    vi.useRealTimers();
  });

  it('shows the hint after six seconds of silence, and the first output hides it again', () => {
    watch.connected();
    vi.advanceTimersByTime(FILES_HINT_SILENCE_MS - 1);
    expect(shown).toEqual([]);
    vi.advanceTimersByTime(1);
    expect(shown).toEqual([true]);
    watch.output(bytes('$ '));
    expect([shown, hidden]).toEqual([[true], 1]);
    watch.output(bytes('ls\r\n'));
    expect(hidden).toBe(1);
  });

  it('stays quiet for a shell that spoke, even before the session was reported up', () => {
    watch.output(bytes('Last login: Mon'));
    watch.connected();
    vi.advanceTimersByTime(FILES_HINT_SILENCE_MS * 2);
    watch.output(bytes(' from 10.0.0.1\r\n$ '));
    vi.advanceTimersByTime(FILES_HINT_SILENCE_MS * 2);
    expect([shown, hidden]).toEqual([[], 0]);
  });

  it('shows the hint for words split between chunks, once, and keeps it when more output comes', () => {
    watch.connected();
    watch.output(bytes('This account is curr'));
    expect(shown).toEqual([]);
    watch.output(bytes('ently not available.\r\n'));
    watch.output(bytes('only sftp\r\n'));
    vi.advanceTimersByTime(FILES_HINT_SILENCE_MS * 2);
    expect([shown, hidden]).toEqual([[false], 0]);
  });

  it('a character split between chunks is read whole', () => {
    const text = bytes('Привіт — sftp connections only');
    watch.output(text.slice(0, 3));
    watch.output(text.slice(3));
    expect(shown).toEqual([false]);
  });

  it('ignores words after the first 4,096 characters', () => {
    watch.output(bytes('x'.repeat(5000)));
    watch.output(bytes('sftp connections only'));
    expect(shown).toEqual([]);
  });

  it('a stopped watch shows nothing', () => {
    watch.connected();
    watch.stop();
    vi.advanceTimersByTime(FILES_HINT_SILENCE_MS * 2);
    expect(shown).toEqual([]);
  });
});
