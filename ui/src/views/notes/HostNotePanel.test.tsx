import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { tabStore } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { resetStores } from '../../test/stores';
import { terminalRegistry, type TerminalHandle } from '../../terminal/registry';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, render, type Rendered } from '../../test/render';
import { HostNotePanel } from './HostNotePanel';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let pasted: string[];
let saved: Record<string, unknown>[];

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('.host-note-panel button')].find((b) => b.textContent === text)!;
const tab = (status: Tab['status']) => ({ id: 't1', hostId: 'h1', status, notesOpen: true }) as Tab;

function show(status: Tab['status'], notes: string | null) {
  const host = hostRow('h1', { name: 'web', notes });
  resetStores({ hosts: [host], tabs: [tab(status)], activeTabId: 't1' });
  view = render(<HostNotePanel tab={tab(status)} host={host} />);
}

beforeEach(() => {
  pasted = [];
  saved = [];
  terminalRegistry.set('t1', { paste: async (t: string) => void pasted.push(t), focus: () => undefined } as unknown as TerminalHandle);
  fakeBackEnd({
    host_set_notes: (args) => {
      saved.push(args);
      return hostRow('h1', { notes: String(args.notes).trimEnd() });
    },
    list_hosts: () => [hostRow('h1', { name: 'web', notes: 'new text' })],
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
  });
});
afterEach(() => {
  view.unmount();
  terminalRegistry.clear();
});

describe('the host note panel', () => {
  it('pastes a code block without its trailing line feeds into a connected tab', () => {
    show('connected', '```\nsudo systemctl status nginx\n\n```');
    click(button('У термінал'));
    expect(pasted).toEqual(['sudo systemctl status nginx']);
  });

  it('Escape in the editor leaves editing and keeps the panel; a second Escape closes it', async () => {
    show('closed', null);
    expect(document.querySelector('.md-code-actions')).toBeNull();
    click(button('Додати нотатку'));
    const area = document.querySelector<HTMLTextAreaElement>('.hn-text')!;
    expect(document.activeElement).toBe(area);
    fire(area, key('Escape'));
    expect(document.querySelector('.hn-text')).toBeNull();
    expect(document.querySelector('.host-note-panel')).not.toBeNull();
    fire(window, key('Escape'));
    expect(tabStore.getState().tabs[0].notesOpen).toBe(false);
  });

  it('saves with Ctrl+Enter through host_set_notes, the text as typed', async () => {
    show('connected', 'old');
    click(button('Редагувати'));
    const area = document.querySelector<HTMLTextAreaElement>('.hn-text')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLTextAreaElement.prototype, 'value')!.set!.call(area, 'new text\n');
      area.dispatchEvent(new Event('input', { bubbles: true }));
    });
    fire(area, key('Enter', { ctrlKey: true }));
    await settle();
    await settle();
    expect(saved).toEqual([{ id: 'h1', notes: 'new text\n' }]);
    expect(document.querySelector('.hn-text')).toBeNull();
  });
});
