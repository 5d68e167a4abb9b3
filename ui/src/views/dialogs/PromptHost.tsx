// Shows the first queued prompt as a modal dialog; answering or closing it settles the asker's
// promise and brings the next one.
import { useState } from 'react';
import { tr } from '../../i18n/tr';
import { dialogActions, useDialogs, type ConfirmPrompt, type PromptRecord } from '../../stores/dialogs';
import { HostKeyChangedDialog, HostKeyDialog, KbdDialog, SecretDialog } from './ConnectPrompts';
import { Button } from './controls';
import { DialogFrame } from './DialogFrame';
import { ChooseDialog, FieldsDialog, InputDialog } from './InputPrompts';

function ConfirmDialog({ prompt }: { prompt: ConfirmPrompt }) {
  const [dontAsk, setDontAsk] = useState(false);
  const answer = (yes: boolean) => {
    if (yes && dontAsk && prompt.dontAskKey) {
      try {
        localStorage.setItem(prompt.dontAskKey, '1');
      } catch {
        // the question simply comes again next time
      }
    }
    prompt.resolve(yes);
    dialogActions.resolvePrompt();
  };
  const footer = (
    <>
      {!prompt.alert && (
        <Button variant="secondary" autoFocus={prompt.focusCancel} onClick={() => answer(false)}>
          {prompt.cancelLabel ?? tr('Скасувати')}
        </Button>
      )}
      <Button variant={prompt.danger ? 'danger' : 'primary'} autoFocus={!prompt.focusCancel} onClick={() => answer(true)}>
        {prompt.confirmLabel}
      </Button>
    </>
  );
  return (
    <DialogFrame title={prompt.title} onClose={() => answer(false)} footer={footer}>
      <p className="z-prompt-message selectable">{prompt.message}</p>
      {prompt.code !== undefined && <pre className="z-prompt-code selectable">{prompt.code}</pre>}
      {prompt.note !== undefined && <p className="z-prompt-note">{prompt.note}</p>}
      {prompt.dontAskKey && (
        <label className="z-prompt-check">
          <input type="checkbox" checked={dontAsk} onChange={(e) => setDontAsk(e.target.checked)} />
          {tr('Більше не показувати')}
        </label>
      )}
    </DialogFrame>
  );
}

// A fresh dialog for every prompt, so no input carries over to the next one.
const keys = new WeakMap<object, number>();
let nextKey = 1;
function keyOf(record: object): number {
  let k = keys.get(record);
  if (k === undefined) keys.set(record, (k = nextKey++));
  return k;
}

function PromptDialog({ prompt }: { prompt: PromptRecord }) {
  switch (prompt.type) {
    case 'confirm':
      return <ConfirmDialog prompt={prompt} />;
    case 'hostkey':
      return <HostKeyDialog prompt={prompt} />;
    case 'hostkey_changed':
      return <HostKeyChangedDialog prompt={prompt} />;
    case 'secret':
      return <SecretDialog prompt={prompt} />;
    case 'kbd':
      return <KbdDialog prompt={prompt} />;
    case 'input':
      return <InputDialog prompt={prompt} />;
    case 'choose':
      return <ChooseDialog prompt={prompt} />;
    case 'fields':
      return <FieldsDialog prompt={prompt} />;
  }
}

export function PromptHost() {
  const first = useDialogs((s) => s.prompts[0]);
  if (!first) return null;
  return <PromptDialog key={keyOf(first)} prompt={first} />;
}
