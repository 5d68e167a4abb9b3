// The labelled on/off switch of the host editor's tabs.

export interface SwitchProps {
  label: string;
  note?: string;
  checked: boolean;
  /** Drawn as a risky setting. */
  danger?: boolean;
  onChange: (on: boolean) => void;
}

export function Switch({ label, note, checked, danger, onChange }: SwitchProps) {
  return (
    <label className={danger ? 'hd-switch hd-switch-danger' : 'hd-switch'}>
      <input type="checkbox" checked={checked} onChange={(e) => onChange(e.target.checked)} />
      <span>
        {label}
        {note && <small>{note}</small>}
      </span>
    </label>
  );
}
