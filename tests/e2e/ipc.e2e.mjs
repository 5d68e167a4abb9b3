// The IPC bridge in the real window: answers, errors, ordered channels and the own-origin rule.
import assert from 'node:assert/strict';
import { chmodSync, existsSync, mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, test } from 'node:test';
import { start } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
let page;
// A stand-in xdg-open ahead on the program's PATH that notes any call in a file: links must
// reach the test build's recorder, never the desktop.
const desktop = mkdtempSync(join(tmpdir(), 'zarn-e2e-xdg-'));
const desktopCalls = join(desktop, 'calls');

before(async () => {
  writeFileSync(join(desktop, 'xdg-open'), `#!/bin/sh\necho "$@" >> '${desktopCalls}'\n`);
  chmodSync(join(desktop, 'xdg-open'), 0o755);
  page = await start(binary, { env: { PATH: `${desktop}:${process.env.PATH}` } });
  await page.setTimeouts(60000);
});
after(async () => {
  if (page) await page.stop();
  rmSync(desktop, { recursive: true, force: true });
});

// Runs `body` (an async function's text taking `z`, the bridge) in the page.
function inPage(body) {
  return page.execAsync(`
    const done = arguments[arguments.length - 1];
    (async (z) => { ${body} })(window.__zarn).then(
      (v) => done({ ok: true, v }),
      (e) => done({ ok: false, e: e && e.message ? e.message : e }));
  `);
}

test('a command answers with its value', async () => {
  const r = await inPage(`return await z.invoke('auth_status', {});`);
  assert.deepEqual(r, { ok: true, v: { account: null, configured: false } });
});

test('an unknown name rejects with its own kind, a bad argument with a text, an AppError with its object', async () => {
  const r = await inPage(`
    const out = [];
    for (const [cmd, args] of [['auth_statuS', {}], ['sftp_cancel', {}], ['sftp_cancel', { transferId: 5 }],
                               ['test_fail_invalid', {}]]) {
      try { await z.invoke(cmd, args); out.push('resolved'); } catch (e) { out.push(e); }
    }
    return out;`);
  assert.equal(r.ok, true);
  assert.deepEqual(r.v[0], { kind: 'unknown_command', message: 'Command auth_statuS not found', name: 'auth_statuS' });
  assert.equal(r.v[1], 'command "sftp_cancel": missing required argument "transferId"');
  assert.match(r.v[2], /invalid argument "transferId"/);
  assert.deepEqual(r.v[3], { kind: 'invalid', message: 'Zarn заблоковано' });
});

test('built-in commands outside the access table are refused', async () => {
  const r = await inPage(`
    const out = [];
    for (const cmd of ['plugin:window|minimize', 'plugin:updater|check', 'plugin:clipboard-manager|read_image']) {
      try { await z.invoke(cmd, {}); out.push('resolved'); } catch (e) { out.push(e); }
    }
    return out;`);
  assert.deepEqual(r.v, [
    'Command plugin:window|minimize not allowed by ACL',
    'Command plugin:updater|check not allowed by ACL',
    'Command plugin:clipboard-manager|read_image not allowed by ACL',
  ]);
});

test('10,000 channel messages arrive in order, as JSON and as bytes', async () => {
  const r = await inPage(`
    const seen = [];
    const count = await z.invoke('test_channel_burst',
      { count: 10000, size: 0, binary: false, onData: z.channel((m) => seen.push(m.n)) });
    await new Promise((res) => setTimeout(res, 0));
    let inOrder = seen.length === 10000;
    for (let i = 0; i < seen.length; i++) if (seen[i] !== i) { inOrder = false; break; }

    const blocks = [];
    await z.invoke('test_channel_burst',
      { count: 2000, size: 33, binary: true, onData: z.channel((b) => blocks.push(b)) });
    await new Promise((res) => setTimeout(res, 0));
    let bytesOk = blocks.length === 2000;
    for (let i = 0; i < blocks.length && bytesOk; i++) {
      const b = blocks[i];
      if (!(b instanceof Uint8Array) || b.length !== 33) bytesOk = false;
      else for (let j = 0; j < 33; j++) if (b[j] !== ((i + j) & 255)) { bytesOk = false; break; }
    }
    return { count, received: seen.length, inOrder, bytesOk };`);
  assert.deepEqual(r, { ok: true, v: { count: 10000, received: 10000, inOrder: true, bytesOk: true } });
});

test('the page cannot be navigated to another origin', async () => {
  let served = 0;
  const server = createServer((req, res) => {
    served++;
    res.end('<p>elsewhere</p>');
  });
  await new Promise((r) => server.listen(0, '127.0.0.1', r));
  const other = `http://127.0.0.1:${server.address().port}/`;
  try {
    await page.exec(`window.location.href = arguments[0]; return null;`, other);
    await new Promise((r) => setTimeout(r, 1000));
    assert.match(await page.url(), /^zarn:\/\/app\//);
    assert.equal(served, 0);
    const r = await inPage(`return await z.invoke('auth_status', {});`);
    assert.equal(r.ok, true);
  } finally {
    server.close();
  }
});

test('a call nested 100,000 deep is refused with its reason, and the bridge keeps serving', async () => {
  const r = await inPage(`
    const seen = [];
    const q = z.q;
    z.q = (batch) => {
      for (const m of batch) if (m[0] === 'r' && m[1] >= 900000000) seen.push(m);
      q(batch);
    };
    try {
      const deep = '['.repeat(100000) + ']'.repeat(100000);
      const post = (text) => window.webkit.messageHandlers.zarn.postMessage(text);
      post('{"id":900000001,"cmd":"save_host","args":{"input":{"name":"a","x":' + deep + '}}}');
      post('{"cmd":"ssh_connect","args":{"hostId":"h","cols":80,"rows":24,"container":' + deep + '},"id":900000002}');
      for (let i = 0; i < 1500 && seen.length < 2; i++) await new Promise((res) => setTimeout(res, 20));
      const after = await z.invoke('auth_status', {});
      return { seen, after };
    } finally {
      z.q = q;
    }`);
  assert.equal(r.ok, true, r.e);
  const tooDeep = 'Дані вкладені надто глибоко: понад 64 рівні';
  assert.deepEqual(r.v.seen, [
    ['r', 900000001, false, tooDeep],
    ['r', 900000002, false, tooDeep],
  ]);
  assert.deepEqual(r.v.after, { account: null, configured: false });
});

test('calls of megabytes are answered in their turn among small ones, a refused one too', async () => {
  const r = await inPage(`
    const seen = [];
    const q = z.q;
    z.q = (batch) => {
      for (const m of batch) if (m[0] === 'r' && m[1] >= 910000000) seen.push([m[1], m[2]]);
      q(batch);
    };
    try {
      const post = (text) => window.webkit.messageHandlers.zarn.postMessage(text);
      const pad = '"' + 'x'.repeat(3 * 1024 * 1024) + '"';
      post('{"id":910000001,"cmd":"lock_status","args":{"pad":' + pad + '}}');
      post('{"id":910000002,"cmd":"lock_status","args":{}}');
      post('{"id":910000003,"cmd":"lock_status","args":{"pad":' + pad + ',"pad":1}}');
      post('{"id":910000004,"cmd":"lock_status","args":{}}');
      for (let i = 0; i < 1500 && seen.length < 4; i++) await new Promise((res) => setTimeout(res, 20));
      return seen;
    } finally {
      z.q = q;
    }`);
  assert.equal(r.ok, true, r.e);
  assert.deepEqual(r.v, [
    [910000001, true],
    [910000002, true],
    [910000003, false],
    [910000004, true],
  ]);
});

test('a link the page opens goes to the recorder, never to the desktop', async () => {
  const r = await inPage(`
    await z.invoke('open_url', { url: ' HTTPS://Example.COM/a b' });
    await z.invoke('open_hubra', {});
    return await z.invoke('test_opened_urls', {});`);
  assert.deepEqual(r, { ok: true, v: ['https://example.com/a%20b'] });
  assert.equal(existsSync(desktopCalls), false);
});

test('what the bridge delivered to the page does not stay in the back end', async () => {
  // 64 blocks of 512 KiB a round (43 MiB of script); the first round warms the caches up.
  const r = await inPage(`
    const round = async () => {
      let bytes = 0;
      await z.invoke('test_channel_burst',
        { count: 64, size: 524288, binary: true, onData: z.channel((b) => { bytes += b.length; }) });
      await new Promise((res) => setTimeout(res, 0));
      return bytes;
    };
    const delivered = [await round()];
    const before = await z.invoke('test_heap_in_use', {});
    delivered.push(await round(), await round());
    const after = await z.invoke('test_heap_in_use', {});
    return { delivered, grown: after - before };`);
  assert.equal(r.ok, true, r.e);
  assert.deepEqual(r.v.delivered, [33554432, 33554432, 33554432]);
  assert.ok(r.v.grown < 16 * 1048576, `the back end's heap grew by ${r.v.grown} bytes over 64 MiB delivered`);
});
