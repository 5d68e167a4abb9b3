// The variables tab of the snippets dialog: add, edit and delete values for placeholders.
import { useState, type KeyboardEvent } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { VariableRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { itemScopes } from '../../notes/scopes';
import { teamTargets, useTeams } from '../../teams/teamsStore';
import { catalogueActions, goneForTeam, useCatalogue } from '../../stores/catalogue';
import { dialogActions } from '../../stores/dialogs';
import { Button, TextField } from '../dialogs/controls';
import { useEscapeLayer } from '../dialogs/escapeStack';
import { useSaving } from '../dialogs/useSaving';

// While a row is edited, Escape cancels the edit instead of closing the dialog.
function EscapeLayer({ onEscape }: { onEscape: () => void }) {
  useEscapeLayer(onEscape);
  return null;
}

function VariableLine({ v, editable }: { v: VariableRow; editable: boolean }) {
  const [edit, setEdit] = useState<{ name: string; value: string } | null>(null);
  const save = async () => {
    if (!edit) return;
    try {
      await catalogueActions.saveItem('variable', () => api.saveVariable(v.id, edit.name, edit.value, null));
      setEdit(null);
    } catch (e) {
      dialogActions.toast(errorText(e), 'error');
    }
  };
  const remove = () => catalogueActions.removeItem('variable', v.id, { title: tr('Видалити змінну?'), message: goneForTeam(v.team_id, v.name) });
  const keys = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void save();
    }
  };
  if (edit)
    return (
      <div className="vt-row">
        <EscapeLayer onEscape={() => setEdit(null)} />
        <TextField className="vt-name" autoFocus value={edit.name} onChange={(e) => setEdit({ ...edit, name: e.target.value })} onKeyDown={keys} />
        <TextField className="vt-value" value={edit.value} onChange={(e) => setEdit({ ...edit, value: e.target.value })} onKeyDown={keys} />
        <Button size="sm" variant="primary" onClick={() => void save()}>
          {tr('Зберегти')}
        </Button>
      </div>
    );
  return (
    <div className="vt-row">
      <code className="vt-name">{`{{${v.name}}}`}</code>
      <span className={v.value === '' ? 'vt-value nd-muted' : 'vt-value'}>{v.value === '' ? tr('(порожньо)') : v.value}</span>
      {editable && (
        <span className="sd-actions">
          <Button size="sm" variant="ghost" onClick={() => setEdit({ name: v.name, value: v.value })}>
            {tr('Редагувати')}
          </Button>
          <Button size="sm" variant="ghost" onClick={() => void remove()}>
            {tr('Видалити')}
          </Button>
        </span>
      )}
    </div>
  );
}

export function VariablesTab() {
  const variables = useCatalogue((s) => s.variables);
  const view = useTeams((s) => s.view);
  const teams = view.teams;
  const movable = teamTargets(view);
  const [name, setName] = useState('');
  const [value, setValue] = useState('');
  const [scope, setScope] = useState<string | null>(null);
  const { error, run } = useSaving();

  const add = () =>
    run(async () => {
      await catalogueActions.saveItem('variable', () => api.saveVariable(null, name, value, scope));
      setName('');
      setValue('');
    });
  const scopes = itemScopes(teams, variables).filter((s) => variables.some((v) => v.team_id === s.team));

  return (
    <>
      <p className="sd-intro">
        {tr(
          'Значення для {{назва}} у сніпетах. Сніпет у терміналі хоста команди бере змінні цієї команди, потім ваші особисті; якщо відомі всі — вставляється одразу, без вікна. Не для паролів: змінні команди бачать усі її учасники.',
        )}
      </p>
      <div className="vt-add">
        <TextField className="vt-name" value={name} spellCheck={false} placeholder={tr('назва, напр. db_host')} onChange={(e) => setName(e.target.value)} />
        <TextField
          className="vt-value"
          value={value}
          placeholder={tr('значення')}
          onChange={(e) => setValue(e.target.value)}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && name.trim() !== '') {
              e.preventDefault();
              void add();
            }
          }}
        />
        {movable.length > 0 && (
          <select className="z-field" value={scope ?? ''} onChange={(e) => setScope(e.target.value || null)}>
            <option value="">{tr('Особисте')}</option>
            {movable.map((t) => (
              <option key={t.id} value={t.id}>
                {tr('Команда «{0}»', t.name || tr('Команда (без назви)'))}
              </option>
            ))}
          </select>
        )}
        <Button variant="primary" disabled={name.trim() === ''} onClick={() => void add()}>
          {tr('Додати')}
        </Button>
      </div>
      {error && <div className="nd-error">{error}</div>}
      {scopes.map((s) => (
        <div key={s.team ?? ''} className="vt-group">
          <div className="nd-scope-head">{s.name}</div>
          {variables
            .filter((v) => v.team_id === s.team)
            .map((v) => (
              <VariableLine key={v.id} v={v} editable={s.editable} />
            ))}
        </div>
      ))}
      {variables.length === 0 && <div className="nd-muted">{tr('Змінних ще немає')}</div>}
    </>
  );
}
