import { beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../i18n/tr';
import { containerListOf, containerMatches, engineErrorText, kubeErrorText, podMatches, podTarget, searchKey } from './containers';

beforeAll(() => initLanguage('uk'));

describe('engine errors', () => {
  it.each([
    ['permission denied while trying to connect to the Docker daemon socket', 'Docker', 'Немає прав на Docker: додайте користувача в групу docker (sudo usermod -aG docker $USER) і перепідключіться.'],
    ['Got PERMISSION DENIED', 'Podman', 'Немає прав на Podman: додайте користувача в групу docker (sudo usermod -aG docker $USER) і перепідключіться.'],
    ['Cannot connect to the Docker daemon at unix:///var/run/docker.sock. Is the docker daemon running?', 'Docker', 'Служба Docker на сервері не запущена.'],
    ['dial unix /run/podman/podman.sock: connect', 'Podman', 'Служба Podman на сервері не запущена.'],
    ['stat /x: No such file or directory', 'Docker', 'Служба Docker на сервері не запущена.'],
    ['unknown flag: --format', 'Docker', 'Docker не віддав список контейнерів.'],
  ])('%j under %s', (error, heading, text) => {
    expect(engineErrorText(error, heading)).toBe(text);
  });

  it.each([
    ['Error from server (Forbidden): pods is forbidden: User "ann" cannot list resource "pods"', 'kubectl: кластер не дав доступу — перевірте облікові дані в kubeconfig на сервері.'],
    ['error: You must be logged in to the server (Unauthorized)', 'kubectl: кластер не дав доступу — перевірте облікові дані в kubeconfig на сервері.'],
    ['The connection to the server localhost:8080 was refused - did you specify the right host or port?', "kubectl: немає з'єднання з кластером — перевірте kubeconfig на сервері."],
    ['Unable to connect to the server: dial tcp 127.0.0.1:6443: i/o timeout', "kubectl: немає з'єднання з кластером — перевірте kubeconfig на сервері."],
    ['error: unknown command "pods"', 'kubectl не віддав список подів.'],
  ])('kubectl: %j', (error, text) => {
    expect(kubeErrorText(error)).toBe(text);
  });
});

describe('the search', () => {
  const c = { id: '1', name: 'web-1', image: 'nginx:1.27', status: 'Up 2 hours' };
  const p = { namespace: 'shop', name: 'cart-7d9', phase: 'Running', containers: ['app', 'Sidecar'] };
  it.each([
    ['', true, true],
    ['  WEB ', true, false],
    ['1 nginx', true, false],
    ['up 2', false, false],
    ['shop cart', false, true],
    ['cart-7d9 app sidecar', false, true],
    ['running', false, false],
  ])('%j matches the container %s and the pod %s', (query, container, pod) => {
    const key = searchKey(query);
    expect([containerMatches(c, key), podMatches(p, key)]).toEqual([container, pod]);
  });
});

describe('the reply', () => {
  it('keeps the fields of the right types and drops the rest', () => {
    const list = containerListOf({
      engine: 'lxc',
      containers: [{ id: 'abc', name: 'db', image: 'pg', status: 'Up' }, null, 'x'],
      engine_error: 7,
      kube: 'yes',
      pods: [{ namespace: 'ns', name: 'p', phase: 'Pending', containers: ['a', 3] }],
      kube_error: 'forbidden',
    });
    expect(list).toEqual({
      engine: null,
      containers: [{ id: 'abc', name: 'db', image: 'pg', status: 'Up' }],
      engine_error: null,
      kube: false,
      pods: [{ namespace: 'ns', name: 'p', phase: 'Pending', containers: ['a'] }],
      kube_error: 'forbidden',
    });
    expect(containerListOf(null)).toMatchObject({ engine: null, containers: [], kube: false, pods: [] });
  });

  it('aims a pod tab at the pod and, when chosen, one of its containers', () => {
    const p = { namespace: 'ns', name: 'p', phase: 'Running', containers: ['a', 'b'] };
    expect(podTarget(p)).toEqual({ engine: 'kubectl', name: 'p', namespace: 'ns' });
    expect(podTarget(p, 'b')).toEqual({ engine: 'kubectl', name: 'p', namespace: 'ns', container: 'b' });
  });
});
