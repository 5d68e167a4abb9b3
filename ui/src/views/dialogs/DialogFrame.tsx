import { useId, useRef, type ReactNode } from 'react';
import { tr } from '../../i18n/tr';
import { IconButton } from './controls';
import { useBackdropPress, useEscapeLayer } from './escapeStack';
import { useFocusLayer } from './focusLayer';
import { CrossIcon } from './icons';
import './dialogs.css';

export interface DialogFrameProps {
  title: ReactNode;
  onClose: () => void;
  children?: ReactNode;
  footer?: ReactNode;
  /** Panel width in pixels. */
  width?: number;
  tone?: 'danger';
}

/** The modal frame every dialog is drawn in. Closes on its close button, on a press on the
 * backdrop and on Escape while it is the topmost layer. Holds the keyboard focus while open and
 * gives it back when it closes. */
export function DialogFrame({ title, onClose, children, footer, width = 440, tone }: DialogFrameProps) {
  const titleId = useId();
  useEscapeLayer(onClose);
  const backdrop = useBackdropPress(onClose);
  const panel = useRef<HTMLDivElement>(null);
  useFocusLayer(panel);
  const danger = tone === 'danger';
  return (
    <div className="z-backdrop" {...backdrop}>
      <div
        ref={panel}
        tabIndex={-1}
        className={danger ? 'z-dialog z-dialog-danger' : 'z-dialog'}
        style={{ width }}
        role="dialog"
        aria-modal="true"
        aria-labelledby={titleId}
      >
        <div className="z-dialog-head">
          <h2 id={titleId} className="z-dialog-title">
            {title}
          </h2>
          <IconButton label={tr('Закрити')} onClick={onClose}>
            <CrossIcon />
          </IconButton>
        </div>
        <div className="z-dialog-body">{children}</div>
        {footer !== undefined && footer !== null && <div className="z-dialog-foot">{footer}</div>}
      </div>
    </div>
  );
}
