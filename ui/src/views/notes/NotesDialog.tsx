// The notes dialog: notes by scope with a search, the rendered note, and its editor.
import { useMemo, useState } from 'react';
import { api } from '../../api/api';
import type { NoteRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { noteMatches } from '../../notes/markdown';
import { itemScopes, type ItemScope } from '../../notes/scopes';
import { useTeams } from '../../teams/teamsStore';
import { connectedTarget } from '../../terminal/insertSnippet';
import { catalogueActions, goneForTeam, useCatalogue } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { Button, TextField } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { TeamIcon } from '../dialogs/icons';
import { useSaving } from '../dialogs/useSaving';
import { MarkdownView, type PasteTarget } from './MarkdownView';
import './notes.css';

interface Form {
  id: string | null;
  title: string;
  body: string;
  team: string | null;
}

export const CHEAT_SHEET = '# заголовок · **жирний** · `код` · ```блок коду``` · - список · - [ ] завдання · [текст](https://…)';

function firstSelection(notes: readonly NoteRow[], id?: string, team?: string): string | null {
  if (id) return id;
  const scope = team ?? null;
  return (notes.find((n) => n.team_id === scope) ?? notes[0])?.id ?? null;
}

/** Pastes into the active tab's terminal while it is connected. */
export function activePasteTarget(after: () => void): PasteTarget {
  const handle = connectedTarget()?.handle;
  if (!handle) return null;
  return (text) => {
    void handle.paste(text);
    after();
    handle.focus();
  };
}

function NoteEditor({ form, scope, saving, error, onChange, onCancel, onSave }: {
  form: Form;
  scope: ItemScope;
  saving: boolean;
  error: string;
  onChange: (f: Form) => void;
  onCancel: () => void;
  onSave: () => void;
}) {
  const blank = form.title.trim() === '';
  return (
    <div className="nd-editor">
      <div className="nd-scope-line">
        {form.team ? tr('Команда «{0}» — бачать усі учасники', scope.name) : tr('Особисте — лише для вас')}
      </div>
      <TextField
        autoFocus
        value={form.title}
        placeholder={tr('Назва, напр. Деплой або Доступи до VPN')}
        onChange={(e) => onChange({ ...form, title: e.target.value })}
      />
      <textarea
        className="z-field nd-body"
        value={form.body}
        spellCheck={false}
        onChange={(e) => onChange({ ...form, body: e.target.value })}
        onKeyDown={(e) => {
          if (e.key === 'Enter' && e.ctrlKey && !saving && !blank) {
            e.preventDefault();
            onSave();
          }
        }}
      />
      <div className="nd-cheat">{tr(CHEAT_SHEET)}</div>
      {error && <div className="nd-error">{error}</div>}
      <div className="nd-buttons">
        <Button onClick={onCancel}>{tr('Скасувати')}</Button>
        <Button variant="primary" disabled={saving || blank} onClick={onSave}>
          {tr('Зберегти')}
        </Button>
      </div>
    </div>
  );
}

function NotesDialog({ id, team }: { id?: string; team?: string }) {
  const notes = useCatalogue((s) => s.notes);
  const teams = useTeams((s) => s.view.teams);
  const scopes = useMemo(() => itemScopes(teams, notes), [teams, notes]);
  const [selected, setSelected] = useState<string | null>(() => firstSelection(notes, id, team));
  const [form, setForm] = useState<Form | null>(null);
  const [search, setSearch] = useState('');
  const { saving, error, setError, run } = useSaving();
  const close = () => dialogActions.closeNotes();

  const startNew = (scope: string | null) => {
    setForm({ id: null, title: '', body: '', team: scope });
    setSelected(null);
    setError('');
  };
  const save = (f: Form) =>
    run(async () => {
      const saved = await catalogueActions.saveItem('note', () => api.saveNote(f.id, f.title, f.body, f.team));
      setSelected(saved.id);
      setForm(null);
    });
  const remove = async (note: NoteRow) => {
    const question = { title: tr('Видалити нотатку?'), message: goneForTeam(note.team_id, note.title) };
    if (await catalogueActions.removeItem('note', note.id, question)) setSelected(null);
  };

  const note = notes.find((n) => n.id === selected);
  const scopeOf = (t: string | null) => scopes.find((s) => s.team === t) ?? { team: t, name: '', editable: false };
  let pane;
  if (form) {
    pane = (
      <NoteEditor
        form={form}
        scope={scopeOf(form.team)}
        saving={saving}
        error={error}
        onChange={setForm}
        onCancel={() => setForm(null)}
        onSave={() => void save(form)}
      />
    );
  } else if (note) {
    const editable = scopeOf(note.team_id).editable;
    pane = (
      <div className="nd-note">
        <div className="nd-note-head">
          <h3>{note.title}</h3>
          {editable && (
            <>
              <Button size="sm" onClick={() => setForm({ id: note.id, title: note.title, body: note.body, team: note.team_id })}>
                {tr('Редагувати')}
              </Button>
              <Button size="sm" variant="danger" onClick={() => void remove(note)}>
                {tr('Видалити')}
              </Button>
            </>
          )}
        </div>
        {note.body.trim() === '' ? (
          <p className="nd-muted">{tr('Порожня нотатка')}</p>
        ) : (
          <MarkdownView source={note.body} paste={activePasteTarget(close)} />
        )}
      </div>
    );
  } else {
    pane = (
      <div className="nd-intro">
        <p>
          {tr(
            'Інструкції, доступи, процедури — markdown із блоками коду, які можна вставити в термінал. Нотатки команди бачать усі її учасники.',
          )}
        </p>
        <Button variant="primary" onClick={() => startNew(team ?? null)}>
          {tr('Нова нотатка')}
        </Button>
      </div>
    );
  }

  return (
    <DialogFrame title={tr('Нотатки')} onClose={close} width={860} footer={<Button onClick={close}>{tr('Готово')}</Button>}>
      <div className="nd-body-wrap">
        <div className="nd-left">
          <input
            type="search"
            className="z-field"
            value={search}
            placeholder={tr('Пошук у нотатках')}
            onChange={(e) => setSearch(e.target.value)}
          />
          {scopes.map((scope) => {
            const matching = notes.filter((n) => n.team_id === scope.team && noteMatches(n, search));
            if (matching.length === 0 && (!scope.editable || search.trim() !== '')) return null;
            return (
              <div key={scope.team ?? ''} className="nd-scope">
                <div className="nd-scope-head">
                  {scope.team && (
                    <span className="nd-team-icon">
                      <TeamIcon />
                    </span>
                  )}
                  <span>{scope.name}</span>
                  {scope.editable && (
                    <button
                      type="button"
                      className="nd-add"
                      title={tr('Нова нотатка')}
                      aria-label={tr('Нова нотатка в «{0}»', scope.name)}
                      onClick={() => startNew(scope.team)}
                    >
                      +
                    </button>
                  )}
                </div>
                {matching.map((n) => (
                  <button
                    key={n.id}
                    type="button"
                    className={`nd-row${n.id === selected ? ' nd-row-on' : ''}`}
                    onClick={() => {
                      setSelected(n.id);
                      setForm(null);
                    }}
                  >
                    {n.title}
                  </button>
                ))}
                {matching.length === 0 && <div className="nd-muted">{tr('Порожньо')}</div>}
              </div>
            );
          })}
        </div>
        <div className="nd-right">{pane}</div>
      </div>
    </DialogFrame>
  );
}

export function NotesDialogHost() {
  const dialog = useDialogs((s) => s.notesDialog);
  if (!dialog.open) return null;
  return <NotesDialog id={dialog.id} team={dialog.team} />;
}
