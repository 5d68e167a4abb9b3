// Files and pictures into a terminal tab the way a user puts them there, in the real window
// against the harness sshd: a file dragged from another program's window onto the terminal
// (xdotool moves the pointer, GTK on both sides speaks the drag protocol), and a picture that
// xclip holds on the clipboard pasted with Ctrl+V. Each lands in the host's paste folder, and
// its quoted path is typed into the shell's line. Text on the clipboard is pasted as it is.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, readdirSync, readFileSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { createInterface } from 'node:readline';
import { test } from 'node:test';
import { deflateSync, inflateSync } from 'node:zlib';
import { onDisplay, startPage, startSshd, windowOrigin } from './harness.mjs';
import { decodePng } from './png.mjs';
import { clickOn, connectedTab, inPage, waitFor } from './webdriver.mjs';

const binary = process.env.ZARN_E2E_BINARY;
const sshdBinary = process.env.ZARN_TEST_SSHD;
const dragSource = process.env.ZARN_DRAG_SOURCE;

const missing = ['xdotool', 'xclip'].filter((tool) => spawnSync('which', [tool]).status !== 0);

// A small picture as PNG bytes, from a PNG another tool would write (filter None, one IDAT).
function pngOf(width, height, rgba) {
  const crcTable = Array.from({ length: 256 }, (_, n) => {
    let c = n;
    for (let k = 0; k < 8; k++) c = c & 1 ? 0xedb88320 ^ (c >>> 1) : c >>> 1;
    return c >>> 0;
  });
  const crc = (buf) => {
    let c = 0xffffffff;
    for (const b of buf) c = crcTable[(c ^ b) & 0xff] ^ (c >>> 8);
    return (c ^ 0xffffffff) >>> 0;
  };
  const chunk = (type, body) => {
    const head = Buffer.alloc(8);
    head.writeUInt32BE(body.length, 0);
    head.write(type, 4, 'latin1');
    const tail = Buffer.alloc(4);
    tail.writeUInt32BE(crc(Buffer.concat([head.subarray(4), body])), 0);
    return Buffer.concat([head, body, tail]);
  };
  const ihdr = Buffer.alloc(13);
  ihdr.writeUInt32BE(width, 0);
  ihdr.writeUInt32BE(height, 4);
  ihdr.set([8, 6, 0, 0, 0], 8);
  const rows = [];
  for (let y = 0; y < height; y++) rows.push(Buffer.from([0]), rgba.subarray(y * width * 4, (y + 1) * width * 4));
  return Buffer.concat([Buffer.from([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]), chunk('IHDR', ihdr),
    chunk('IDAT', deflateSync(Buffer.concat(rows))), chunk('IEND', Buffer.alloc(0))]);
}

// The rows of a PNG of 8-bit RGBA: each row's filter byte, and the pixels when every row is
// filtered with Sub (each byte stored less the one of the pixel to its left).
function subRows(png) {
  const width = png.readUInt32BE(16);
  const data = [];
  for (let at = 8; at < png.length;) {
    const length = png.readUInt32BE(at);
    if (png.toString('latin1', at + 4, at + 8) === 'IDAT') data.push(png.subarray(at + 8, at + 8 + length));
    at += 12 + length;
  }
  const raw = inflateSync(Buffer.concat(data));
  const filters = [];
  const pixels = [];
  for (let at = 0; at < raw.length; at += 1 + width * 4) {
    filters.push(raw[at]);
    const row = [];
    for (let x = 0; x < width * 4; x++) row.push((raw[at + 1 + x] + (x >= 4 ? row[x - 4] : 0)) & 255);
    pixels.push(...row);
  }
  return { filters, pixels };
}

const chunkTypes = (png) => {
  const types = [];
  for (let at = 8; at < png.length;) {
    types.push(png.toString('latin1', at + 4, at + 8));
    at += 12 + png.readUInt32BE(at);
  }
  return types;
};

test('a dropped file and a pasted picture go to the paste folder and their paths into the line', { skip: missing.length ? `missing ${missing.join(', ')}` : false }, async (t) => {
  const peer = await startSshd(sshdBinary);
  if (peer.unavailable) {
    peer.stop();
    t.skip(peer.unavailable);
    return;
  }
  const local = mkdtempSync(join(tmpdir(), 'zarn-paste-'));
  const dropped = join(local, "it's here.txt");
  writeFileSync(dropped, 'dropped from another window\n');
  const inbox = join(peer.dir, 'inbox');
  const page = await startPage(binary, { ready: null });
  let source = null;
  let holder = null;
  try {
    const hostId = await inPage(page, `
      const saved = await z.invoke('save_host', { input: { name: 'paste', hostname: '127.0.0.1', port: args[0],
        username: args[1], color: '#7aa2f7', auth_type: 'key', key_path: args[2], ai: { uploads: args[3] } } });
      await t.reloadHosts();
      return saved.id;`, peer.port, peer.user, peer.client_key, inbox);
    await inPage(page, `t.openHostTab(args[0]); return null;`, hostId);
    await clickOn(page, '.z-dialog button', 'Довіряю і підключаюсь');
    const tab = await connectedTab(page);
    const lineHas = async (text, what) => {
      // The shell's whole line, however many rows the prompt and the paths wrap into.
      const seen = await inPage(page, `return await until(() => (t.terminal(args[0])?.line ?? '').includes(args[1]), args[2], 30000)
                                         .then(() => null, () => t.terminal(args[0])?.line ?? '');`, tab.id, text, what);
      assert.equal(seen, null, `${what}: ${JSON.stringify(text)} not in ${JSON.stringify(seen)}`);
    };

    // The other program's window, at the screen's top left, offering the file.
    source = spawn(dragSource, [dropped], { env: { ...process.env, DISPLAY: page.display }, stdio: ['pipe', 'pipe', 'inherit'] });
    await new Promise((resolve, reject) => {
      createInterface({ input: source.stdout }).once('line', resolve);
      source.once('exit', (code) => reject(new Error(`the drag source exited with ${code}`)));
    });
    const [wx, wy] = windowOrigin(page);
    const box = await inPage(page, `const r = q('[data-tab="' + args[0] + '"] .terminal-view').getBoundingClientRect();
                                    return [r.left + r.width / 2, r.top + r.height / 2];`, tab.id);
    const [tx, ty] = [Math.round(wx + box[0]), Math.round(wy + box[1])];
    // Pressed in the source, moved past GTK's drag threshold, carried over the terminal, let go.
    const steps = ['mousemove', '100', '100', 'mousedown', '1', 'sleep', '0.2'];
    for (let i = 1; i <= 10; i++)
      steps.push('mousemove', String(Math.round(100 + ((tx - 100) * i) / 10)), String(Math.round(100 + ((ty - 100) * i) / 10)), 'sleep', '0.1');
    steps.push('sleep', '0.5');
    onDisplay(page, 'xdotool', steps);
    await inPage(page, `await until(() => q('[data-drop-hint="' + args[0] + '"]'), 'the drop hint'); return null;`, tab.id);
    onDisplay(page, 'xdotool', ['mouseup', '1']);

    const remote = join(inbox, "it's here.txt");
    // The upload makes the file before it writes it: wait for the whole of it.
    const arrived = () => readdirSync(peer.dir).includes('inbox') && readdirSync(inbox).includes("it's here.txt") &&
      readFileSync(remote, 'utf8') === 'dropped from another window\n';
    await waitFor(arrived, 'the dropped file on the server, whole', 30000);
    // (The line's text is read without its trailing space.)
    await lineHas(`'${remote.replace(/'/g, "'\\''")}'`, 'the quoted path in the line');
    await inPage(page, `await until(() => !q('[data-drop-hint="' + args[0] + '"]'), 'the hint to go'); return null;`, tab.id);

    // A picture on the clipboard, held by xclip as a screenshot tool would, pasted with Ctrl+V.
    const pixels = Buffer.from([255, 0, 0, 255, 0, 255, 0, 128, 0, 0, 255, 0, 250, 250, 250, 255]);
    const pictureFile = join(local, 'shot.png');
    writeFileSync(pictureFile, pngOf(2, 2, pixels));
    holder = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-t', 'image/png', '-i', pictureFile], {
      env: { ...process.env, DISPLAY: page.display }, stdio: 'ignore',
    });
    await waitFor(() => { try { return onDisplay(page, 'xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']).includes('image/png'); } catch { return false; } }, 'the picture on the clipboard');
    await inPage(page, `q('[data-tab="' + args[0] + '"] .xterm-helper-textarea').focus(); return null;`, tab.id);
    await page.chord('\uE009', 'v');
    const toast = await inPage(page, `return await until(() => t.toasts().find((x) => x.startsWith('Картинку збережено на сервері: ')), 'the picture toast', 30000);`);
    const shot = toast.slice('Картинку збережено на сервері: '.length);
    assert.match(shot, new RegExp(`^${inbox}/screenshot-\\d{4}-\\d{2}-\\d{2}_\\d{6}\\.png$`));
    await lineHas(shot, 'the picture path in the line');
    const png = readFileSync(shot);
    assert.deepEqual(chunkTypes(png), ['IHDR', 'IDAT', 'IEND']);
    assert.equal(decodePng(png).width, 2);
    const rows = subRows(png);
    assert.deepEqual(rows.filters, [1, 1]);
    assert.deepEqual(rows.pixels, [...pixels]);

    // Once nobody holds the clipboard there is no picture, and nothing to paste.
    holder.kill();
    await waitFor(() => { try { onDisplay(page, 'xclip', ['-o', '-selection', 'clipboard', '-t', 'TARGETS']); return false; } catch { return true; } }, 'the clipboard to empty');
    assert.equal(await inPage(page, `return await z.invoke('paste_clipboard_image', { sessionId: args[0], name: 'x.png' });`, tab.sessionId), null);

    // Text another program copied, pasted with Ctrl+V, arrives whole (UTF-8 included).
    const copied = 'echo скопійовано-zq7';
    holder = spawn('xclip', ['-quiet', '-selection', 'clipboard', '-i'], { env: { ...process.env, DISPLAY: page.display }, stdio: ['pipe', 'ignore', 'ignore'] });
    holder.stdin.end(copied);
    await waitFor(() => { try { return onDisplay(page, 'xclip', ['-o', '-selection', 'clipboard']) === copied; } catch { return false; } }, 'the text on the clipboard');
    await inPage(page, `q('[data-tab="' + args[0] + '"] .xterm-helper-textarea').focus(); return null;`, tab.id);
    // Ctrl+C drops the long line above, so the paste starts on a fresh prompt and fits on one row.
    await page.chord('\uE009', 'c');
    await page.chord('\uE009', 'v');
    await lineHas(copied, 'the pasted text in the line');
  } finally {
    holder?.kill();
    source?.stdin.end();
    await page.stop();
    peer.stop();
    rmSync(local, { recursive: true, force: true });
  }
});
