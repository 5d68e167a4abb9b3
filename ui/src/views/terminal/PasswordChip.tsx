// The chip beside a password prompt in the terminal: pastes the tab's own host's saved password,
// or one chosen from the menu of the other hosts with a saved password. It never sends Enter.
import { useCallback, useEffect, useRef, useState } from 'react';
import { useStore } from 'zustand';
import type { Terminal } from '@xterm/xterm';
import type { HostRow } from '../../api/records';
import { teamsView } from '../../hosts/sections';
import { tr } from '../../i18n/tr';
import { hostById, useCatalogue } from '../../stores/catalogue';
import type { Tab } from '../../stores/tabs';
import { promptWatched, type TerminalPasswordChip } from '../../terminal/passwordChip';
import type { PromptCell } from '../../terminal/passwordPrompt';
import { pasteCandidates, pasteChoice } from '../../terminal/pastePassword';
import { useDismissOutsideChip } from '../../terminal/dismiss';
import './passwordChip.css';

const CHIP_ROOM = 300;

/** Where the chip goes in the terminal view: right of the cursor cell, never past the edge. */
function chipPlace(term: Terminal, cell: PromptCell): { left: number; top: number } | null {
  const screen = term.element?.querySelector('.xterm-screen');
  const wrapper = screen?.closest('.terminal-view');
  if (!screen || !wrapper || term.cols === 0 || term.rows === 0) return null;
  const s = screen.getBoundingClientRect();
  const w = wrapper.getBoundingClientRect();
  if (s.width === 0 || s.height === 0) return null;
  const cellWidth = s.width / term.cols;
  const cellHeight = s.height / term.rows;
  return {
    left: Math.max(8, Math.min(s.left - w.left + (cell.col + 1) * cellWidth, w.width - CHIP_ROOM)),
    top: s.top - w.top + cell.row * cellHeight - 2,
  };
}

function HostMenu({ hosts, pick, close }: { hosts: HostRow[]; pick: (h: HostRow) => void; close: () => void }) {
  const box = useRef<HTMLDivElement>(null);
  useDismissOutsideChip(box, close);
  return (
    <div ref={box} className="term-pw-menu" role="menu" data-pw-menu>
      <div className="term-pw-menu-head">{tr('Збережений пароль хоста:')}</div>
      {hosts.map((h) => (
        <button key={h.id} type="button" role="menuitem" className="term-pw-item" data-pw-host={h.id} onClick={() => pick(h)}>
          <span className="term-pw-colour" style={{ background: h.color }} aria-hidden="true" />
          <span className="term-pw-name">{h.name}</span>
          <small className="term-pw-address">{h.username ? `${h.username}@${h.hostname}` : h.hostname}</small>
        </button>
      ))}
    </div>
  );
}

export function PasswordChip({ chip, term, tab }: { chip: TerminalPasswordChip; term: Terminal; tab: Tab }) {
  const cell = useStore(chip.watcher.cell, (s) => s.at);
  const hosts = useCatalogue((s) => s.hosts);
  const host = useCatalogue((s) => hostById(s, tab.hostId));
  const [menu, setMenu] = useState(false);
  const close = useCallback(() => setMenu(false), []);

  // A new session starts without a prompt.
  useEffect(() => chip.watcher.hide(), [chip, tab.sessionId]);
  useEffect(() => {
    if (!cell) setMenu(false);
  }, [cell]);

  if (!cell || !promptWatched(tab, host)) return null;
  const { own, others } = pasteChoice(pasteCandidates(hosts, teamsView()), tab.hostId);
  const place = chipPlace(term, cell);
  if ((!own && others.length === 0) || !place) return null;
  const paste = (h: HostRow) => {
    setMenu(false);
    void chip.paste(h);
  };
  return (
    <div
      className="term-pw-chip"
      data-pw-chip={tab.id}
      style={{ left: place.left, top: place.top }}
      // The terminal keeps the focus: the user types Enter there.
      onMouseDown={(e) => e.preventDefault()}
    >
      {own ? (
        <button
          type="button"
          className="term-pw-main"
          title={tr('Вставити збережений пароль «{0}» (Ctrl+Shift+P). Enter натисніть самі.', own.name)}
          onClick={() => paste(own)}
        >
          {tr('Вставити пароль')}
          <kbd className="term-pw-key">Ctrl+Shift+P</kbd>
        </button>
      ) : (
        <button type="button" className="term-pw-main" title={tr('Вибрати, чий збережений пароль вставити')} aria-expanded={menu} onClick={() => setMenu(!menu)}>
          {tr('Вставити пароль…')}
        </button>
      )}
      {own && others.length > 0 && (
        <button type="button" className="term-pw-side" title={tr('Пароль іншого хоста')} aria-label={tr('Пароль іншого хоста')} aria-expanded={menu} onClick={() => setMenu(!menu)}>
          ▾
        </button>
      )}
      <button type="button" className="term-pw-close" title={tr('Сховати')} aria-label={tr('Сховати')} onClick={() => {
          chip.watcher.hide();
          term.focus();
        }}>
        ×
      </button>
      {menu && <HostMenu hosts={others} pick={paste} close={close} />}
    </div>
  );
}
