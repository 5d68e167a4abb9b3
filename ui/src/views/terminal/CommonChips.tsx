// The chips every status bar ends with: the recorded session, the host's note and the search in
// the output.
import { tr } from '../../i18n/tr';
import type { HostRow } from '../../api/records';
import { tabActions } from '../../stores/tabStore';
import type { Tab } from '../../stores/tabs';
import { LogChip } from './LogChip';
import { terminalRegistry } from '../../terminal/registry';

/** Whether the host has a note to show. */
export function hostHasNote(host: HostRow): boolean {
  return typeof host.notes === 'string' && host.notes !== '';
}

function NotesButton({ tab, host }: { tab: Tab; host: HostRow }) {
  const has = hostHasNote(host);
  return (
    <button
      type="button"
      className={tab.notesOpen ? 'term-chip-button term-chip-on' : 'term-chip-button'}
      data-notes-button
      data-has-note={has ? '' : undefined}
      title={tr('Нотатка')}
      aria-label={tr('Нотатка')}
      aria-pressed={!!tab.notesOpen}
      onClick={() => tabActions.updateTab(tab.id, { notesOpen: !tab.notesOpen })}
    >
      <svg width="11" height="11" viewBox="0 0 16 16" aria-hidden="true">
        <path d="M3 1.5h7l3 3v10H3zM5.5 7h5M5.5 10h5" fill="none" stroke="currentColor" strokeWidth="1.4" strokeLinejoin="round" />
      </svg>
      {has && <span className="term-note-dot" aria-hidden="true" />}
    </button>
  );
}

function SearchButton({ tab }: { tab: Tab }) {
  const label = tr('Пошук у виводі (Ctrl+Shift+F)');
  return (
    <button type="button" className="term-chip-button" data-search-button title={label} aria-label={label} onClick={() => terminalRegistry.get(tab.id)?.openSearch()}>
      <svg width="11" height="11" viewBox="0 0 16 16" aria-hidden="true">
        <circle cx="6.5" cy="6.5" r="4.5" fill="none" stroke="currentColor" strokeWidth="1.5" />
        <path d="m10 10 4.5 4.5" stroke="currentColor" strokeWidth="1.5" strokeLinecap="round" />
      </svg>
    </button>
  );
}

export function CommonChips({ tab, host }: { tab: Tab; host: HostRow }) {
  return (
    <>
      <LogChip tab={tab} />
      <NotesButton tab={tab} host={host} />
      <SearchButton tab={tab} />
    </>
  );
}
