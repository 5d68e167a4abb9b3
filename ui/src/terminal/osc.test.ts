import { Terminal } from '@xterm/xterm';
import { beforeAll, describe, expect, it, vi } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { cwdFromTitle, handleOsc52, OSC52_MAX_DATA, parseOsc52, parseOsc7 } from './osc';
import { attachSequenceHandlers } from './sequences';

const b64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));
const TOAST = 'Скопійовано в буфер програмою на сервері';

beforeAll(() => initLanguage('uk'));

describe('parseOsc52', () => {
  it.each([
    ['c;?', { kind: 'read' }],
    [';?', { kind: 'read' }],
    [`c;${b64('hello')}`, { kind: 'copy', text: 'hello' }],
    [`;${b64('echo привіт')}`, { kind: 'copy', text: 'echo привіт' }],
    [`pq07;${b64('x')}`, { kind: 'copy', text: 'x' }],
    ['c;', { kind: 'copy', text: '' }],
    // bytes 0xff 0xfe and a lone continuation byte are no UTF-8
    ['c;//4=', { kind: 'invalid' }],
    ['c;gA==', { kind: 'invalid' }],
    ['aGk=', { kind: 'invalid' }],
    ['x;aGk=', { kind: 'invalid' }],
    ['c8;aGk=', { kind: 'invalid' }],
    ['c;aG=k', { kind: 'invalid' }],
    ['c;aGk===', { kind: 'invalid' }],
    ['c;aG k=', { kind: 'invalid' }],
    ['c;a', { kind: 'invalid' }],
    [`c;${'A'.repeat(OSC52_MAX_DATA + 4)}`, { kind: 'invalid' }],
  ])('%s', (payload, expected) => {
    expect(parseOsc52(payload)).toEqual(expected);
  });

  it('accepts data right at the length limit', () => {
    expect(parseOsc52(`c;${'QUFB'.repeat(OSC52_MAX_DATA / 4)}`).kind).toBe('copy');
  });
});

describe('handleOsc52', () => {
  const run = async (payload: string, enabled = true, fails = false) => {
    const writeClipboard = vi.fn(async () => {
      if (fails) throw new Error('no clipboard');
    });
    const toast = vi.fn();
    const copied = await handleOsc52(payload, { enabled: () => enabled, writeClipboard, toast });
    return { copied, writes: writeClipboard.mock.calls.map((c) => (c as unknown[])[0]), toasts: toast.mock.calls.map((c) => c[0]) };
  };

  it('a read request or data that is no UTF-8 copies nothing and says nothing', async () => {
    expect(await run('c;?')).toEqual({ copied: false, writes: [], toasts: [] });
    expect(await run('c;//4=')).toEqual({ copied: false, writes: [], toasts: [] });
    expect(await run('c;')).toEqual({ copied: false, writes: [], toasts: [] });
  });

  it('valid data is copied and the toast names the program on the server', async () => {
    expect(await run(`c;${b64('ls -la\n')}`)).toEqual({ copied: true, writes: ['ls -la\n'], toasts: [TOAST] });
  });

  it('with the preference off nothing is copied; a failing clipboard is silent', async () => {
    expect(await run(`c;${b64('x')}`, false)).toEqual({ copied: false, writes: [], toasts: [] });
    expect(await run(`c;${b64('x')}`, true, true)).toEqual({ copied: true, writes: ['x'], toasts: [TOAST] });
  });
});

describe('parseOsc7 and cwdFromTitle', () => {
  it.each([
    ['file://web-01/home/anna', '/home/anna'],
    ['file:///srv/my%20site', '/srv/my site'],
    ['file://h/%D0%BF%D1%80', '/пр'],
    ['file://h/bad%E0%A4%A', null],
    ['file://h', null],
    ['http://h/x', null],
    ['/just/a/path', null],
  ])('OSC 7 %s', (payload, cwd) => {
    expect(parseOsc7(payload)).toBe(cwd);
  });

  it.each([
    ['anna@web-01: /var/log', '/var/log'],
    ['anna@web-01:~/src ', '~/src'],
    ['root@db: ~', '~'],
    ['vim notes.md', null],
    ['anna@web-01: notes', null],
    ['web-01: /var', null],
  ])('title %s', (title, cwd) => {
    expect(cwdFromTitle(title)).toBe(cwd);
  });
});

describe('the sequences in the widget parser', () => {
  it('consumes OSC 52 and 7 from the byte stream, leaves OSC 133 to the widget and the tracker', async () => {
    const term = new Terminal({ cols: 40, rows: 4, allowProposedApi: true });
    const writes: string[] = [];
    const cwds: string[] = [];
    const marks: string[] = [];
    const attach = vi.fn();
    attachSequenceHandlers(term, {
      osc52: { enabled: () => true, writeClipboard: async (t) => void writes.push(t), toast: () => undefined },
      setCwd: (c) => cwds.push(c),
      attachMissing: attach,
      shellMark: (p) => marks.push(p),
    });
    const out = `a\x1b]52;c;?\x07b\x1b]52;c;${b64('copied')}\x1b\\c\x1b]7;file://h/tmp\x07\x1b]133;D;1\x07\x1b]6973;missing\x07\x1b]0;u@h: /etc\x07d`;
    await new Promise<void>((r) => term.write(out, r));
    await Promise.resolve();
    expect(term.buffer.active.getLine(0)?.translateToString(true)).toBe('abcd');
    expect(writes).toEqual(['copied']);
    expect(cwds).toEqual(['/tmp', '/etc']);
    expect(marks).toEqual(['D;1']);
    expect(attach).toHaveBeenCalledTimes(1);
    term.dispose();
  });
});
