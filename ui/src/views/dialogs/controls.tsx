// The shared controls drawn inside dialogs and elsewhere in the shell.
import type { ButtonHTMLAttributes, InputHTMLAttributes, ReactNode } from 'react';
import { tr } from '../../i18n/tr';
import './dialogs.css';

export type ButtonVariant = 'primary' | 'secondary' | 'ghost' | 'danger';

export interface ButtonProps extends ButtonHTMLAttributes<HTMLButtonElement> {
  variant?: ButtonVariant;
  size?: 'sm' | 'md';
}

export function Button({ variant = 'secondary', size = 'md', className, type = 'button', ...rest }: ButtonProps) {
  const cls = `z-btn z-btn-${variant} z-btn-${size}${className ? ` ${className}` : ''}`;
  return <button type={type} className={cls} {...rest} />;
}

export interface IconButtonProps extends Omit<ButtonHTMLAttributes<HTMLButtonElement>, 'title'> {
  /** Tooltip and accessible label at once. */
  label: string;
  children: ReactNode;
}

export function IconButton({ label, className, type = 'button', children, ...rest }: IconButtonProps) {
  return (
    <button type={type} className={`z-icon-btn${className ? ` ${className}` : ''}`} title={label} aria-label={label} {...rest}>
      {children}
    </button>
  );
}

export function TextField({ className, ...rest }: InputHTMLAttributes<HTMLInputElement>) {
  return <input className={`z-field${className ? ` ${className}` : ''}`} {...rest} />;
}

export interface LabelledFieldProps {
  label: string;
  hint?: ReactNode;
  children: ReactNode;
}

export function LabelledField({ label, hint, children }: LabelledFieldProps) {
  return (
    <label className="z-labelled">
      <span className="z-labelled-caption">{label}</span>
      {children}
      {hint !== undefined && hint !== null && <span className="z-labelled-hint">{hint}</span>}
    </label>
  );
}

export function KeyCap({ children }: { children: ReactNode }) {
  return <kbd className="z-keycap">{children}</kbd>;
}

export function ProdBadge() {
  return (
    <span className="z-prod" title={tr('Робочий сервер — небезпечне підтверджується')}>
      PROD
    </span>
  );
}

/**
 * The ring shown while something runs. `className` sizes or places it where it differs;
 * `progress` makes it the region's progress bar for assistive tools instead of decoration.
 */
export function Spinner({ className, progress = false }: { className?: string; progress?: boolean }) {
  const cls = `z-spinner${className ? ` ${className}` : ''}`;
  return progress ? <span className={cls} role="progressbar" /> : <span className={cls} aria-hidden="true" />;
}
