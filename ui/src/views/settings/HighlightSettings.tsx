// Settings > terminal > output highlighting: the switch, the built-in kinds, the user's own rules
// and a text to try them on.
import { useMemo, useState, type CSSProperties, type KeyboardEvent, type ReactElement } from 'react';
import { tr } from '../../i18n/tr';
import { settingsStore, useSettings } from '../../stores/settings';
import {
  buildHighlightRules,
  compileHighlightRule,
  findHighlights,
  HIGHLIGHT_COLORS,
  HIGHLIGHT_KINDS,
  type HighlightColor,
  type HighlightKind,
  type OwnHighlightRule,
} from '../../terminal/highlight';
import { highlightColors, themeById } from '../../terminal/themes';
import { SettingGroup, SettingSwitch } from './SettingControls';

const KIND_NAMES: Record<HighlightKind, string> = {
  error: 'Помилки (error, failed, denied…)',
  warn: 'Попередження (warning, deprecated)',
  ok: 'Успіх (OK, success, passed, active (running))',
  ip: 'IP- і MAC-адреси',
  url: 'Посилання',
};
const KIND_COLORS: Record<HighlightKind, HighlightColor> = { error: 'red', warn: 'yellow', ok: 'green', ip: 'magenta', url: 'cyan' };
const COLOR_NAMES: Record<HighlightColor, string> = {
  red: 'червоний',
  orange: 'помаранчевий',
  yellow: 'жовтий',
  green: 'зелений',
  cyan: 'блакитний',
  blue: 'синій',
  magenta: 'пурпуровий',
};

const SAMPLE = [
  '2026-03-14 02:11:09 error: connect to 10.0.0.5:8080 failed (connection refused)',
  'warning: /var is 93% full',
  'nginx.service: OK, see https://nginx.org/en/docs/',
].join('\n');

function isRule(v: unknown): v is OwnHighlightRule {
  return typeof v === 'object' && v !== null && typeof (v as OwnHighlightRule).pattern === 'string' && typeof (v as OwnHighlightRule).id === 'string';
}

function paint(rule: Pick<OwnHighlightRule, 'color' | 'background'>, colors: Record<string, string>): CSSProperties {
  return rule.background ? { background: colors[rule.color], color: colors.bg } : { color: colors[rule.color] };
}

function Preview({ text, draft }: { text: string; draft: OwnHighlightRule | null }) {
  const { hlRules, hlOff, themeId, customThemes } = useSettings((s) => s);
  const theme = themeById(themeId, customThemes);
  const colors = highlightColors(theme) as unknown as Record<string, string>;
  const rules = useMemo(() => buildHighlightRules(draft ? [draft, ...(Array.isArray(hlRules) ? hlRules : [])] : hlRules, hlOff), [draft, hlRules, hlOff]);
  return (
    <pre className="hl-preview" style={{ background: theme.term.background, color: theme.term.foreground }} data-hl-preview>
      {text.split('\n').map((line, i) => {
        const parts: ReactElement[] = [];
        let at = 0;
        for (const m of findHighlights(line, rules)) {
          if (m.start > at) parts.push(<span key={`t${at}`}>{line.slice(at, m.start)}</span>);
          parts.push(
            <span key={`m${m.start}`} data-hl-color={m.rule.color} style={paint(m.rule, colors)}>
              {line.slice(m.start, m.end)}
            </span>,
          );
          at = m.end;
        }
        if (at < line.length) parts.push(<span key={`t${at}`}>{line.slice(at)}</span>);
        return (
          <div key={i} className="hl-preview-line">
            {parts.length > 0 ? parts : ' '}
          </div>
        );
      })}
    </pre>
  );
}

function OwnRules() {
  const stored = useSettings((s) => s.hlRules);
  const rules = (Array.isArray(stored) ? stored : []).filter(isRule);
  const { themeId, customThemes } = useSettings((s) => s);
  const colors = highlightColors(themeById(themeId, customThemes)) as unknown as Record<string, string>;
  const [pattern, setPattern] = useState('');
  const [regex, setRegex] = useState(false);
  const [caseSensitive, setCaseSensitive] = useState(false);
  const [color, setColor] = useState<HighlightColor>('orange');
  const [background, setBackground] = useState(false);
  const [sample, setSample] = useState(SAMPLE);
  const draft: OwnHighlightRule = { id: 'draft', pattern, regex, caseSensitive, color, background, enabled: true };
  const compiled = pattern.trim() === '' ? null : compileHighlightRule(draft);
  const usable = compiled !== null && typeof compiled !== 'string';
  const save = (next: OwnHighlightRule[]) => settingsStore.getState().set({ hlRules: next });
  const add = () => {
    if (!usable) return;
    save([...rules, { ...draft, id: crypto.randomUUID(), pattern: pattern.trim() }]);
    setPattern('');
  };
  const onKey = (e: KeyboardEvent) => {
    if (e.key === 'Enter') {
      e.preventDefault();
      add();
    }
  };
  return (
    <div className="hl-own" data-hl-own>
      <div className="hl-subhead">{tr('Свої правила')}</div>
      {rules.map((r) => {
        const error = compileHighlightRule(r);
        const flags = [r.regex && '.*', r.caseSensitive && 'Aa', r.background && tr('фон')].filter(Boolean).join(' · ');
        return (
          <div key={r.id} className="hl-rule" data-hl-rule={r.id}>
            <label className="hl-rule-on">
              <input type="checkbox" checked={r.enabled} onChange={() => save(rules.map((x) => (x.id === r.id ? { ...x, enabled: !x.enabled } : x)))} />
              {tr('Увімкнено')}
            </label>
            <code className="hl-rule-pattern" style={paint(r, colors)}>
              {r.pattern}
            </code>
            {flags && <span className="hl-rule-flags">{flags}</span>}
            {typeof error === 'string' && <span className="hl-error">{tr(error)}</span>}
            <button type="button" className="hl-rule-delete" aria-label={tr('Видалити правило «{0}»', r.pattern)} onClick={() => save(rules.filter((x) => x.id !== r.id))}>
              {tr('Видалити')}
            </button>
          </div>
        );
      })}
      <div className="hl-new">
        <input
          className="z-field hl-new-field"
          aria-label={tr('Що підсвічувати')}
          placeholder={regex ? tr('регулярний вираз, напр. user=\\w+') : tr('слова через кому, напр. prod, DROP TABLE')}
          value={pattern}
          onChange={(e) => setPattern(e.target.value)}
          onKeyDown={onKey}
        />
        <button type="button" className="hl-toggle" aria-pressed={regex} title={tr('Регулярний вираз')} onClick={() => setRegex(!regex)}>
          .*
        </button>
        <button type="button" className="hl-toggle" aria-pressed={caseSensitive} title={tr('Враховувати регістр')} onClick={() => setCaseSensitive(!caseSensitive)}>
          Aa
        </button>
        <span className="hl-colors" role="radiogroup" aria-label={tr('Колір')}>
          {HIGHLIGHT_COLORS.map((c) => (
            <button
              key={c}
              type="button"
              role="radio"
              aria-checked={c === color}
              className="hl-color"
              title={tr(COLOR_NAMES[c])}
              style={{ background: colors[c] }}
              onClick={() => setColor(c)}
            />
          ))}
        </span>
        <label className="hl-bg">
          <input type="checkbox" checked={background} onChange={() => setBackground(!background)} />
          {tr('фоном')}
        </label>
        <button type="button" className="z-btn z-btn-secondary z-btn-sm" disabled={!usable} onClick={add}>
          {tr('Додати')}
        </button>
      </div>
      {typeof compiled === 'string' && <div className="hl-error">{tr(compiled)}</div>}
      <div className="hl-subhead">{tr('Перевірити на своєму тексті')}</div>
      <textarea className="z-field hl-sample" aria-label={tr('Текст для перевірки')} rows={3} value={sample} onChange={(e) => setSample(e.target.value)} />
      <Preview text={sample} draft={usable ? draft : null} />
    </div>
  );
}

export function HighlightSettings() {
  const on = useSettings((s) => s.highlight);
  const off = useSettings((s) => s.hlOff);
  const own = useSettings((s) => s.hlRules);
  const { themeId, customThemes } = useSettings((s) => s);
  const colors = highlightColors(themeById(themeId, customThemes)) as unknown as Record<string, string>;
  const [open, setOpen] = useState(false);
  const offKinds: string[] = Array.isArray(off) ? off : [];
  const count = Array.isArray(own) ? own.filter(isRule).length : 0;
  const flip = (kind: HighlightKind) =>
    settingsStore.getState().set({ hlOff: offKinds.includes(kind) ? offKinds.filter((k) => k !== kind) : [...offKinds, kind] });
  return (
    <SettingGroup title={tr('Підсвітка виводу')}>
      <SettingSwitch
        label={tr('Підсвічувати вивід')}
        hint={tr('Помилки, попередження, успіх, IP-адреси, посилання — і свої правила')}
        value={on}
        onChange={(v) => settingsStore.getState().set({ highlight: v })}
        help={tr('Вивід сервера не змінюється — фарбуються лише клітинки на екрані; кольори, які задала сама програма, не чіпаємо. У повноекранних програмах (vim, htop) підсвітки немає. Вимкнути в одній вкладці — права кнопка на вкладці.')}
      />
      {on && (
        <>
          <div className="hl-kinds">
            {HIGHLIGHT_KINDS.map((kind) => {
              const active = !offKinds.includes(kind);
              return (
                <button key={kind} type="button" className={`hl-kind${active ? '' : ' hl-kind-off'}`} aria-pressed={active} data-hl-kind={kind} onClick={() => flip(kind)}>
                  <span className="hl-dot" style={{ background: colors[KIND_COLORS[kind]] }} />
                  {tr(KIND_NAMES[kind])}
                </button>
              );
            })}
          </div>
          <button type="button" className="hl-more" aria-expanded={open} onClick={() => setOpen(!open)}>
            {count > 0 ? tr('Свої правила ({0}) і перевірка…', count) : tr('Свої правила й перевірка…')}
          </button>
          {open && <OwnRules />}
        </>
      )}
    </SettingGroup>
  );
}
