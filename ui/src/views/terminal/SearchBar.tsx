// Search in a terminal's output, over its top right corner.
import { useEffect, useRef, useState, type KeyboardEvent } from 'react';
import { tr } from '../../i18n/tr';
import { useSettings } from '../../stores/settings';
import type { TerminalController } from '../../terminal/controller';
import { searchCounter } from '../../terminal/search';

export function SearchBar({ controller, seed, focusToken }: { controller: TerminalController; seed: string; focusToken: number }) {
  const [text, setText] = useState(seed);
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [regex, setRegex] = useState(false);
  const [results, setResults] = useState<{ index: number; count: number } | null>(null);
  const themeId = useSettings((s) => s.themeId);
  const input = useRef<HTMLInputElement>(null);

  useEffect(() => controller.onSearchResults((e) => setResults({ index: e.resultIndex, count: e.resultCount })), [controller]);

  useEffect(() => {
    setResults(null);
    controller.find(text, { caseSensitive, regex }, 'fresh');
  }, [controller, text, caseSensitive, regex, themeId]);

  useEffect(() => {
    input.current?.focus();
    input.current?.select();
  }, [focusToken]);

  const step = (direction: 'previous' | 'next') => controller.find(text, { caseSensitive, regex }, direction);
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      step(e.shiftKey ? 'next' : 'previous');
    } else if (e.key === 'Escape') {
      e.preventDefault();
      e.stopPropagation();
      controller.closeSearch(text);
    }
  };
  const counter = searchCounter({ text, regex, results });
  return (
    <div className="term-search" onMouseDown={(e) => e.stopPropagation()}>
      <input
        ref={input}
        className="term-search-input"
        value={text}
        placeholder={tr('Пошук у виводі')}
        aria-label={tr('Пошук у виводі')}
        onChange={(e) => setText(e.target.value)}
        onKeyDown={onKey}
      />
      <span className={counter.danger ? 'term-search-count term-search-bad' : 'term-search-count'}>{counter.text}</span>
      <button
        type="button"
        className={caseSensitive ? 'term-search-toggle term-search-on' : 'term-search-toggle'}
        title={tr('Враховувати регістр')}
        aria-pressed={caseSensitive}
        onClick={() => setCaseSensitive(!caseSensitive)}
      >
        Aa
      </button>
      <button
        type="button"
        className={regex ? 'term-search-toggle term-search-on' : 'term-search-toggle'}
        title={tr('Регулярний вираз')}
        aria-pressed={regex}
        onClick={() => setRegex(!regex)}
      >
        .*
      </button>
      <button type="button" className="term-search-toggle" title={tr('Попередній (Enter)')} aria-label={tr('Попередній (Enter)')} onClick={() => step('previous')}>
        ↑
      </button>
      <button type="button" className="term-search-toggle" title={tr('Наступний (Shift+Enter)')} aria-label={tr('Наступний (Shift+Enter)')} onClick={() => step('next')}>
        ↓
      </button>
      <button type="button" className="term-search-toggle" title={tr('Закрити (Esc)')} aria-label={tr('Закрити (Esc)')} onClick={() => controller.closeSearch(text)}>
        ×
      </button>
    </div>
  );
}
