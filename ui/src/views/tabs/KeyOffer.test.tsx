import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { KEY_OFFER_DISMISSED_KEY } from '../../keys/keyLogin';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import type { Tab } from '../../stores/tabs';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { KeyOffer } from './KeyOffer';

let views: Rendered[] = [];
let calls: [string, Record<string, unknown>][];
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const tab = (id: string): Tab => ({ id, hostId: 'web', status: 'connected', attempt: 0, sftpOpen: false, sessionId: `s-${id}` });
const web = hostRow('web', { name: 'Веб' });
const boxes = () => [...document.querySelectorAll<HTMLElement>('[data-key-offer]')];

beforeEach(() => {
  initLanguage('uk');
  localStorage.clear();
  resetStores({ hosts: [web] });
  calls = [];
  fakeBackEnd({
    key_enable_for_host: (args) => (calls.push(['key_enable_for_host', args]), { ...web, auth_type: 'key' }),
    list_hosts: () => [web],
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
  });
});
afterEach(() => {
  views.forEach((v) => v.unmount());
  views = [];
  localStorage.clear();
});

describe('the key-login offer', () => {
  it('"Увімкнути" asks and switches the tab’s host through its session', async () => {
    views.push(render(<KeyOffer tab={tab('1')} host={web} />));
    const box = boxes()[0];
    expect(box.querySelector('.key-offer-text')!.textContent).toBe('Входити без пароля?');
    click(box.querySelector('.key-offer-on')!);
    await settle();
    expect(dialogStore.getState().prompts[0]).toMatchObject({ type: 'confirm', title: 'Входити без пароля?', confirmLabel: 'Увімкнути' });
    (dialogStore.getState().prompts[0].resolve as (v: boolean) => void)(true);
    dialogActions.resolvePrompt();
    await settle();
    await settle();
    expect(calls).toEqual([['key_enable_for_host', { sessionId: 's-1', hostId: 'web', keyPath: null }]]);
  });

  it('closing it in one tab hides it in every tab of the host, and remembers that', () => {
    views.push(render(<KeyOffer tab={tab('1')} host={web} />), render(<KeyOffer tab={tab('2')} host={web} />));
    expect(boxes()).toHaveLength(2);
    click(boxes()[0].querySelector('[aria-label="Не пропонувати для цього хоста"]')!);
    expect(boxes()).toEqual([]);
    expect(localStorage.getItem(KEY_OFFER_DISMISSED_KEY)).toBe('["web"]');
  });

  it('is not shown for a key host', () => {
    views.push(render(<KeyOffer tab={tab('1')} host={{ ...web, auth_type: 'key' }} />));
    expect(boxes()).toEqual([]);
  });
});
