// The shell's text and choice prompts: a one-line input with a confirm button, and a list of
// options. Closing either answers null.
import { useState } from 'react';
import { tr } from '../../i18n/tr';
import { dialogActions, type PromptOf } from '../../stores/dialogs';
import { Button, LabelledField, TextField } from './controls';
import { DialogFrame } from './DialogFrame';
import './inputPrompts.css';

export function InputDialog({ prompt }: { prompt: PromptOf<'input'> }) {
  const [text, setText] = useState(prompt.initial ?? '');
  const answer = (value: string | null) => {
    prompt.resolve(value);
    dialogActions.resolvePrompt();
  };
  const footer = (
    <>
      <Button variant="secondary" onClick={() => answer(null)}>
        {tr('Скасувати')}
      </Button>
      <Button variant="primary" disabled={text.trim() === ''} onClick={() => answer(text)}>
        {prompt.confirmLabel}
      </Button>
    </>
  );
  return (
    <DialogFrame title={prompt.title} onClose={() => answer(null)} footer={footer}>
      {prompt.error && <div className="z-input-error">{prompt.error}</div>}
      <LabelledField label={prompt.label}>
        <TextField
          autoFocus
          type={prompt.secret ? 'password' : undefined}
          autoComplete={prompt.secret ? 'off' : undefined}
          value={text}
          onChange={(e) => setText(e.target.value)}
          onFocus={(e) => e.currentTarget.select()}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && text.trim() !== '') {
              e.preventDefault();
              answer(text);
            }
          }}
        />
      </LabelledField>
      {prompt.note && <p className="z-prompt-note">{prompt.note}</p>}
    </DialogFrame>
  );
}

export function ChooseDialog({ prompt }: { prompt: PromptOf<'choose'> }) {
  const answer = (value: string | null) => {
    prompt.resolve(value);
    dialogActions.resolvePrompt();
  };
  return (
    <DialogFrame title={prompt.title} onClose={() => answer(null)}>
      {prompt.message && <p className="z-prompt-message">{prompt.message}</p>}
      <div className="z-choose" role="listbox">
        {prompt.options.map((o) => (
          <button key={o.value} type="button" role="option" aria-selected={false} className="z-choose-option" onClick={() => answer(o.value)}>
            <span>{o.label}</span>
            {o.hint && <small>{o.hint}</small>}
          </button>
        ))}
      </div>
    </DialogFrame>
  );
}

export function FieldsDialog({ prompt }: { prompt: PromptOf<'fields'> }) {
  const [values, setValues] = useState<Record<string, string>>(() =>
    Object.fromEntries(prompt.fields.map((f) => [f.name, f.initial])),
  );
  const answer = (value: Record<string, string> | null) => {
    prompt.resolve(value);
    dialogActions.resolvePrompt();
  };
  const footer = (
    <>
      <Button variant="secondary" onClick={() => answer(null)}>
        {tr('Скасувати')}
      </Button>
      <Button variant="primary" onClick={() => answer(values)}>
        {prompt.confirmLabel}
      </Button>
    </>
  );
  return (
    <DialogFrame title={prompt.title} onClose={() => answer(null)} footer={footer}>
      {prompt.message && <p className="z-prompt-message">{prompt.message}</p>}
      {prompt.fields.map((f, i) => (
        <LabelledField key={f.name} label={f.name}>
          <TextField
            autoFocus={i === 0}
            value={values[f.name] ?? ''}
            placeholder={f.placeholder}
            spellCheck={false}
            onChange={(e) => setValues({ ...values, [f.name]: e.target.value })}
            onKeyDown={(e) => {
              if (e.key === 'Enter') {
                e.preventDefault();
                answer(values);
              }
            }}
          />
        </LabelledField>
      ))}
      {prompt.preview && <pre className="z-fields-preview">{prompt.preview(values)}</pre>}
    </DialogFrame>
  );
}
