import { act } from 'react';
import { afterEach, beforeAll, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { fakeBackEnd } from '../../test/bridge';
import { fire, mouse, render, type Rendered } from '../../test/render';
import { RemoteFilesPane } from './RemoteFilesPane';

const entry = (path: string, kind: string) => ({
  name: path.split('/').pop(), path, kind, size: 3, mtime: null, permissions: kind === 'dir' ? 'drwxr-xr-x' : '-rw-r--r--',
});
const tree: Record<string, unknown[]> = {
  '/home/u': [entry('/home/u/docs', 'dir'), entry('/home/u/a', 'symlink'), entry('/home/u/b.txt', 'file')],
  '/home/u/docs': [],
  '/home/u/a': [],
};

async function settle() {
  for (let i = 0; i < 5; ++i) await act(async () => await Promise.resolve());
}

describe('RemoteFilesPane', () => {
  let view: Rendered | null = null;
  beforeAll(() => initLanguage('uk'));
  afterEach(() => view?.unmount());

  it('starts at home, opens folders and links, goes up, and shows the failure in place of the list', async () => {
    const listed: string[] = [];
    fakeBackEnd({
      sftp_home: () => '/home/u',
      sftp_list: ({ path }) => {
        listed.push(path as string);
        if (!(path as string in tree)) throw { kind: 'sftp', message: 'No such file: no such file' };
        return tree[path as string];
      },
    });
    view = render(<RemoteFilesPane sessionId="s1" />);
    await settle();
    const names = () => [...view!.container.querySelectorAll('[data-entry]')].map((r) => r.getAttribute('data-entry'));
    expect(names()).toEqual(['docs', 'a', 'b.txt']);
    expect(view.container.querySelector('[data-remote-path]')!.textContent).toBe('/home/u');

    fire(view.container.querySelector('[data-entry="b.txt"]')!, mouse('dblclick'));
    await settle();
    expect(listed).toEqual(['/home/u']);  // a file opens nothing here

    fire(view.container.querySelector('[data-entry="a"]')!, mouse('dblclick'));
    await settle();
    expect(listed.at(-1)).toBe('/home/u/a');
    expect(view.container.textContent).toContain('Тека порожня');

    fire(view.container.querySelector('button')!, mouse('click'));  // Up
    await settle();
    expect(listed.at(-1)).toBe('/home/u');

    tree['/home/u'] = [entry('/home/u/gone', 'dir')];
    fire(view.container.querySelectorAll('button')[1]!, mouse('click'));  // refresh
    await settle();
    fire(view.container.querySelector('[data-entry="gone"]')!, mouse('dblclick'));
    await settle();
    expect(view.container.querySelector('[role="alert"]')!.textContent).toContain('No such file');
  });
});
