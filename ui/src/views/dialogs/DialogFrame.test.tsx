import { useState } from 'react';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { tr } from '../../i18n/tr';
import { DialogFrame } from './DialogFrame';
import { fire, key, mouse, render, type Rendered } from '../../test/render';

function Two() {
  const [lower, setLower] = useState(true);
  const [upper, setUpper] = useState(true);
  return (
    <>
      {lower && (
        <DialogFrame title="Нижній" onClose={() => setLower(false)}>
          нижній
        </DialogFrame>
      )}
      {upper && (
        <DialogFrame title="Верхній" onClose={() => setUpper(false)}>
          верхній
        </DialogFrame>
      )}
    </>
  );
}

const titles = (v: Rendered) => [...v.container.querySelectorAll('[role="dialog"] h2')].map((h) => h.textContent);

describe('DialogFrame', () => {
  let view: Rendered | null = null;
  afterEach(() => {
    view?.unmount();
    view = null;
  });

  it('Escape closes only the topmost dialog; a second Escape closes the one below', () => {
    view = render(<Two />);
    expect(titles(view)).toEqual(['Нижній', 'Верхній']);
    fire(window, key('Escape'));
    expect(titles(view)).toEqual(['Нижній']);
    fire(window, key('Escape'));
    expect(titles(view)).toEqual([]);
  });

  it('closes on a press on the backdrop and on its close button, not on a drag out of the panel', () => {
    const onClose = vi.fn();
    view = render(
      <DialogFrame title="Діалог" onClose={onClose} footer={<button>OK</button>}>
        <p>текст</p>
      </DialogFrame>,
    );
    const backdrop = view.container.querySelector('.z-backdrop')!;
    const panel = view.container.querySelector('[role="dialog"]')!;
    const body = panel.querySelector('p')!;

    // Pressed on the text, released on the backdrop: a text selection, not a dismissal.
    fire(body, mouse('mousedown'));
    fire(backdrop, mouse('mouseup'));
    fire(backdrop, mouse('click'));
    expect(onClose).not.toHaveBeenCalled();

    // Pressed on the backdrop, released in the panel: not a press on the backdrop either.
    fire(backdrop, mouse('mousedown'));
    fire(body, mouse('mouseup'));
    expect(onClose).not.toHaveBeenCalled();

    fire(backdrop, mouse('mousedown'));
    fire(backdrop, mouse('mouseup'));
    expect(onClose).toHaveBeenCalledTimes(1);

    const close = panel.querySelector<HTMLButtonElement>(`button[aria-label="${tr('Закрити')}"]`)!;
    expect(close.title).toBe(tr('Закрити'));
    fire(close, mouse('click'));
    expect(onClose).toHaveBeenCalledTimes(2);
    expect(panel.getAttribute('aria-modal')).toBe('true');
  });
});
