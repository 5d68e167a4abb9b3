import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { dialogActions, dialogStore } from '../../stores/dialogs';
import { resetStores } from '../../test/stores';
import { PromptHost } from './PromptHost';
import { fire, key, render, type Rendered } from '../../test/render';

let view: Rendered;
beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  resetStores();
  localStorage.clear();
  view = render(<PromptHost />);
});
afterEach(() => view.unmount());

const title = () => view.container.querySelector('[role="dialog"] h2')?.textContent ?? null;
const button = (text: string) => [...view.container.querySelectorAll('button')].find((b) => b.textContent === text)!;
const ask = (title: string, extra: object = {}) => {
  let answer!: Promise<boolean>;
  act(() => void (answer = dialogActions.ask('confirm', { title, message: 'Рядків: 2\n\nls', confirmLabel: 'Вставити й виконати', ...extra })));
  return answer;
};

describe('PromptHost with confirm prompts', () => {
  it('shows prompts one at a time in the order asked; each answer settles its own promise', async () => {
    const first = ask('Перше?', { danger: true, focusCancel: true });
    const second = ask('Друге?');
    expect(title()).toBe('Перше?');
    expect(view.container.querySelector('.z-prompt-message')?.textContent).toBe('Рядків: 2\n\nls');
    // the cancel button has the focus; the confirm button is drawn as a danger button
    expect(document.activeElement?.textContent).toBe('Скасувати');
    expect(button('Вставити й виконати').className).toContain('z-btn-danger');
    act(() => button('Вставити й виконати').click());
    expect(await first).toBe(true);
    expect(title()).toBe('Друге?');
    expect(document.activeElement?.textContent).toBe('Вставити й виконати');
    fire(window, key('Escape'));
    expect(await second).toBe(false);
    expect(title()).toBeNull();
  });

  it('"Більше не показувати" ticked and confirmed skips the question from then on; a refusal stores nothing', async () => {
    const refused = ask('Поділитися?', { dontAskKey: 'zarn-team-share-ok' });
    act(() => view.container.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    act(() => button('Скасувати').click());
    expect(await refused).toBe(false);
    expect(localStorage.getItem('zarn-team-share-ok')).toBeNull();

    const agreed = ask('Поділитися?', { dontAskKey: 'zarn-team-share-ok' });
    act(() => view.container.querySelector<HTMLInputElement>('input[type="checkbox"]')!.click());
    act(() => button('Вставити й виконати').click());
    expect(await agreed).toBe(true);
    expect(await ask('Поділитися?', { dontAskKey: 'zarn-team-share-ok' })).toBe(true);
    expect(dialogStore.getState().prompts).toEqual([]);
  });
});
