// The import wizard's cloud row: one provider at a time, its credentials typed for one listing
// and kept only in this component's state, and the servers found handed to the wizard.
import { useState, type KeyboardEvent } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { Candidate } from '../../api/records';
import { tr } from '../../i18n/tr';
import { Button, Spinner, TextField } from '../dialogs/controls';
import { CloudIcon } from '../dialogs/icons';
import { canSubmit, credsFor, emptyForm, formBoxes, formForChoice, NOT_KEPT, providerHints, type CloudForm, type CloudProvider } from './cloudForm';
import { cloudProviders, sourceLabel } from './importModel';

export interface CloudImportPanelProps {
  /** A provider's listing, to replace that provider's rows. */
  onListed: (provider: CloudProvider, found: Candidate[]) => void;
}

export function CloudImportPanel({ onListed }: CloudImportPanelProps) {
  const [provider, setProvider] = useState<CloudProvider | null>(null);
  const [form, setForm] = useState<CloudForm>(emptyForm);
  const [busy, setBusy] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [counts, setCounts] = useState<Partial<Record<CloudProvider, number>>>({});

  function choose(p: CloudProvider) {
    setProvider((current) => (current === p ? null : p));
    setForm(formForChoice);
    setError(null);
  }

  const edit = (field: keyof CloudForm) => (text: string) => setForm((f) => ({ ...f, [field]: text }));

  async function submit() {
    if (provider === null || !canSubmit(provider, form, busy)) return;
    setBusy(true);
    setError(null);
    try {
      const found = await api.importCloud(credsFor(provider, form));
      onListed(provider, found);
      setCounts((c) => ({ ...c, [provider]: found.length }));
      setForm(formForChoice);
      setProvider(null);
    } catch (e) {
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  }

  const onEnter = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      void submit();
    }
  };

  return (
    <div className="keys-box iw-cloud" data-testid="cloud-import">
      <div className="iw-cloud-head">
        <CloudIcon />
        <span>{tr('З хмари')}</span>
        <div className="iw-providers">
          {cloudProviders.map((p) => (
            <Button key={p} size="sm" variant={provider === p ? 'primary' : 'secondary'} aria-pressed={provider === p} data-provider={p} onClick={() => choose(p)}>
              {sourceLabel(p)}
              {counts[p] !== undefined && <span className="iw-count"> ✓ {counts[p]}</span>}
            </Button>
          ))}
        </div>
      </div>
      {provider !== null && (
        <CloudFormView key={provider} provider={provider} form={form} busy={busy} error={error} edit={edit} onEnter={onEnter} onSubmit={() => void submit()} />
      )}
    </div>
  );
}

interface FormProps {
  provider: CloudProvider;
  form: CloudForm;
  busy: boolean;
  error: string | null;
  edit: (field: keyof CloudForm) => (text: string) => void;
  onEnter: (e: KeyboardEvent) => void;
  onSubmit: () => void;
}

// Mounted again for each provider, so that its first box takes the focus.
function CloudFormView({ provider, form, busy, error, edit, onEnter, onSubmit }: FormProps) {
  return (
    <div className="iw-cloud-form">
      {formBoxes(provider).map((b, i) => (
        <TextField
          key={b.field}
          type={b.secret ? 'password' : 'text'}
          className={b.secret ? undefined : 'keys-mono'}
          placeholder={tr(b.placeholder)}
          aria-label={tr(b.label)}
          autoFocus={i === 0}
          autoComplete="off"
          spellCheck={b.secret ? undefined : false}
          value={form[b.field]}
          onChange={(e) => edit(b.field)(e.target.value)}
          onKeyDown={onEnter}
        />
      ))}
      <p className="mx-note">
        {tr(providerHints[provider])} {tr(NOT_KEPT)}
      </p>
      {error !== null && (
        <p className="iw-cloud-error" role="alert">
          {error}
        </p>
      )}
      <div className="iw-cloud-actions">
        <Button variant="primary" size="sm" disabled={!canSubmit(provider, form, busy)} onClick={onSubmit}>
          {busy && <Spinner />}
          {tr('Отримати сервери')}
        </Button>
      </div>
    </div>
  );
}
