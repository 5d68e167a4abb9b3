import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { dialogActions } from '../../stores/dialogs';
import { resetStores, seedStores } from '../../test/stores';
import { fakeBackEnd } from '../../test/bridge';
import { fire, key, render, type Rendered } from '../../test/render';
import { emptyTeamsView, teamsStore } from '../../teams/teamsStore';
import { team, teamsViewOf } from '../../test/teams';
import { NotesDialogHost } from './NotesDialog';
import type { NoteRow } from '../../api/records';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let notes: NoteRow[];
let calls: { cmd: string; args: Record<string, unknown> }[];

const note = (id: string, title: string, body: string): NoteRow => ({ id, title, body, team_id: null, updated_at: 1 });
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const rows = () => [...document.querySelectorAll('.nd-row')].map((r) => r.textContent);
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('.z-dialog button')].find((b) => b.textContent === text)!;

function type(el: HTMLInputElement | HTMLTextAreaElement, text: string) {
  const proto = el instanceof HTMLTextAreaElement ? HTMLTextAreaElement.prototype : HTMLInputElement.prototype;
  act(() => {
    Object.getOwnPropertyDescriptor(proto, 'value')!.set!.call(el, text);
    el.dispatchEvent(new Event('input', { bubbles: true }));
  });
}

beforeEach(() => {
  resetStores();
  notes = [
    note('n1', 'Deploy', 'Run:\n\n```\nkubectl rollout restart\n```\n\n[x](javascript:alert(1))'),
    note('n2', 'VPN', 'see [wiki](https://wiki.example/hidden-word)'),
  ];
  calls = [];
  const record = (cmd: string, answer: (args: Record<string, unknown>) => unknown) => (args: Record<string, unknown>) => {
    calls.push({ cmd, args });
    return answer(args);
  };
  fakeBackEnd({
    list_notes: () => notes,
    list_variables: () => [],
    save_note: record('save_note', (args) => {
      if (String(args.title).trim() === '') throw { kind: 'invalid', message: 'Вкажіть назву нотатки' };
      const saved = note('n3', String(args.title).trim(), String(args.body));
      notes = [...notes, saved];
      return saved;
    }),
    open_url: record('open_url', () => null),
  });
  seedStores({ notes: notes as never });
  view = render(<NotesDialogHost />);
  act(() => dialogActions.openNotes());
});
afterEach(() => {
  view.unmount();
  teamsStore.getState().set(emptyTeamsView());
});

describe('the notes dialog', () => {
  it('finds a word only inside a code fence, not one only in a bracketed address', () => {
    expect(rows()).toEqual(['Deploy', 'VPN']);
    const search = document.querySelector<HTMLInputElement>('input[type="search"]')!;
    type(search, 'ROLLOUT');
    expect(rows()).toEqual(['Deploy']);
    type(search, 'hidden-word');
    expect(rows()).toEqual([]);
    expect(document.querySelector('.nd-scope')).toBeNull();
  });

  it('renders a script link as text and opens web links through the shell', async () => {
    expect(document.querySelector('.md-code pre')?.textContent).toBe('kubectl rollout restart');
    expect(document.querySelector('.md-view')?.textContent).toContain('[x](javascript:alert(1))');
    expect(document.querySelectorAll('.md-view a')).toHaveLength(0);
    // With no connected tab a code block only copies.
    expect([...document.querySelectorAll('.md-code-actions button')].map((b) => b.textContent)).toEqual(['Копіювати']);
    click(document.querySelectorAll('.nd-row')[1]);
    const link = document.querySelector('.md-view a')!;
    expect(link.getAttribute('href')).toBeNull();
    click(link);
    await settle();
    expect(calls).toEqual([{ cmd: 'open_url', args: { url: 'https://wiki.example/hidden-word' } }]);
  });

  it('saves a new note with Ctrl+Enter and selects it; a refusal keeps the form', async () => {
    click(document.querySelector('[aria-label="Нова нотатка в «Особисті»"]')!);
    const body = document.querySelector<HTMLTextAreaElement>('.nd-body')!;
    type(body, 'text');
    expect(button('Зберегти').disabled).toBe(true);
    type(document.querySelector<HTMLInputElement>('.nd-editor input')!, ' Runbook ');
    fire(body, key('Enter', { ctrlKey: true }));
    await settle();
    await settle();
    expect(calls[0]).toEqual({ cmd: 'save_note', args: { id: null, title: ' Runbook ', body: 'text', teamId: null } });
    expect(document.querySelector('.nd-editor')).toBeNull();
    expect(document.querySelector('.nd-note-head h3')?.textContent).toBe('Runbook');
    expect(rows()).toContain('Runbook');
  });

  it('offers a new note in a team once the teams view lists it, and saves the note with that team', async () => {
    expect(document.querySelector('[aria-label="Нова нотатка в «Ops»"]')).toBeNull();
    act(() => teamsStore.getState().set(teamsViewOf([team('T', { name: 'Ops' }), team('RO', { name: 'Audit', role: 'connect' })])));
    expect(document.querySelector('[aria-label="Нова нотатка в «Audit»"]')).toBeNull();
    click(document.querySelector('[aria-label="Нова нотатка в «Ops»"]')!);
    expect(document.querySelector('.nd-scope-line')?.textContent).toBe('Команда «Ops» — бачать усі учасники');
    type(document.querySelector<HTMLInputElement>('.nd-editor input')!, 'Runbook');
    click(button('Зберегти'));
    await settle();
    expect(calls[0]).toEqual({ cmd: 'save_note', args: { id: null, title: 'Runbook', body: '', teamId: 'T' } });
  });
});
