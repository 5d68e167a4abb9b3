// The quick snippet palette: find a snippet and paste it into the active terminal. The list
// draws only the entries in view and follows the cursor.
import { useMemo, useRef, useState } from 'react';
import { tr } from '../../i18n/tr';
import { connectedTarget, insertSnippet } from '../../terminal/insertSnippet';
import type { SnippetLike } from '../../snippets/placeholders';
import { useCatalogue } from '../../stores/catalogue';
import { dialogActions, useDialogs } from '../../stores/dialogs';
import { useBackdropPress, useEscapeLayer } from '../dialogs/escapeStack';
import { useFocusLayer } from '../dialogs/focusLayer';
import { useRowWindow } from '../lists/useRowWindow';
import './snippets.css';

// An entry's height in snippets.css.
const ENTRY_ROW = 32;

interface Entry {
  key: string;
  label: string;
  detail?: string;
  run: () => void;
}

const searchText = (s: SnippetLike) => `${s.name} ${s.command} ${s.id}`.toLowerCase();

export function snippetMatches(s: SnippetLike, query: string): boolean {
  return searchText(s).includes(query.toLowerCase());
}

function firstLine(command: string): string {
  const lines = command.split(/\r?\n/);
  return lines.length > 1 ? `${lines[0]} …` : lines[0];
}

function focusActive() {
  connectedTarget()?.handle.focus();
}

function Picker() {
  const snippets = useCatalogue((s) => s.snippets);
  const [query, setQuery] = useState('');
  const [cursor, setCursor] = useState(0);
  const connected = connectedTarget() !== null;
  const close = () => {
    dialogActions.setSnippetPicker(false);
    focusActive();
  };
  useEscapeLayer(close);
  const backdrop = useBackdropPress(close);
  const panel = useRef<HTMLDivElement>(null);
  useFocusLayer(panel);

  // Lower-cased once per list, not per key.
  const index = useMemo(() => snippets.map(searchText), [snippets]);
  const matching = useMemo(() => {
    const q = query.toLowerCase();
    return snippets.filter((_, i) => index[i].includes(q));
  }, [snippets, index, query]);
  const entries: Entry[] = [
    ...matching.map((s) => ({ key: s.id, label: s.name, detail: firstLine(s.command), run: () => void insertSnippet(s) })),
    {
      key: 'new',
      label: tr('Новий сніпет (з виділеного в терміналі)'),
      run: () => dialogActions.openSnippets({ name: '', command: (connectedTarget()?.handle.selection ?? '').trim() }),
    },
    { key: 'manage', label: tr('Керувати сніпетами…'), run: () => dialogActions.openSnippets() },
  ];
  const at = Math.min(cursor, entries.length - 1);
  const list = useRef<HTMLDivElement>(null);
  const win = useRowWindow(list, entries.length, ENTRY_ROW);

  return (
    <div className="z-backdrop sp-backdrop" {...backdrop}>
      <div ref={panel} className="sp-palette" role="dialog" aria-modal="true" aria-label={tr('Сніпети')}>
        <input
          autoFocus
          className="sp-search"
          value={query}
          spellCheck={false}
          placeholder={connected ? tr('Знайти сніпет…') : tr('Знайти сніпет (щоб вставити, відкрийте підключення)…')}
          onChange={(e) => {
            setQuery(e.target.value);
            setCursor(0);
          }}
          onKeyDown={(e) => {
            if (e.key === 'ArrowDown' || e.key === 'ArrowUp') {
              e.preventDefault();
              const n = entries.length;
              const next = (at + (e.key === 'ArrowDown' ? 1 : n - 1)) % n;
              setCursor(next);
              win.reveal(next);
            } else if (e.key === 'Enter') {
              e.preventDefault();
              entries[at]?.run();
            }
          }}
        />
        <div ref={list} className="sp-list" role="listbox">
          {matching.length === 0 && (
            <div className="sp-empty">{snippets.length === 0 ? tr('Сніпетів ще немає — збережіть команди, які часто вводите') : tr('Нічого не знайдено')}</div>
          )}
          <div className="sp-spacer" style={{ height: win.before }} />
          {entries.slice(win.start, win.end).map((e, j) => {
            const i = win.start + j;
            return (
              <button
                key={e.key}
                type="button"
                role="option"
                aria-selected={i === at}
                className={`sp-entry${i === at ? ' sp-entry-on' : ''}`}
                onMouseEnter={() => setCursor(i)}
                onClick={e.run}
              >
                <span className="sp-name">{e.label}</span>
                {e.detail !== undefined && <code className="sp-detail">{e.detail}</code>}
              </button>
            );
          })}
          <div className="sp-spacer" style={{ height: win.after }} />
        </div>
        <div className="sp-foot">
          <kbd>Enter</kbd> {tr('вставити в термінал')} · {tr('Команда не виконується, доки ви не натиснете Enter у терміналі')}
        </div>
      </div>
    </div>
  );
}

export function SnippetPicker() {
  const open = useDialogs((s) => s.snippetPicker);
  return open ? <Picker /> : null;
}
