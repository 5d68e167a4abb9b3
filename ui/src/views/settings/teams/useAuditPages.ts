// The paging both audit views share: the first page on open and on a change of team or item,
// then "Завантажити ще" from the last loaded id. Results of a view that went away are dropped.
import { useCallback, useEffect, useRef, useState } from 'react';
import { api } from '../../../api/api';
import { errorText } from '../../../api/errors';
import type { AuditEventView } from '../../../api/records';

export interface AuditPages {
  events: AuditEventView[];
  more: boolean;
  keepDays: number;
  loading: boolean;
  error: string | null;
  loadMore(): void;
}

export function useAuditPages(teamId: string, itemId: string | null): AuditPages {
  const [events, setEvents] = useState<AuditEventView[]>([]);
  const [more, setMore] = useState(false);
  const [keepDays, setKeepDays] = useState(365);
  const [loading, setLoading] = useState(true);
  const [error, setError] = useState<string | null>(null);
  // Each first-page load starts a generation; a reply of an older one is dropped.
  const generation = useRef(0);

  const load = useCallback(
    async (before: number | null, gen: number) => {
      setLoading(true);
      try {
        const page = await api.teamAudit(teamId, before, itemId);
        if (gen !== generation.current) return;
        setEvents((old) => (before === null ? page.events : [...old, ...page.events]));
        setMore(page.more);
        setKeepDays(page.keep_days === 0 ? 365 : page.keep_days);
        setError(null);
      } catch (e) {
        if (gen === generation.current) setError(errorText(e));
      } finally {
        if (gen === generation.current) setLoading(false);
      }
    },
    [teamId, itemId],
  );

  useEffect(() => {
    const gen = ++generation.current;
    setEvents([]);
    setMore(false);
    void load(null, gen);
    return () => {
      generation.current++;
    };
  }, [load]);

  const loadMore = () => {
    const last = events[events.length - 1];
    if (loading || !more) return;
    void load(last === undefined ? null : last.id, generation.current);
  };
  return { events, more, keepDays, loading, error, loadMore };
}
