// The snippets dialog: saved commands with their editor, and the variables tab.
import { useState } from 'react';
import { api } from '../../api/api';
import { canEditInTeam, teamTargets, useTeams } from '../../teams/teamsStore';
import { tr } from '../../i18n/tr';
import { teamName } from '../../notes/scopes';
import { fillForMultiExec } from '../../terminal/insertSnippet';
import { placeholdersOf, type SnippetLike } from '../../snippets/placeholders';
import { catalogueActions, useCatalogue } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { Button, KeyCap, TextField } from '../dialogs/controls';
import { DialogFrame } from '../dialogs/DialogFrame';
import { useSaving } from '../dialogs/useSaving';
import { VariablesTab } from './VariablesTab';
import './snippets.css';

interface Draft {
  name: string;
  command: string;
}

function asDraft(v: unknown): Draft | null {
  if (!v || typeof v !== 'object') return null;
  const d = v as Partial<Draft>;
  return { name: typeof d.name === 'string' ? d.name : '', command: typeof d.command === 'string' ? d.command : '' };
}

/** The hint under the command: its placeholders, or the syntax. */
export function placeholderHint(command: string): string {
  const holders = placeholdersOf(command);
  if (holders.length === 0) return tr('Змінні: {{назва}} або {{назва:за замовчуванням}} — Zarn спитає значення перед вставкою');
  const list = holders.map((h) => (h.fallback ? `${h.name} (${h.fallback})` : h.name)).join(', ');
  return tr('Змінні: {0} — Zarn спитає значення перед вставкою', list);
}

function SnippetEditor({ snippet, draft, onDone }: { snippet: SnippetLike | null; draft: Draft | null; onDone: () => void }) {
  const view = useTeams((s) => s.view);
  const teams = view.teams;
  const movable = teamTargets(view);
  const [name, setName] = useState(snippet?.name ?? draft?.name ?? '');
  const [command, setCommand] = useState(snippet?.command ?? draft?.command ?? '');
  const current = snippet?.team_id ?? null;
  const [scope, setScope] = useState<string | null>(current);
  const { saving, error, run } = useSaving();
  const rows = Math.min(8, Math.max(2, command.split('\n').length));

  const save = () =>
    run(async () => {
      await catalogueActions.saveItem('snippet', async () => {
        const saved = await api.saveSnippet(snippet?.id ?? null, name, command);
        // A snippet reaches a team only by moving it there after the save.
        if (scope !== current) await api.moveToTeam('snippet', saved.id, scope);
      });
      onDone();
    });

  return (
    <div className="sd-editor">
      <label className="z-labelled">
        <span className="z-labelled-caption">{tr('Назва')}</span>
        <TextField autoFocus value={name} placeholder={tr('Напр., Логи nginx')} onChange={(e) => setName(e.target.value)} />
      </label>
      <label className="z-labelled">
        <span className="z-labelled-caption">{tr('Команда')}</span>
        <textarea
          className="z-field sd-command"
          rows={rows}
          value={command}
          spellCheck={false}
          placeholder="tail -f /var/log/nginx/error.log"
          onChange={(e) => setCommand(e.target.value)}
        />
      </label>
      <div className="sd-hint">
        {placeholderHint(command)} {tr('Значення можна задати заздалегідь — вкладка «Змінні».')}
      </div>
      {(movable.length > 0 || current !== null) && (
        <label className="z-labelled">
          <span className="z-labelled-caption">{tr('Де зберігати')}</span>
          <select className="z-field" value={scope ?? ''} onChange={(e) => setScope(e.target.value || null)}>
            <option value="">{tr('Особисте — лише для вас')}</option>
            {movable.map((t) => (
              <option key={t.id} value={t.id}>
                {tr('Команда «{0}»', teamName(t.id, teams))}
              </option>
            ))}
            {current !== null && !movable.some((t) => t.id === current) && <option value={current}>{tr('Команда «{0}»', teamName(current, teams))}</option>}
          </select>
        </label>
      )}
      {error && <div className="nd-error">{error}</div>}
      <div className="nd-buttons">
        <Button onClick={onDone}>{tr('Скасувати')}</Button>
        <Button variant="primary" disabled={saving || name.trim() === '' || command.trim() === ''} onClick={() => void save()}>
          {tr('Зберегти')}
        </Button>
      </div>
    </div>
  );
}

function SnippetsTab({ draft }: { draft: Draft | null }) {
  const snippets = useCatalogue((s) => s.snippets);
  const view = useTeams((s) => s.view);
  const teams = view.teams;
  const [editing, setEditing] = useState<string | null>(draft ? 'new' : null);

  const remove = (s: SnippetLike) => catalogueActions.removeItem('snippet', s.id, { title: tr('Видалити сніпет?'), message: s.name });
  const runOnMany = async (s: SnippetLike) => {
    const command = await fillForMultiExec(s);
    if (command !== null) dialogActions.openMultiExec([], command);
  };

  return (
    <>
      <p className="sd-intro">
        {tr('Збережені команди. У терміналі натисніть')} <KeyCap>Ctrl⇧Space</KeyCap>
        {tr(', щоб знайти й вставити.')}
      </p>
      {editing === 'new' ? (
        <SnippetEditor snippet={null} draft={draft} onDone={() => setEditing(null)} />
      ) : (
        <Button onClick={() => setEditing('new')}>{tr('Новий сніпет')}</Button>
      )}
      <div className="sd-list">
        {snippets.map((s) =>
          editing === s.id ? (
            <SnippetEditor key={s.id} snippet={s} draft={null} onDone={() => setEditing(null)} />
          ) : (
            <div key={s.id} className="sd-item">
              <div className="sd-item-head">
                <span className="sd-name">{s.name}</span>
                {s.team_id && <span className="sd-badge">{teamName(s.team_id, teams)}</span>}
                <span className="sd-actions">
                  <Button size="sm" variant="ghost" onClick={() => void runOnMany(s)}>
                    {tr('Виконати на кількох хостах')}
                  </Button>
                  {canEditInTeam(s.team_id, view) && (
                    <>
                      <Button size="sm" variant="ghost" onClick={() => setEditing(s.id)}>
                        {tr('Редагувати')}
                      </Button>
                      <Button size="sm" variant="ghost" onClick={() => void remove(s)}>
                        {tr('Видалити')}
                      </Button>
                    </>
                  )}
                </span>
              </div>
              <pre className="sd-command-text">{s.command}</pre>
            </div>
          ),
        )}
        {snippets.length === 0 && editing !== 'new' && <div className="nd-muted">{tr('Сніпетів ще немає')}</div>}
      </div>
    </>
  );
}

function SnippetsDialog({ draft, tab }: { draft: Draft | null; tab: string }) {
  const [current, setCurrent] = useState(tab === 'variables' ? 'variables' : 'snippets');
  const close = () => dialogActions.closeSnippets();
  return (
    <DialogFrame title={tr('Сніпети')} onClose={close} width={620} footer={<Button onClick={close}>{tr('Готово')}</Button>}>
      <div className="sd-switch" role="tablist">
        {(['snippets', 'variables'] as const).map((t) => (
          <button key={t} type="button" role="tab" aria-selected={current === t} className={current === t ? 'sd-tab sd-tab-on' : 'sd-tab'} onClick={() => setCurrent(t)}>
            {t === 'snippets' ? tr('Сніпети') : tr('Змінні')}
          </button>
        ))}
      </div>
      {current === 'snippets' ? <SnippetsTab draft={draft} /> : <VariablesTab />}
    </DialogFrame>
  );
}

export function SnippetsDialogHost() {
  const dialog = useDialogs((s) => s.snippetsDialog);
  if (!dialog.open) return null;
  return <SnippetsDialog draft={asDraft(dialog.draft)} tab={dialog.tab ?? 'snippets'} />;
}
