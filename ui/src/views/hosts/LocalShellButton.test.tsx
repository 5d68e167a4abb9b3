import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { lockStore } from '../../stores/lock';
import { installAppShortcuts } from '../main/shortcuts';
import { catalogueActions } from '../../stores/catalogue';
import { tabStore } from '../../stores/tabStore';
import { settingsStore } from '../../stores/settings';
import { fakeBackEnd } from '../../test/bridge';
import { EmptyPane } from '../tabs/EmptyPane';
import { fire, key, mouse, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { LocalShellButton } from './LocalShellButton';

beforeAll(() => initLanguage('uk'));

let view: Rendered | undefined;

async function shells(...ids: string[]) {
  fakeBackEnd({ local_shells: () => ids.map((id) => ({ id, name: id })) });
  await act(() => catalogueActions.loadLocalShells());
}
const openTabs = () => tabStore.getState().tabs.map((t) => t.hostId);
const button = () => view!.container.querySelector<HTMLButtonElement>('.hs-local button');
const menu = () => document.querySelector<HTMLElement>('.local-menu');

beforeEach(() => {
  resetStores();
  settingsStore.setState({ localShell: null });
  lockStore.setState({ locked: false });
});
afterEach(() => {
  view?.unmount();
  view = undefined;
});

describe('the local terminal button', () => {
  it('is not there without shells, and the empty workspace offers none', async () => {
    await shells();
    view = render(
      <>
        <LocalShellButton />
        <EmptyPane />
      </>,
    );
    expect(button()).toBeNull();
    expect(view.container.textContent).not.toContain('Локальний термінал');
  });

  it('opens the only shell at once, with the shortcut in its tooltip', async () => {
    await shells('bash');
    view = render(<LocalShellButton />);
    expect(button()!.title).toBe('Локальний термінал (Ctrl+Shift+`)');
    fire(button()!, mouse('click'));
    expect(menu()).toBeNull();
    expect(openTabs()).toEqual(['local:bash']);
  });

  it('with several shells toggles a menu that marks the one the shortcut opens', async () => {
    await shells('bash', 'zsh', 'sh');
    settingsStore.setState({ localShell: 'zsh' });
    view = render(<LocalShellButton />);
    fire(button()!, mouse('click'));
    const items = [...menu()!.querySelectorAll('button')];
    expect(menu()!.textContent).toContain('Локальний термінал');
    expect(items.map((b) => b.textContent)).toEqual(['bash', 'zshCtrl+Shift+`', 'sh']);
    fire(button()!, mouse('click'));
    expect(menu()).toBeNull();
    fire(button()!, mouse('click'));
    fire(window, key('Escape'));
    expect(menu()).toBeNull();
    fire(button()!, mouse('click'));
    fire(document.body, new MouseEvent('pointerdown', { bubbles: true }));
    expect(menu()).toBeNull();
    fire(button()!, mouse('click'));
    fire(menu()!.querySelectorAll('button')[2], mouse('click'));
    expect(menu()).toBeNull();
    expect(openTabs()).toEqual(['local:sh']);
  });

  it('the empty workspace opens the preferred shell, or the first when it is gone', async () => {
    await shells('bash', 'zsh');
    settingsStore.setState({ localShell: 'fish' });
    view = render(<EmptyPane />);
    const open = [...view.container.querySelectorAll('button')].find((b) => b.textContent?.includes('Локальний термінал'))!;
    fire(open, mouse('click'));
    expect(openTabs()).toEqual(['local:bash']);
  });
});

describe('the local terminal shortcut', () => {
  it('opens a local tab with Ctrl+Shift+backquote unless the application is locked', async () => {
    await shells('bash', 'zsh');
    settingsStore.setState({ localShell: 'zsh' });
    const stop = installAppShortcuts();
    const press = () => key('~', { code: 'Backquote', ctrlKey: true, shiftKey: true });
    fire(window, press());
    expect(openTabs()).toEqual(['local:zsh']);
    fire(window, key('`', { code: 'Backquote', ctrlKey: true }));
    lockStore.setState({ locked: true });
    fire(window, press());
    expect(openTabs()).toEqual(['local:zsh']);
    stop();
    lockStore.setState({ locked: false });
    fire(window, press());
    expect(openTabs()).toEqual(['local:zsh']);
  });
});
