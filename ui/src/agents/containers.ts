// What containers_list answers, read defensively, and the rules of the containers pop-up: the
// search, the section headings and the engine errors put in words a user can act on.
import { tr } from '../i18n/tr';
import type { ContainerRef } from '../stores/tabs';
import type { ContainerRow, PodRow, ContainerList } from '../api/records';

export type { ContainerRow, PodRow, ContainerList } from '../api/records';

const text = (v: unknown) => (typeof v === 'string' ? v : '');
const textOrNull = (v: unknown) => (typeof v === 'string' ? v : null);
const objects = (v: unknown) => (Array.isArray(v) ? v.filter((x): x is Record<string, unknown> => !!x && typeof x === 'object') : []);

export function containerListOf(raw: unknown): ContainerList {
  const r = (raw && typeof raw === 'object' ? raw : {}) as Record<string, unknown>;
  return {
    engine: r.engine === 'docker' || r.engine === 'podman' ? r.engine : null,
    containers: objects(r.containers).map((c) => ({ id: text(c.id), name: text(c.name), image: text(c.image), status: text(c.status) })),
    engine_error: textOrNull(r.engine_error),
    kube: r.kube === true,
    pods: objects(r.pods).map((p) => ({
      namespace: text(p.namespace),
      name: text(p.name),
      phase: text(p.phase),
      containers: Array.isArray(p.containers) ? p.containers.filter((c): c is string => typeof c === 'string') : [],
    })),
    kube_error: textOrNull(r.kube_error),
  };
}

/** The search text as it is compared: trimmed and lower-cased. */
export function searchKey(query: string): string {
  return query.trim().toLowerCase();
}

export function containerMatches(c: ContainerRow, key: string): boolean {
  return `${c.name} ${c.image}`.toLowerCase().includes(key);
}

export function podMatches(p: PodRow, key: string): boolean {
  return [p.namespace, p.name, ...p.containers].join(' ').toLowerCase().includes(key);
}

export function engineHeading(engine: string): string {
  if (engine === 'podman') return 'Podman';
  return engine === 'kubectl' ? 'Kubernetes' : 'Docker';
}

const SERVICE_DOWN = /daemon|docker\.sock|podman\.sock|no such file|cannot connect/i;
const KUBE_DENIED = /forbidden|unauthori[sz]ed|must be logged in/i;
const KUBE_UNREACHABLE = /refused|did you specify the right host|unable to connect|no configuration|dial tcp|i\/o timeout|no such host/i;

/** What to do about the two usual engine errors; any other is said in words, the tool's own
 * output being only the warning's tooltip. */
export function engineErrorText(error: string, heading: string): string {
  if (/permission denied/i.test(error)) {
    return tr('Немає прав на {0}: додайте користувача в групу docker (sudo usermod -aG docker $USER) і перепідключіться.', heading);
  }
  if (SERVICE_DOWN.test(error)) return tr('Служба {0} на сервері не запущена.', heading);
  return tr('{0} не віддав список контейнерів.', heading);
}

/** kubectl's failure in words, as for the engines. */
export function kubeErrorText(error: string): string {
  if (KUBE_DENIED.test(error)) return tr('kubectl: кластер не дав доступу — перевірте облікові дані в kubeconfig на сервері.');
  if (KUBE_UNREACHABLE.test(error)) return tr("kubectl: немає з'єднання з кластером — перевірте kubeconfig на сервері.");
  return tr('kubectl не віддав список подів.');
}

export function containerTarget(engine: 'docker' | 'podman', c: ContainerRow): ContainerRef {
  return { engine, name: c.name };
}

export function podTarget(p: PodRow, container?: string): ContainerRef {
  const target: ContainerRef = { engine: 'kubectl', name: p.name, namespace: p.namespace };
  if (container) target.container = container;
  return target;
}
