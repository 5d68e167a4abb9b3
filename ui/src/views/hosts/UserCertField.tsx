// The host editor's user-certificate field: the certificate path, and under it what the back end
// makes of the certificate that goes with the key (the given file, or the key's -cert.pub).
import { useEffect, useState } from 'react';
import { api } from '../../api/api';
import type { CertInfoReply } from '../../api/records';
import { tr } from '../../i18n/tr';
import { certStateText, nowSeconds } from '../../keys/keyLabels';
import { LabelledField, TextField } from '../dialogs/controls';

/** Quiet time after the last change of either path before the back end is asked. */
export const CERT_INFO_DELAY_MS = 250;

export function UserCertField({ keyPath, certPath, onCertPath }: { keyPath: string; certPath: string; onCertPath: (path: string) => void }) {
  const [reply, setReply] = useState<CertInfoReply | null>(null);
  useEffect(() => {
    const key = keyPath.trim();
    if (key === '') {
      setReply(null);
      return;
    }
    // The last reply stays up while the user types, so the dialog does not jump.
    let live = true;
    const cert = certPath.trim();
    const timer = setTimeout(() => {
      api
        .certInfo(key, cert === '' ? null : cert)
        .then((r) => live && setReply(r))
        .catch(() => live && setReply(null));
    }, CERT_INFO_DELAY_MS);
    return () => {
      live = false;
      clearTimeout(timer);
    };
  }, [keyPath, certPath]);
  const cert = reply?.cert ?? null;
  return (
    <>
      <LabelledField label={tr("Сертифікат користувача (необов'язково)")}>
        <TextField className="hd-mono" spellCheck={false} value={certPath} placeholder="~/.ssh/id_ed25519-cert.pub" onChange={(e) => onCertPath(e.target.value)} />
      </LabelledField>
      {(cert || reply?.error) && (
        <div className="hd-cert" data-cert-view>
          {cert && (
            <div className={`hd-cert-${cert.state}`}>
              <b>{tr('Сертифікат «{0}»', cert.key_id)}</b> · {certStateText(cert, nowSeconds())}
              {cert.principals.length > 0 && <div>{tr('Вхід як: {0}', cert.principals.join(', '))}</div>}
            </div>
          )}
          {reply?.error && (
            <div className="hd-warn" role="alert">
              {tr(reply.error)}
            </div>
          )}
        </div>
      )}
    </>
  );
}
