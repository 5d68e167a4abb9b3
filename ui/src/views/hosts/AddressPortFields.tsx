// The address and port of a host, a jump host or a proxy: one row, the port narrow and taking
// digits only.
import type { ReactNode } from 'react';
import { tr } from '../../i18n/tr';
import { LabelledField, TextField } from '../dialogs/controls';

export const digitsOnly = (text: string) => text.replace(/\D/gu, '');

export interface AddressPortProps {
  address: string;
  port: string;
  onAddress: (address: string) => void;
  /** Gets the port's digits; anything else typed is dropped. */
  onPort: (digits: string) => void;
  addressLabel?: string;
  portLabel?: string;
  addressHint?: ReactNode;
  placeholder?: string;
  autoFocus?: boolean;
  spellCheck?: boolean;
}

export function AddressPortFields(props: AddressPortProps) {
  return (
    <div className="hd-row">
      <LabelledField label={props.addressLabel ?? tr('Адреса')} hint={props.addressHint}>
        <TextField
          autoFocus={props.autoFocus}
          value={props.address}
          spellCheck={props.spellCheck}
          placeholder={props.placeholder}
          onChange={(e) => props.onAddress(e.target.value)}
        />
      </LabelledField>
      <div className="hd-narrow">
        <LabelledField label={props.portLabel ?? tr('Порт')}>
          <TextField inputMode="numeric" value={props.port} onChange={(e) => props.onPort(digitsOnly(e.target.value))} />
        </LabelledField>
      </div>
    </div>
  );
}
