import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { SnippetRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { emptyTeamsView, teamsStore } from '../../teams/teamsStore';
import { fakeBackEnd } from '../../test/bridge';
import { fire, key, render, type Rendered } from '../../test/render';
import { resetStores, seedStores } from '../../test/stores';
import { team, teamsViewOf } from '../../test/teams';
import { SnippetsDialogHost } from './SnippetsDialog';
import { SnippetPicker } from './SnippetPicker';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let calls: [string, Record<string, unknown>][];

const snippet = (id: string, team_id: string | null): SnippetRow => ({ id, name: id, command: 'uptime', team_id }) as SnippetRow;
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const buttons = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('.z-dialog button')].filter((b) => b.textContent === text);
const selects = () => [...document.querySelectorAll<HTMLSelectElement>('.z-dialog select')];
const options = (s: HTMLSelectElement) => [...s.options].map((o) => [o.value, o.textContent]);

function type(el: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

function choose(el: HTMLSelectElement, value: string) {
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
}

function open(snippets: SnippetRow[], tab?: string) {
  calls = [];
  const record = (cmd: string, answer: (args: Record<string, unknown>) => unknown) => (args: Record<string, unknown>) => {
    calls.push([cmd, args]);
    return answer(args);
  };
  fakeBackEnd({
    list_snippets: () => snippets,
    list_notes: () => [],
    list_variables: () => [],
    save_snippet: record('save_snippet', (args) => ({ ...snippet(String(args.id ?? 'new'), null), name: args.name })),
    move_to_team: record('move_to_team', () => null),
    save_variable: record('save_variable', (args) => ({ id: 'v', name: args.name, value: args.value, team_id: args.teamId })),
  });
  seedStores({ snippets: snippets as never });
  view = render(<SnippetsDialogHost />);
  act(() => dialogActions.openSnippets(undefined, tab));
}

beforeEach(() => {
  resetStores();
  teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops' }), team('U', { name: 'Dev' }), team('RO', { name: 'Audit', role: 'connect' })]));
});
afterEach(() => {
  view.unmount();
  teamsStore.getState().set(emptyTeamsView());
});

describe('the scope of a snippet', () => {
  it('offers personal and the teams that take items; a new snippet saved into a team is saved, then moved', async () => {
    open([]);
    click(buttons('Новий сніпет')[0]);
    expect(options(selects()[0])).toEqual([
      ['', 'Особисте — лише для вас'],
      ['T', 'Команда «Ops»'],
      ['U', 'Команда «Dev»'],
    ]);
    type(document.querySelector<HTMLInputElement>('.sd-editor input')!, 'up');
    type(document.querySelector<HTMLTextAreaElement>('.sd-editor textarea')!, 'uptime');
    choose(selects()[0], 'U');
    click(buttons('Зберегти')[0]);
    await settle();
    expect(calls).toEqual([
      ['save_snippet', { id: null, name: 'up', command: 'uptime' }],
      ['move_to_team', { kind: 'snippet', id: 'new', teamId: 'U' }],
    ]);
  });

  it('moves a team snippet back to personal and keeps an unchanged one where it is', async () => {
    open([snippet('s1', 'T')]);
    click(buttons('Редагувати')[0]);
    expect(selects()[0].value).toBe('T');
    click(buttons('Зберегти')[0]);
    await settle();
    expect(calls.map(([c]) => c)).toEqual(['save_snippet']);
    click(buttons('Редагувати')[0]);
    choose(selects()[0], '');
    click(buttons('Зберегти')[0]);
    await settle();
    expect(calls.at(-1)).toEqual(['move_to_team', { kind: 'snippet', id: 's1', teamId: null }]);
  });
});

it('a variable added for a team passes the team to its save', async () => {
  open([], 'variables');
  expect(options(selects()[0])).toEqual([
    ['', 'Особисте'],
    ['T', 'Команда «Ops»'],
    ['U', 'Команда «Dev»'],
  ]);
  type(document.querySelector<HTMLInputElement>('.vt-name')!, 'db_host');
  type(document.querySelector<HTMLInputElement>('.vt-value')!, '10.0.0.5');
  choose(selects()[0], 'T');
  click(buttons('Додати')[0]);
  await settle();
  expect(calls).toEqual([['save_variable', { id: null, name: 'db_host', value: '10.0.0.5', teamId: 'T' }]]);
});

describe('the quick picker', () => {
  it('with 3,000 snippets draws only the entries in view, finds any of them, and follows the arrow keys', () => {
    const many = Array.from({ length: 3000 }, (_, i) => ({ ...snippet(`s${i}`, null), name: `task ${i}`, command: i === 2999 ? 'journalctl -XE' : 'uptime' }));
    seedStores({ snippets: many as never });
    view = render(<SnippetPicker />);
    act(() => dialogActions.setSnippetPicker(true));
    const list = document.querySelector<HTMLElement>('.sp-list')!;
    Object.defineProperty(list, 'clientHeight', { configurable: true, value: 320 });
    act(() => list.dispatchEvent(new Event('scroll')));
    const drawn = () => [...document.querySelectorAll<HTMLElement>('.sp-entry')];
    const cursor = () => document.querySelector('.sp-entry-on .sp-name')!.textContent;
    expect(drawn().length).toBeLessThan(40);
    const search = document.querySelector<HTMLInputElement>('.sp-search')!;
    // Up from the first entry wraps to the last, which the list scrolls to.
    fire(search, key('ArrowUp'));
    expect(cursor()).toBe('Керувати сніпетами…');
    expect(list.scrollTop).toBe(3002 * 32 - 320);
    expect(drawn().length).toBeLessThan(40);
    fire(search, key('ArrowDown'));
    expect([cursor(), list.scrollTop]).toEqual(['task 0', 0]);
    type(search, 'JOURNALCTL');
    expect(drawn().map((e) => e.querySelector('.sp-name')!.textContent)).toEqual(['task 2999', 'Новий сніпет (з виділеного в терміналі)', 'Керувати сніпетами…']);
  });
});
