import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeBackEnd } from '../test/bridge';
import { __resetClipboardForTest, readClipboardText, writeClipboardText } from './clipboard';

const page = { text: '', writeText: vi.fn(async (t: string) => void (page.text = t)), readText: vi.fn(async () => page.text) };
Object.defineProperty(navigator, 'clipboard', { value: page, configurable: true });

beforeEach(() => {
  __resetClipboardForTest();
  page.text = '';
  page.writeText.mockClear();
  page.readText.mockClear();
});

describe('clipboard text', () => {
  it('goes through the shell’s commands when the program has them', async () => {
    let held = '';
    const calls = fakeBackEnd({
      'plugin:clipboard-manager|write_text': (a) => void (held = String(a.text)),
      'plugin:clipboard-manager|read_text': () => held,
    });
    await writeClipboardText('ls -la');
    expect(await readClipboardText()).toBe('ls -la');
    expect(calls).toEqual(['plugin:clipboard-manager|write_text', 'plugin:clipboard-manager|read_text']);
    expect(page.writeText).not.toHaveBeenCalled();
  });

  it('falls back to the page’s clipboard when they are missing, and asks for them only once', async () => {
    const calls = fakeBackEnd({});
    await writeClipboardText('a');
    await writeClipboardText('b');
    expect(await readClipboardText()).toBe('b');
    expect(calls).toEqual(['plugin:clipboard-manager|write_text', 'plugin:clipboard-manager|read_text']);
  });

  it('another failure of the shell is a failure, not a fallback', async () => {
    fakeBackEnd({ 'plugin:clipboard-manager|write_text': () => Promise.reject('the display has no clipboard') });
    await expect(writeClipboardText('x')).rejects.toBe('the display has no clipboard');
    expect(page.writeText).not.toHaveBeenCalled();
  });
});
