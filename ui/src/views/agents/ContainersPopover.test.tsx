import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { tabStore } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { fakeBackEnd } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, key, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { ContainersButton } from './ContainersPopover';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let reply: unknown;
let asked: unknown[];
let hold: Promise<void> | null;

const tab = (id: string, fields: Partial<Tab> = {}): Tab => ({ id, hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: `s-${id}`, ...fields });
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const popover = () => document.querySelector<HTMLElement>('.ct-popover');
const openButton = () => document.querySelector<HTMLButtonElement>('[data-containers-button]');

function show() {
  resetStores({ hosts: [hostRow('h', { name: 'web' })], tabs: [tab('t')], activeTabId: 't' });
  view = render(<ContainersButton hostId="h" sessionId="s-t" />);
}

beforeEach(() => {
  asked = [];
  hold = null;
  reply = {
    engine: 'docker',
    containers: [
      { id: 'a1', name: 'web-1', image: 'nginx:1.27', status: 'Up 2 hours' },
      { id: 'b2', name: 'db', image: 'postgres:16', status: 'Up 5 days' },
    ],
    engine_error: null,
    kube: true,
    pods: [{ namespace: 'shop', name: 'cart-1', phase: 'Running', containers: ['app', 'proxy'] }],
    kube_error: null,
  };
  fakeBackEnd({
    containers_list: async ({ sessionId }) => {
      asked.push(sessionId);
      if (hold) await hold;
      return reply;
    },
  });
});
afterEach(() => view.unmount());

describe('the containers pop-up', () => {
  it("lists the session's containers and pods, searches them and opens a tab inside the one clicked", async () => {
    show();
    let release = () => undefined as void;
    hold = new Promise((r) => (release = r));
    click(openButton()!);
    expect(popover()?.textContent).toContain('Шукаю Docker, Podman і kubectl на сервері…');
    expect(document.activeElement?.getAttribute('aria-label')).toBe('Пошук контейнера чи пода');
    release();
    await settle();
    expect(asked).toEqual(['s-t']);
    const names = () => [...popover()!.querySelectorAll<HTMLElement>('[data-container], [data-pod]')].map((e) => e.dataset.container ?? e.dataset.pod);
    expect(names()).toEqual(['web-1', 'db', 'cart-1']);
    const search = popover()!.querySelector('input')!;
    act(() => {
      Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, 'value')!.set!.call(search, ' POSTGRES ');
      search.dispatchEvent(new Event('input', { bubbles: true }));
    });
    expect(names()).toEqual(['db']);
    click(popover()!.querySelector('[data-container="db"]')!);
    expect(popover()).toBeNull();
    expect(tabStore.getState().tabs.at(-1)).toMatchObject({ hostId: 'h', container: { engine: 'docker', name: 'db' } });
  });

  it('opens a pod, or one container of it, in a tab', async () => {
    show();
    click(openButton()!);
    await settle();
    const pod = popover()!.querySelector('[data-pod="cart-1"]')!;
    const proxy = [...pod.querySelectorAll<HTMLButtonElement>('.ct-small')].find((b) => b.textContent === 'proxy')!;
    expect(proxy.title).toBe('Контейнер «proxy» у поді');
    click(proxy);
    click(openButton()!);
    await settle();
    click(popover()!.querySelector('[data-pod="cart-1"] .ct-row')!);
    expect(tabStore.getState().tabs.slice(1).map((t) => t.container)).toEqual([
      { engine: 'kubectl', name: 'cart-1', namespace: 'shop', container: 'proxy' },
      { engine: 'kubectl', name: 'cart-1', namespace: 'shop' },
    ]);
  });

  it('puts an engine error in words and keeps what the server says, as text, for the tooltip', async () => {
    reply = { engine: 'docker', containers: [], engine_error: 'Cannot connect to the Docker daemon', kube: true, pods: [], kube_error: '<i>forbidden</i>' };
    show();
    click(openButton()!);
    await settle();
    const warnings = [...popover()!.querySelectorAll('.ct-warn')].map((w) => [w.textContent, w.getAttribute('title')]);
    expect(warnings).toEqual([
      ['Служба Docker на сервері не запущена.', 'Cannot connect to the Docker daemon'],
      ['kubectl: кластер не дав доступу — перевірте облікові дані в kubeconfig на сервері.', '<i>forbidden</i>'],
    ]);
    expect(popover()!.querySelector('i')).toBeNull();
  });

  it.each([
    ['nothing on the server', { engine: null, containers: [], engine_error: null, kube: false, pods: [], kube_error: null }, 'На сервері не знайдено Docker, Podman чи kubectl.'],
    ['an engine and kubectl with nothing running', { engine: 'podman', containers: [], engine_error: null, kube: true, pods: [], kube_error: null }, 'PodmanЗапущених контейнерів немає.KubernetesПодів немає.'],
  ])('says so when there is %s', async (_, answer, text) => {
    reply = answer;
    show();
    click(openButton()!);
    await settle();
    expect(popover()!.querySelector('.ct-body')!.textContent).toBe(text);
  });

  it('shows a failure, and closes on Escape and on a press outside', async () => {
    fakeBackEnd({ containers_list: () => Promise.reject({ kind: 'invalid', message: 'Сервер не відповів на запит списку контейнерів' }) });
    show();
    click(openButton()!);
    await settle();
    expect(popover()!.querySelector('[role="alert"]')?.textContent).toBe('Сервер не відповів на запит списку контейнерів');
    fire(window, key('Escape'));
    expect(popover()).toBeNull();
    click(openButton()!);
    expect(popover()).not.toBeNull();
    fire(document.body, new MouseEvent('mousedown', { bubbles: true }));
    expect(popover()).toBeNull();
  });
});
