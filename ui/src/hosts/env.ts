// The host editor's environment text: one NAME=value per line, turned into the list the back
// end stores and back.

export interface EnvVar {
  name: string;
  value: string;
}

export type EnvError = { kind: 'line'; line: string } | { kind: 'dup'; name: string } | { kind: 'many' };

export type EnvParse = { ok: true; vars: EnvVar[] } | { ok: false; error: EnvError };

export const MAX_ENV_VARS = 32;
const NAME = /^[A-Za-z_][A-Za-z0-9_]{0,63}$/u;

function unquoted(value: string): string {
  if (value.length < 2) return value;
  const q = value[0];
  return (q === '"' || q === "'") && value[value.length - 1] === q ? value.slice(1, -1) : value;
}

/** Parses the text; the first bad line or repeated name stops it. "export " prefixes, empty
 * lines and "#" comments are allowed. */
export function parseEnv(text: string): EnvParse {
  const vars: EnvVar[] = [];
  const seen = new Set<string>();
  for (const raw of text.split('\n')) {
    const trimmed = raw.replace(/\r$/u, '').trim();
    const line = trimmed.replace(/^export\s+/u, '');
    if (line === '' || line.startsWith('#')) continue;
    const eq = line.indexOf('=');
    const name = eq < 0 ? '' : line.slice(0, eq).trim();
    if (eq < 0 || !NAME.test(name)) return { ok: false, error: { kind: 'line', line: trimmed } };
    if (seen.has(name)) return { ok: false, error: { kind: 'dup', name } };
    seen.add(name);
    vars.push({ name, value: unquoted(line.slice(eq + 1).trim()) });
  }
  if (vars.length > MAX_ENV_VARS) return { ok: false, error: { kind: 'many' } };
  return { ok: true, vars };
}

// A value the parser would change (outer white space, or a pair of outer quotes) is written in
// double quotes, so that reading the text back gives the same value.
function written(value: string): string {
  const changes = value !== value.trim() || unquoted(value) !== value;
  return changes ? `"${value}"` : value;
}

/** The text of a stored list, one variable per line. */
export function envText(vars: readonly EnvVar[] | null | undefined): string {
  return (vars ?? []).map((v) => `${v.name}=${written(v.value)}`).join('\n');
}

/** The editor's message for a parse error: [Ukrainian template, value]. */
export function envErrorText(error: EnvError): [string, string?] {
  if (error.kind === 'line') return ['Змінні оточення, рядок «{0}»: потрібно НАЗВА=значення (латиниця, цифри, _)', error.line];
  if (error.kind === 'dup') return ['Змінна «{0}» повторюється', error.name];
  return ['Забагато змінних оточення (до 32)'];
}
