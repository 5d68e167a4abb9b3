// The list of files open in the user's editor against the fake bridge: the open call and its
// answer, the events of an edit's channel, the conflict question and the end of an edit.
import { afterEach, beforeAll, beforeEach, describe, expect, it, vi } from 'vitest';
import { __receiveForTest } from '../api/ipc';
import { initLanguage } from '../i18n/tr';
import { fakeBackEnd, type Responder } from '../test/bridge';
import { resetStores } from '../test/stores';
import { dialogActions, dialogStore } from './dialogs';
import { editsStore, finishEdit, openEdit, resetEdits, type EditEntry } from './edits';
import { defaultSettings, settingsStore } from './settings';

interface Open {
  args: Record<string, unknown>;
  answer: (v: unknown) => void;
  refuse: (e: unknown) => void;
  seq: number;
}

let calls: { cmd: string; args: Record<string, unknown> }[];
let opens: Open[];

function backEnd(extra: Record<string, Responder> = {}) {
  calls = [];
  opens = [];
  const responders: Record<string, Responder> = {
    sftp_edit_open: (args) => new Promise((answer, refuse) => opens.push({ args, answer, refuse, seq: 0 })),
    sftp_edit_save: () => null,
    sftp_edit_stop: () => null,
    ...extra,
  };
  fakeBackEnd(
    Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, (args: Record<string, unknown>) => (calls.push({ cmd, args }), r(args))])),
  );
}
const sent = (cmd: string) => calls.filter((c) => c.cmd === cmd).map((c) => c.args);

async function settle() {
  for (let i = 0; i < 8; ++i) await Promise.resolve();
}
function emit(open: Open, event: unknown) {
  const channel = Number(String(open.args.onEvent).replace('__CHANNEL__:', ''));
  __receiveForTest([['c', channel, open.seq++, event]]);
}
const edits = () => editsStore.getState().edits;
const toasts = () => dialogStore.getState().toasts.map((t) => [t.text, t.tone]);
const prompts = () => dialogStore.getState().prompts;
async function answer(value: boolean) {
  const first = prompts()[0];
  expect(first).toBeDefined();
  (first.resolve as (a: boolean) => void)(value);
  dialogActions.resolvePrompt();
  await settle();
}

const OPENED_TOAST = '«app.conf» відкрито в редакторі — кожне збереження Zarn вивантажить на сервер';

// An edit of /etc/app.conf on s1, listed and its opening toast cleared.
async function opened(): Promise<Open> {
  void openEdit('s1', '/etc/app.conf');
  await settle();
  const open = opens.at(-1)!;
  open.answer({ id: 'e1', name: 'app.conf', remote: '/etc/app.conf' });
  await settle();
  dialogStore.setState({ toasts: [] });
  return open;
}

beforeAll(() => initLanguage('uk'));
beforeEach(() => {
  resetStores();
  resetEdits();
  settingsStore.setState(defaultSettings());
});
afterEach(() => vi.useRealTimers());

describe('opening an edit', () => {
  it.each([
    ['a refusal opens nothing', false, 1, []],
    ['a yes opens it as before, saying so', true, 2, ['e9']],
  ])('warns before a binary file: %s', async (_, yes, calls, listed) => {
    backEnd();
    void openEdit('s1', '/srv/blob.txt');
    await settle();
    opens[0].answer({ binary: true, name: 'blob.txt', remote: '/srv/blob.txt' });
    await settle();
    expect(prompts()[0]).toMatchObject({ title: 'Відкрити двійковий файл?', message: '«blob.txt» не схожий на текст: редактор може зіпсувати його під час збереження.' });
    await answer(yes);
    expect(sent('sftp_edit_open').map((a) => a.binaryOk)).toEqual([null, true].slice(0, calls));
    opens[1]?.answer({ id: 'e9', name: 'blob.txt', remote: '/srv/blob.txt' });
    await settle();
    expect(edits().map((e) => e.id)).toEqual(listed);
  });

  it('holds events that come before the answer and applies them after it, in order', async () => {
    vi.useFakeTimers({ toFake: ['Date'] });
    vi.setSystemTime(new Date(2025, 4, 6, 14, 30));
    backEnd();
    settingsStore.setState({ editor: 'code' });
    void openEdit('s1', '/etc/app.conf');
    await settle();
    expect(opens[0].args).toMatchObject({ sessionId: 's1', path: '/etc/app.conf', editor: 'code' });
    emit(opens[0], { type: 'uploading' });
    emit(opens[0], { type: 'saved' });
    await settle();
    expect(edits()).toEqual([]);

    opens[0].answer({ id: 'e1', name: 'app.conf', remote: '/etc/app.conf' });
    await settle();
    expect(edits()).toEqual([
      { id: 'e1', sessionId: 's1', name: 'app.conf', remote: '/etc/app.conf', state: 'saved', savedAt: Date.now(), message: undefined },
    ]);
    expect(toasts()).toEqual([
      [OPENED_TOAST, 'ok'],
      ['Збережено на сервері: app.conf', 'ok'],
    ]);
  });

  it('adds nothing and says nothing when the answer names an edit already listed', async () => {
    backEnd();
    const first = await opened();
    emit(first, { type: 'uploading' });
    void openEdit('s1', '/etc/app.conf');
    await settle();
    opens[1].answer({ id: 'e1', name: 'app.conf', remote: '/etc/app.conf' });
    await settle();
    expect(edits().map((e) => [e.id, e.state])).toEqual([['e1', 'uploading']]);
    expect(toasts()).toEqual([]);
  });

  it('asks for the system program when no editor is chosen, and shows a refusal as an error', async () => {
    backEnd();
    settingsStore.setState({ editor: '' });
    void openEdit('s2', '/big.iso');
    await settle();
    expect(opens[0].args.editor).toBe('system');
    opens[0].refuse({ kind: 'invalid', message: 'Файл завеликий для редагування (більше 50 МБ) — завантажте його кнопкою «Завантажити…» на панелі SFTP' });
    await settle();
    expect(edits()).toEqual([]);
    expect(toasts()).toEqual([['Файл завеликий для редагування (більше 50 МБ) — завантажте його кнопкою «Завантажити…» на панелі SFTP', 'error']]);
  });
});

describe('events of an edit', () => {
  it.each<[string, unknown, Partial<EditEntry> | null, [string, string][]]>([
    ['an upload', { type: 'uploading' }, { state: 'uploading' }, []],
    ['a failed save', { type: 'failed', message: 'Permission denied' }, { state: 'failed', message: 'Permission denied' }, [
      ['Не вдалося зберегти «app.conf» на сервері: Permission denied', 'error'],
    ]],
    ['the end with everything saved', { type: 'ended', unsaved: false }, null, []],
    ['the end with changes left unsaved', { type: 'ended', unsaved: true }, null, [
      ['Останні зміни в «app.conf» не потрапили на сервер — вони лишились у редакторі. Відкрийте файл знову й збережіть.', 'error'],
    ]],
  ])('%s', async (_, event, entry, told) => {
    backEnd();
    emit(await opened(), event);
    await settle();
    if (entry === null) expect(edits()).toEqual([]);
    else expect(edits()[0]).toMatchObject(entry);
    expect(toasts()).toEqual(told);
  });

  it('asks at once on a conflict, once however many come, and overwrites only on yes', async () => {
    backEnd();
    const open = await opened();
    emit(open, { type: 'conflict' });
    emit(open, { type: 'conflict' });
    await settle();
    expect(edits()[0].state).toBe('conflict');
    expect(prompts()).toHaveLength(1);
    expect(prompts()[0]).toMatchObject({
      type: 'confirm',
      title: 'Файл на сервері змінився',
      message:
        'Після того як ви відкрили «app.conf», його змінили на сервері (хтось інший або інша програма). Якщо зберегти вашу версію, ті зміни зникнуть.',
      confirmLabel: 'Перезаписати моєю версією',
      danger: true,
    });
    await answer(false);
    expect(sent('sftp_edit_save')).toEqual([]);

    emit(open, { type: 'conflict' });
    await settle();
    await answer(true);
    expect(sent('sftp_edit_save')).toEqual([{ editId: 'e1', force: true }]);
    expect(toasts()).toEqual([]);
  });

  it('shows a failed overwrite as an error', async () => {
    backEnd({
      sftp_edit_save: () => {
        throw { kind: 'sftp', message: 'Немає зв\'язку: reset' };
      },
    });
    emit(await opened(), { type: 'conflict' });
    await settle();
    await answer(true);
    expect(toasts()).toEqual([["Немає зв'язку: reset", 'error']]);
  });
});

describe('finishing an edit', () => {
  it.each([
    ['stops at once when the last save went well', null, false, true],
    ['asks first when the server changed, and keeps the edit on no', 'conflict', false, false],
    ['asks first when the server changed, and stops on yes', 'conflict', true, true],
  ])('%s', async (_, first, yes, stops) => {
    backEnd();
    const open = await opened();
    if (first) {
      emit(open, { type: first });
      await settle();
      await answer(false); // the conflict's own question
    }
    void finishEdit('e1');
    await settle();
    if (first) {
      expect(prompts()[0]).toMatchObject({
        title: 'Закінчити без збереження?',
        message: 'Ваші зміни в «app.conf» не записано на сервер, бо там файл змінився. Якщо закінчити — вони лишаться лише в редакторі.',
        confirmLabel: 'Закінчити',
      });
      await answer(yes);
    }
    expect(sent('sftp_edit_stop')).toEqual(stops ? [{ editId: 'e1' }] : []);
    // A stop that went through leaves the row until its end arrives.
    expect(edits().map((e) => e.id)).toEqual(['e1']);
    emit(open, { type: 'ended', unsaved: false });
    expect(edits()).toEqual([]);
  });

  it('drops the edit at once when the stop fails', async () => {
    backEnd({
      sftp_edit_stop: () => {
        throw { kind: 'not_found', what: 'edit' };
      },
    });
    await opened();
    await finishEdit('e1');
    await settle();
    expect(edits()).toEqual([]);
    expect(toasts()).toEqual([]);
  });
});
