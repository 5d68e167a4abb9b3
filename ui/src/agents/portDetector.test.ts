import { describe, expect, it } from 'vitest';
import type { TabPort } from '../stores/tabs';
import { PortDetector, shownPorts, withFoundPorts, withoutForwards, withPort, type DetectedPort } from './portDetector';

const found = (...chunks: string[]): DetectedPort[] => {
  const d = new PortDetector();
  return chunks.flatMap((c) => d.feed(c));
};
const lh = (port: number): DetectedPort => ({ host: 'localhost', port });

describe('the port detector', () => {
  it.each<[string, string, DetectedPort[]]>([
    ['a dev server line', '  ➜  Local:   http://localhost:5173/\n', [lh(5173)]],
    ['colours around and inside the address', '\x1b[32m➜\x1b[39m  \x1b[1mLocal\x1b[22m:   \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/\x1b[39m\r\n', [lh(5173)]],
    ['a title sequence before it', '\x1b]0;vite: ~/app\x07listening on https://LOCALHOST:8443 now\n', [lh(8443)]],
    ['every loopback spelling', 'localhost:3001 127.0.0.1:3002 0.0.0.0:3003 [::1]:3004 [::]:3005 \n', [lh(3001), { host: '127.0.0.1', port: 3002 }, lh(3003), { host: '::1', port: 3004 }, lh(3005)]],
    ['the scheme is optional, any case', 'HTTP://127.0.0.1:8000 \n', [{ host: '127.0.0.1', port: 8000 }]],
    ['after punctuation', '(localhost:4000) "127.0.0.1:4001", <http://[::1]:4002>\n', [lh(4000), { host: '127.0.0.1', port: 4001 }, { host: '::1', port: 4002 }]],
    ['a path or slash before it', 'proxy → //localhost:4003\n', [lh(4003)]],
    ['not after a word character, dot or hyphen', 'mylocalhost:3000 foo.localhost:3001 my-localhost:3002 10.0.0.0:3003 x127.0.0.1:3004\n', []],
    ['not followed by a digit', 'localhost:123456 localhost:5173\n', [lh(5173)]],
    ['two to five digits', 'localhost:8 localhost:80 localhost:65535\n', [lh(80), lh(65535)]],
    ['ports out of range and 22 are skipped', 'localhost:00 localhost:65536 localhost:99999 localhost:22 127.0.0.1:022\n', []],
    ['an address without a port', 'http://localhost/ and localhost: 3000\n', []],
    ['other addresses', 'http://example.com:8080 192.168.1.5:3000 [::2]:3000 [fe80::1]:3000\n', []],
    ['each port once, whatever the host', 'localhost:3000 127.0.0.1:3000 [::1]:3000 localhost:3001\n', [lh(3000), lh(3001)]],
  ])('%s', (_, text, ports) => {
    expect(found(text)).toEqual(ports);
  });

  const stream = 'build ok\r\n  Local:   \x1b[36mhttp://localhost:\x1b[1m5173\x1b[22m/\x1b[39m\r\n  API: 127.0.0.1:8080 [::1]:9229\n';
  it('finds the same whole, split at every offset, or character by character', () => {
    const whole = found(stream);
    expect(whole).toEqual([lh(5173), { host: '127.0.0.1', port: 8080 }, { host: '::1', port: 9229 }]);
    for (let i = 0; i <= stream.length; i++) expect(found(stream.slice(0, i), stream.slice(i))).toEqual(whole);
    expect(found(...stream)).toEqual(whole);
  });

  it('waits for the end of the word, and reports only once across chunks', () => {
    const d = new PortDetector();
    expect(d.feed('open http://local')).toEqual([]);
    expect(d.feed('host:3000')).toEqual([]);
    expect(d.feed('/ now\n')).toEqual([lh(3000)]);
    expect(d.feed('again http://localhost:3000/\n')).toEqual([]);
  });

  it('carries at most 256 characters of an unfinished word', () => {
    const word = (pad: number) => `localhost:3000/${'x'.repeat(pad)}`;
    // 15 characters of address and 241 of path: the whole word fits.
    expect(found(word(241), ' \n')).toEqual([lh(3000)]);
    // One more and its first letter is gone.
    expect(found(word(242), ' \n')).toEqual([]);
    // Inside one chunk nothing is cut.
    expect(found(`${word(1000)} \n`)).toEqual([lh(3000)]);
  });

  it('a new session does not continue the old word but remembers the ports seen', () => {
    const d = new PortDetector();
    d.feed('localhost:3000 http://local');
    d.restart();
    expect(d.feed('host:4000 localhost:3000 localhost:5000\n')).toEqual([lh(5000)]);
  });
});

describe("the tab's ports", () => {
  const ports = (...numbers: number[]): TabPort[] => numbers.map((port) => ({ host: 'localhost', port }));

  it('keeps the last six found', () => {
    expect(withFoundPorts(undefined, [lh(1000)])).toEqual(ports(1000));
    expect(withFoundPorts(ports(1, 2, 3, 4, 5), [lh(6), lh(7)])).toEqual(ports(2, 3, 4, 5, 6, 7));
  });

  it.each<[string, TabPort[], number[]]>([
    ['none', [], []],
    ['the last three', ports(1, 2, 3, 4, 5), [3, 4, 5]],
    ['closed ones left out', [...ports(1, 2), { host: 'localhost', port: 3, hidden: true }, ...ports(4), { host: 'localhost', port: 5, hidden: true }], [1, 2, 4]],
  ])('shows %s', (_, list, shown) => {
    expect(shownPorts(list).map((p) => p.port)).toEqual(shown);
  });

  it('forgets the local ports of an old connection and changes one entry at a time', () => {
    expect(withoutForwards(ports(1, 2))).toBeNull();
    const open = withPort(ports(1, 2), 2, { local: 40002 });
    expect(open).toEqual([...ports(1), { host: 'localhost', port: 2, local: 40002 }]);
    expect(withoutForwards(open)).toEqual(ports(1, 2));
    expect(withPort(open, 2, { local: undefined, hidden: true })).toEqual([...ports(1), { host: 'localhost', port: 2, hidden: true }]);
  });
});
