// Settings > keys: the keys of ~/.ssh and the program's own key, with their details, copying the
// public half, installing it on a server through an open tab, and making a new key. The list
// draws only the rows in view; which rows are opened is kept here, so scrolling keeps it.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../api/api';
import type { SshKeyRow } from '../../api/records';
import { tr } from '../../i18n/tr';
import { algorithmLabel, certStateText, keyLabel, nowSeconds } from '../../keys/keyLabels';
import { installKey } from '../../keys/keyLogin';
import { writeClipboardText } from '../../terminal/clipboard';
import { Button, IconButton } from '../dialogs/controls';
import { CheckIcon, CopyIcon, FolderIcon, UploadIcon } from '../dialogs/icons';
import { MeasuredRow, useRowHeights } from '../lists/measuredRows';
import { useRowWindow } from '../lists/useRowWindow';
import { KeyCreateForm } from './KeyCreateForm';
import './appearance.css';
import './keys.css';

const COPIED_MS = 1500;
// A closed row and the gap under it (keys.css), and an opened one until it is measured.
const KEY_ROW = 52;
const OPEN_KEY_ROW = 170;

function listOf(reply: unknown): SshKeyRow[] {
  return Array.isArray(reply) ? (reply as SshKeyRow[]) : [];
}

function KeyRow({ row, fresh, open, onToggle }: { row: SshKeyRow; fresh: boolean; open: boolean; onToggle: () => void }) {
  const [copied, setCopied] = useState(false);
  const timer = useRef<ReturnType<typeof setTimeout> | undefined>(undefined);
  useEffect(() => () => clearTimeout(timer.current), []);
  const copy = () => {
    writeClipboardText(row.public_key)
      .then(() => {
        setCopied(true);
        clearTimeout(timer.current);
        timer.current = setTimeout(() => setCopied(false), COPIED_MS);
      })
      .catch(() => undefined);
  };
  const cert = row.cert;
  const certText = cert ? certStateText(cert, nowSeconds()) : '';
  return (
    <div className={`keys-row${fresh ? ' keys-row-fresh' : ''}`} data-key-path={row.path}>
      <div className="keys-row-head">
        <button type="button" className="keys-row-name" aria-expanded={open} onClick={onToggle}>
          {keyLabel(row)}
        </button>
        <span className="keys-alg" data-key-alg>
          {algorithmLabel(row)}
        </span>
        {row.encrypted && (
          <span className="keys-badge" title={tr('Файл захищено фразою')}>
            {tr('фраза')}
          </span>
        )}
        {cert && (
          <span className={`keys-badge keys-badge-${cert.state}`} title={certText}>
            {tr('сертифікат')}
          </span>
        )}
        {row.comment && <span className="keys-faint">{row.comment}</span>}
        <span className="keys-tools">
          <IconButton label={tr('Копіювати відкритий ключ')} onClick={copy}>
            {copied ? <CheckIcon /> : <CopyIcon />}
          </IconButton>
          <IconButton label={tr('Додати на сервер…')} onClick={() => void installKey(row)}>
            <UploadIcon />
          </IconButton>
          <IconButton label={tr('Показати в теці')} onClick={() => void api.sshKeyReveal(row.path).catch(() => undefined)}>
            <FolderIcon />
          </IconButton>
        </span>
      </div>
      {open && (
        <div className="keys-details">
          <pre className="keys-public keys-mono selectable">{row.public_key}</pre>
          <span className="keys-mono">{row.fingerprint}</span>
          <span className="keys-mono">{row.path}</span>
          {cert && (
            <span>
              {certText}
              {cert.principals.length > 0 && ` · ${tr('вхід як: {0}', cert.principals.join(', '))}`}
            </span>
          )}
        </div>
      )}
    </div>
  );
}

export function KeysSection() {
  const [keys, setKeys] = useState<SshKeyRow[] | null>(null);
  const [creating, setCreating] = useState(false);
  const [fresh, setFresh] = useState<string | null>(null);
  const [opened, setOpened] = useState<ReadonlySet<string>>(() => new Set());
  const live = useRef(true);
  const box = useRef<HTMLDivElement>(null);
  const list = keys ?? [];
  const { heights, onHeight } = useRowHeights();
  const size = useCallback((i: number) => heights.get(list[i].path) ?? (opened.has(list[i].path) ? OPEN_KEY_ROW : KEY_ROW), [list, heights, opened]);
  const win = useRowWindow(box, list.length, size);
  const toggle = (path: string) =>
    setOpened((s) => {
      const next = new Set(s);
      if (!next.delete(path)) next.add(path);
      return next;
    });
  const load = () =>
    api
      .sshKeysList()
      .catch(() => [])
      .then((reply) => {
        if (live.current) setKeys(listOf(reply));
      });
  useEffect(() => {
    live.current = true;
    void load();
    return () => {
      live.current = false;
    };
  }, []);
  const created = (row: SshKeyRow) => {
    setCreating(false);
    setFresh(row.path);
    // A new key opens with its details.
    setOpened((s) => new Set(s).add(row.path));
    void load();
  };
  return (
    <section className="settings-section" aria-label={tr('Ключі SSH')} data-section="keys">
      <div className="settings-section-head">
        <h3>{tr('Ключі SSH')}</h3>
        {!creating && (
          <Button size="sm" onClick={() => setCreating(true)}>
            {tr('Створити ключ…')}
          </Button>
        )}
      </div>
      {creating && <KeyCreateForm onCancel={() => setCreating(false)} onCreated={created} />}
      {keys !== null && keys.length === 0 && (
        <p className="settings-note">
          {tr('У теці ~/.ssh ключів не знайдено. Створіть ключ — ним можна входити на сервери замість пароля, а відкриту частину додати на GitHub.')}
        </p>
      )}
      {keys !== null && keys.length > 0 && (
        <div ref={box} className="keys-list keys-list-window" data-keys-list>
          <div style={{ height: win.before }} />
          {list.slice(win.start, win.end).map((k) => (
            <MeasuredRow key={k.path} rowKey={k.path} onHeight={onHeight} className="keys-row-slot">
              <KeyRow row={k} fresh={k.path === fresh} open={opened.has(k.path)} onToggle={() => toggle(k.path)} />
            </MeasuredRow>
          ))}
          <div style={{ height: win.after }} />
        </div>
      )}
    </section>
  );
}
