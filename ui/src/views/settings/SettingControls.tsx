// The rows the settings sections are made of: a group heading with its rows, a switch row for
// one yes/no setting, with a help text the user can unfold, and a row with a list to choose from.
import { useState, type ReactNode } from 'react';
import { tr } from '../../i18n/tr';

export function SettingGroup({ title, children }: { title: string; children: ReactNode }) {
  return (
    <section className="setting-group">
      <h4 className="setting-group-title">{title}</h4>
      {children}
    </section>
  );
}

export interface SettingSwitchProps {
  label: string;
  hint?: string;
  value: boolean;
  onChange: (value: boolean) => void;
  disabled?: boolean;
  /** A longer text, folded under the row until its button is pressed. */
  help?: ReactNode;
}

export function SettingSwitch({ label, hint, value, onChange, disabled = false, help }: SettingSwitchProps) {
  const [helpOpen, setHelpOpen] = useState(false);
  return (
    <div className={`setting-row${disabled ? ' setting-row-off' : ''}`}>
      <button
        type="button"
        role="switch"
        aria-checked={value}
        className="setting-switch"
        disabled={disabled}
        onClick={() => onChange(!value)}
      >
        <span className={`setting-toggle${value ? ' setting-toggle-on' : ''}`} aria-hidden="true" />
        <span className="setting-text">
          <span className="setting-label">{label}</span>
          {hint && <span className="setting-hint">{hint}</span>}
        </span>
      </button>
      {help && (
        <button
          type="button"
          className="setting-info"
          title={tr('Докладніше: {0}', label)}
          aria-label={tr('Докладніше: {0}', label)}
          aria-expanded={helpOpen}
          onClick={() => setHelpOpen(!helpOpen)}
        >
          i
        </button>
      )}
      {help && helpOpen && <div className="setting-help">{help}</div>}
    </div>
  );
}

export interface SettingSelectProps<T extends string | number> {
  label: string;
  hint?: string;
  /** The list's own accessible name. */
  listLabel: string;
  value: T;
  options: readonly { value: T; text: string }[];
  onChange: (value: T) => void;
}

export function SettingSelect<T extends string | number>({ label, hint, listLabel, value, options, onChange }: SettingSelectProps<T>) {
  return (
    <div className="setting-row setting-row-field">
      <span className="setting-text">
        <span className="setting-label">{label}</span>
        {hint && <span className="setting-hint">{hint}</span>}
      </span>
      <select
        className="z-field setting-select"
        aria-label={listLabel}
        value={value}
        onChange={(e) => {
          const picked = options.find((o) => String(o.value) === e.target.value);
          if (picked) onChange(picked.value);
        }}
      >
        {options.map((o) => (
          <option key={o.value} value={o.value}>
            {o.text}
          </option>
        ))}
      </select>
    </div>
  );
}
