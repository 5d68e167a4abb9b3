import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { defaultSettings, settingsStore } from '../../stores/settings';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { render, type Rendered } from '../../test/render';
import { ServerFilesSection } from './ServerFilesSection';

const EDITORS = [
  { id: 'system', name: 'Програма за замовчуванням' },
  { id: 'gedit', name: 'Текстовий редактор' },
  { id: 'code', name: 'Visual Studio Code' },
];

let view: Rendered;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const select = () => view.container.querySelector<HTMLSelectElement>('select')!;
const options = () => [...select().options].map((o) => [o.value, o.textContent]);

async function show(editorsList: Responder) {
  const calls = fakeBackEnd({ editors_list: editorsList });
  view = render(<ServerFilesSection />);
  await settle();
  return calls;
}

beforeEach(() => {
  initLanguage('uk');
  settingsStore.setState(defaultSettings());
});
afterEach(() => {
  view.unmount();
  initLanguage('uk');
});

describe('ServerFilesSection', () => {
  it('asks for the editors once and offers them under its title, label and hint', async () => {
    const calls = await show(() => EDITORS);
    expect(calls).toEqual(['editors_list']);
    expect(select().getAttribute('aria-label')).toBe('Редактор для файлів сервера');
    const text = view.container.textContent!;
    for (const part of ['Файли сервера', 'Редагувати в', 'У SFTP — «Редагувати у своєму редакторі» біля файлу або F4. Кожне збереження Zarn вивантажить на сервер'])
      expect(text).toContain(part);
    expect(options()).toEqual([
      ['system', 'Програма за замовчуванням'],
      ['gedit', 'Текстовий редактор'],
      ['code', 'Visual Studio Code'],
    ]);
  });

  it('names the editors in English through the text table, brand names as they are', async () => {
    initLanguage('en');
    await show(() => [...EDITORS, { id: 'notepad', name: 'Блокнот' }]);
    expect(options().map(([, label]) => label)).toEqual(['Default program', 'Text Editor', 'Visual Studio Code', 'Notepad']);
    expect(select().getAttribute('aria-label')).toBe('Editor for server files');
  });

  it.each([
    ['the stored editor when it is listed', 'code', 'code'],
    ['the system program for an editor this computer lacks', 'kate', 'system'],
  ])('shows %s', async (_, stored, shown) => {
    settingsStore.setState({ editor: stored });
    await show(() => EDITORS);
    expect(select().value).toBe(shown);
  });

  it('stores the chosen editor’s id', async () => {
    await show(() => EDITORS);
    act(() => {
      select().value = 'gedit';
      select().dispatchEvent(new Event('change', { bubbles: true }));
    });
    expect(settingsStore.getState().editor).toBe('gedit');
    expect(select().value).toBe('gedit');
  });

  it('offers nothing when the list cannot be had', async () => {
    await show(() => {
      throw { kind: 'internal', message: 'no' };
    });
    expect(options()).toEqual([]);
  });
});
