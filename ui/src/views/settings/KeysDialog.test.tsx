import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { fakeBackEnd } from '../../test/bridge';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores } from '../../test/stores';
import { KeysDialogHost } from './KeysDialog';

let view: Rendered;
beforeEach(() => {
  initLanguage('uk');
  resetStores({ paletteOpen: true });
  fakeBackEnd({ ssh_keys_list: () => [], known_hosts_list: () => [], host_cas_list: () => [], host_ca_openssh: () => [] });
  view = render(<KeysDialogHost />);
});
afterEach(() => view.unmount());

describe('the keys and trusted-servers dialog', () => {
  it('opens from the store with its sections in order, and closes', async () => {
    expect(document.querySelector('.z-dialog')).toBeNull();
    act(() => dialogActions.setKeys(true));
    await act(() => new Promise((r) => setTimeout(r, 0)));
    expect(dialogStore.getState().paletteOpen).toBe(false);
    expect(document.querySelector('.z-dialog h2')!.textContent).toBe('Ключі та довірені сервери');
    expect([...document.querySelectorAll('.z-dialog h3')].map((h) => h.textContent)).toEqual(['Ключі SSH', 'Довірені сервери', 'Центри сертифікації (CA)', 'SSH-агент']);
    fire(document.querySelector('.z-dialog [aria-label="Закрити"]')!, new MouseEvent('click', { bubbles: true }));
    expect(dialogStore.getState().keysOpen).toBe(false);
    expect(document.querySelector('.z-dialog')).toBeNull();
  });
});
