import { describe, expect, it } from 'vitest';
import { listingFor, listingPath, offerableName, shellEscape } from './files';
import { parseCommandLine } from './parse';
import type { ListingRequest } from './types';

const request = (input: string) => listingFor(parseCommandLine(input));

describe('listingFor', () => {
  it.each([
    ['sudo -u www-data vim /etc/ng', { folderRaw: '/etc/', folder: '/etc/', base: 'ng', root: 'absolute', foldersOnly: false }],
    ['cd pro', { folderRaw: '', folder: '', base: 'pro', root: 'cwd', foldersOnly: true }],
    ['cat ', { folderRaw: '', base: '', root: 'cwd', foldersOnly: false }],
    ['cat ~/.ss', { folderRaw: '~/', folder: '~/', base: '.ss', root: 'home' }],
    ['vim my\\ dir/fi\\ le', { folderRaw: 'my\\ dir/', folder: 'my dir/', base: 'fi le', root: 'cwd' }],
    ['./scr', { folderRaw: './', base: 'scr', root: 'cwd', foldersOnly: false }],
    ['/usr/lo', { folderRaw: '/usr/', base: 'lo', root: 'absolute' }],
    ['git add sr', { base: 'sr' }],
    ['docker cp ', { base: '' }],
    ['mytool x', { base: 'x' }],
    ['systemctl status ./', { folderRaw: './', base: '' }],
    ['make ../', { folderRaw: '../' }],
    ['ls x; rmdir ol', { base: 'ol', foldersOnly: true }],
  ])('%j', (input, expected) => {
    expect(request(input)).toMatchObject(expected);
  });

  it.each([
    ['vi', 'command position without "/"'],
    ['systemctl res', 'a command of the table with a plain word'],
    ['git commit ', 'a sub-command that takes no files'],
    ['mytool ', 'an unknown command with an empty word'],
    ['cat "pro', 'open quote'],
    ["cat 'a'", 'quoted'],
    ['cat $HOME/', 'a variable'],
    ['cat *.log', 'a glob'],
    ['cat a?', 'a glob'],
    ['cat {a,b', 'a brace'],
    ['cat `pwd`/', 'a backquote'],
    ['ls -l', 'an option'],
    ['cat ~', '"~" without "/"'],
    ['cat ~root/', 'another user’s home'],
    ['sudo -u ww', 'the value of a wrapper option'],
  ])('none for %j: %s', (input) => {
    expect(request(input)).toBeNull();
  });
});

describe('listingPath', () => {
  const req = (folder: string, root: ListingRequest['root']): ListingRequest => ({
    folderRaw: folder, folder, base: '', root, foldersOnly: false,
  });
  it.each([
    [req('/etc/', 'absolute'), null, null, '/etc'],
    [req('/', 'absolute'), null, null, '/'],
    [req('/a/./b/../c/', 'absolute'), null, null, '/a/c'],
    [req('/../../', 'absolute'), null, null, '/'],
    [req('~/', 'home'), '/home/u', null, '/home/u'],
    [req('~/.config/', 'home'), '/home/u', null, '/home/u/.config'],
    [req('~/', 'home'), null, '/srv', null],
    [req('', 'cwd'), null, '/srv/app', '/srv/app'],
    [req('../', 'cwd'), null, '/srv/app', '/srv'],
    [req('sub/', 'cwd'), '/home/u', '~/proj', '/home/u/proj/sub'],
    [req('', 'cwd'), '/home/u', '~', '/home/u'],
    [req('', 'cwd'), null, '~/proj', null],
    [req('', 'cwd'), '/home/u', null, null],
    [req('', 'cwd'), '/home/u', 'relative', null],
  ])('%j home %j cwd %j', (r, home, cwd, path) => {
    expect(listingPath(r, home, cwd)).toBe(path);
  });
});

describe('shellEscape', () => {
  it.each([
    ['plain.txt', 'plain.txt'],
    ['my file', 'my\\ file'],
    ['tab\there', 'tab\\\there'],
    ["it's", "it\\'s"],
    ['say "hi"', 'say\\ \\"hi\\"'],
    ['$HOME', '\\$HOME'],
    ['~backup', '\\~backup'],
    ['a~b', 'a~b'],
    ['a\\b', 'a\\\\b'],
    ['x`&;|()<>*?[]{}!#y', 'x\\`\\&\\;\\|\\(\\)\\<\\>\\*\\?\\[\\]\\{\\}\\!\\#y'],
  ])('%j', (name, escaped) => {
    expect(shellEscape(name)).toBe(escaped);
  });
});

describe('offerableName', () => {
  it.each([
    ['notes.txt', true],
    ['файл з пробілом', true],
    ['a\u00a0b', true],
    ['evil\x1b[201~', false],
    ['csi\x9b1m', false],
    ['del\x7f', false],
    ['ctrl-o\x0f', false],
    ['line\nbreak', false],
    ['\x85next-line', false],
    ['a/b', false],
    ['', false],
  ])('%j → %s', (name, offered) => {
    expect(offerableName(name)).toBe(offered);
  });
});
