import { act, useState } from 'react';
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

  // A button outside every dialog stands for the terminal that had the keys.
  function Behind({ open, inner = false, field = false }: { open: boolean; inner?: boolean; field?: boolean }) {
    const [shown, setShown] = useState(open);
    const [nested, setNested] = useState(inner);
    return (
      <>
        <button data-behind onClick={() => setShown(true)}>
          термінал
        </button>
        {shown && (
          <DialogFrame title="Налаштування" onClose={() => setShown(false)} footer={<button onClick={() => setShown(false)}>Готово</button>}>
            {field && <input data-field autoFocus />}
            <button data-open-inner onClick={() => setNested(true)}>
              питання
            </button>
          </DialogFrame>
        )}
        {shown && nested && (
          <DialogFrame title="Питання" onClose={() => setNested(false)}>
            <button>Так</button>
          </DialogFrame>
        )}
      </>
    );
  }
  const $ = (sel: string) => view!.container.querySelector<HTMLElement>(sel)!;
  const panelOf = (title: string) => [...view!.container.querySelectorAll<HTMLElement>('[role="dialog"]')].find((d) => d.querySelector('h2')!.textContent === title)!;
  const openFromBehind = (field = false) => {
    view = render(<Behind open={false} field={field} />);
    act(() => $('[data-behind]').focus());
    fire($('[data-behind]'), mouse('click'));
  };

  it('takes the focus when it opens: the panel itself, or a field that took it as it mounted', () => {
    openFromBehind();
    expect(document.activeElement).toBe(panelOf('Налаштування'));
    view!.unmount();
    openFromBehind(true);
    expect(document.activeElement).toBe($('[data-field]'));
  });

  it.each([
    ['Escape', () => fire(window, key('Escape'))],
    ['the close button', () => fire($(`button[aria-label="${tr('Закрити')}"]`), mouse('click'))],
    ['its own button', () => fire([...view!.container.querySelectorAll('button')].find((b) => b.textContent === 'Готово')!, mouse('click'))],
    ['a press on the backdrop', () => {
      fire($('.z-backdrop'), mouse('mousedown'));
      fire($('.z-backdrop'), mouse('mouseup'));
    }],
  ])('closed by %s, it gives the focus back to where it was', async (_, close) => {
    openFromBehind(true);
    close();
    await act(async () => undefined);
    expect(view!.container.querySelector('[role="dialog"]')).toBeNull();
    expect(document.activeElement).toBe($('[data-behind]'));
  });

  it('keeps Tab inside: past the last control to the first, Shift+Tab from the first to the last', () => {
    openFromBehind();
    const panel = panelOf('Налаштування');
    const controls = [...panel.querySelectorAll('button')];
    expect(controls.map((b) => b.textContent)).toEqual(['', 'питання', 'Готово']);
    fire(window, key('Tab', { shiftKey: true }));
    expect(document.activeElement).toBe(controls[2]);
    fire(window, key('Tab'));
    expect(document.activeElement).toBe(controls[0]);
    fire(window, key('Tab', { shiftKey: true }));
    expect(document.activeElement).toBe(controls[2]);
    // WebKitGTK names Shift+Tab "Unidentified"; its code still says Tab.
    act(() => controls[0].focus());
    fire(window, key('Unidentified', { code: 'Tab', shiftKey: true }));
    expect(document.activeElement).toBe(controls[2]);
  });

  it('takes the focus back from anything behind it that grabs it', () => {
    openFromBehind();
    act(() => $('[data-behind]').focus());
    expect(document.activeElement).toBe(panelOf('Налаштування'));
    const inner = panelOf('Налаштування').querySelector<HTMLElement>('[data-open-inner]')!;
    act(() => inner.focus());
    act(() => $('[data-behind]').focus());
    expect(document.activeElement).toBe(inner);
  });

  it('a question over a dialog gives the focus back into that dialog; the dialog then to the page', async () => {
    openFromBehind();
    const opener = panelOf('Налаштування').querySelector<HTMLElement>('[data-open-inner]')!;
    act(() => opener.focus());
    fire(opener, mouse('click'));
    expect(document.activeElement).toBe(panelOf('Питання'));
    // Behind the question, the lower dialog cannot take the focus either.
    act(() => opener.focus());
    expect(document.activeElement).toBe(panelOf('Питання'));
    fire(window, key('Escape'));
    await act(async () => undefined);
    expect(document.activeElement).toBe(opener);
    fire(window, key('Escape'));
    await act(async () => undefined);
    expect(document.activeElement).toBe($('[data-behind]'));
  });

  it('closed by code that then focuses something behind it at once, the focus goes there', async () => {
    function Pasting() {
      const [shown, setShown] = useState(true);
      return (
        <>
          <button data-behind>термінал</button>
          <textarea data-other />
          {shown && (
            <DialogFrame title="Нотатки" onClose={() => setShown(false)}>
              <button
                data-paste
                onClick={() => {
                  setShown(false);
                  view!.container.querySelector<HTMLElement>('[data-other]')!.focus();
                }}
              >
                вставити
              </button>
            </DialogFrame>
          )}
        </>
      );
    }
    view = render(<Pasting />);
    fire($('[data-paste]'), mouse('click'));
    await act(async () => undefined);
    expect(document.activeElement).toBe($('[data-other]'));
  });
});

