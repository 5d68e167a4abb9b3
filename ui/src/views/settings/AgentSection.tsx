// Settings > SSH agent: on request, whether the local agent answers and which keys it offers.
import { useState } from 'react';
import { api } from '../../api/api';
import { errorText } from '../../api/errors';
import type { AgentInfo } from '../../api/records';
import { tr } from '../../i18n/tr';
import { Button, Spinner } from '../dialogs/controls';
import './appearance.css';
import './keys.css';

export function AgentSection() {
  const [busy, setBusy] = useState(false);
  const [info, setInfo] = useState<AgentInfo | null>(null);
  const [error, setError] = useState<string | null>(null);
  const check = async () => {
    setBusy(true);
    setError(null);
    try {
      const reply = await api.agentInfo();
      setInfo({ source: String(reply?.source ?? ''), keys: Array.isArray(reply?.keys) ? reply.keys : [] });
    } catch (e) {
      setInfo(null);
      setError(errorText(e));
    } finally {
      setBusy(false);
    }
  };
  return (
    <section className="settings-section" aria-label={tr('SSH-агент')} data-section="agent">
      <div className="settings-section-head">
        <h3>{tr('SSH-агент')}</h3>
      </div>
      <div className="keys-box">
        <div className="keys-box-line">
          <span>{tr('ssh-agent (SSH_AUTH_SOCK). Для хостів зі способом входу «SSH-агент».')}</span>
          <Button size="sm" disabled={busy} onClick={() => void check()}>
            {busy && <Spinner className="keys-spin" />}
            {tr('Перевірити')}
          </Button>
        </div>
        {info && (
          <>
            <hr />
            <p className="keys-ok">{tr('Агент працює ({0}), ключів: {1}', info.source, info.keys.length)}</p>
            {info.keys.map((k, i) => (
              <div key={`${i} ${k.fingerprint}`} className="keys-agent-key keys-mono">
                <span>{k.algorithm}</span>
                {k.algorithm.startsWith('sk-') && <span className="keys-badge">FIDO2</span>}
                <span className="keys-fp" title={k.fingerprint}>
                  {k.fingerprint}
                </span>
                {k.comment && <span className="keys-faint">{k.comment}</span>}
              </div>
            ))}
          </>
        )}
        {error && (
          <p className="keys-warn" role="alert">
            {error}
          </p>
        )}
      </div>
    </section>
  );
}
