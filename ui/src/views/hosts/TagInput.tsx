// The host editor's tags: chips with a remove button, an input that adds on space, comma and
// Enter, and suggestions from the tags other hosts carry.
import { addTags, tagInputChange, tagSuggestions, type TagCount } from '../../hosts/tags';
import { tr } from '../../i18n/tr';

export interface TagInputProps {
  tags: readonly string[];
  text: string;
  stats: readonly TagCount[];
  onChange: (tags: string[], text: string) => void;
}

export function TagInput({ tags, text, stats, onChange }: TagInputProps) {
  const suggestions = tagSuggestions(stats, tags, text);
  const addText = () => onChange(addTags(tags, text), '');
  return (
    <div className="z-labelled">
      <span className="z-labelled-caption">{tr('Теги')}</span>
      <div className="tag-input">
        {tags.map((t) => (
          <span key={t} className="tag-chip">
            #{t}
            <button type="button" title={tr('Прибрати тег «{0}»', t)} aria-label={tr('Прибрати тег «{0}»', t)} onClick={() => onChange(tags.filter((x) => x !== t), text)}>
              ×
            </button>
          </span>
        ))}
        <input
          aria-label={tr('Новий тег')}
          value={text}
          placeholder={tags.length === 0 ? 'prod, debian…' : undefined}
          spellCheck={false}
          onChange={(e) => {
            const change = tagInputChange(e.target.value);
            if (change.add !== null) onChange(addTags(tags, change.add), '');
            else onChange([...tags], change.rest);
          }}
          onKeyDown={(e) => {
            if (e.key === 'Enter' && text.trim() !== '') {
              e.preventDefault();
              addText();
            } else if (e.key === 'Backspace' && text === '' && tags.length > 0) {
              onChange(tags.slice(0, -1), '');
            }
          }}
          onBlur={() => {
            if (text.trim() !== '') addText();
          }}
        />
      </div>
      {suggestions.length > 0 && (
        <div className="tag-suggest">
          {suggestions.map((t) => (
            <button key={t} type="button" onMouseDown={(e) => e.preventDefault()} onClick={() => onChange(addTags(tags, t), '')}>
              + #{t}
            </button>
          ))}
        </div>
      )}
      <span className="z-labelled-hint">
        {tr('Напр. prod, debian, cisco — фільтр у списку хостів і в «Команді на кількох хостах». Enter, пробіл або кома — додати.')}
      </span>
    </div>
  );
}
