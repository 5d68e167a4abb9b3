// `{{name}}` and `{{name:default}}` in snippet commands: finding them, resolving them from the
// variables (the team's first, then the personal ones), and substituting the values.

export interface VariableLike {
  name: string;
  value: string;
  team_id: string | null;
}

export interface SnippetLike {
  id: string;
  name: string;
  command: string;
  team_id: string | null;
}

export interface Placeholder {
  name: string;
  /** The first non-empty default given for the name, trimmed; empty when none. */
  fallback: string;
}

const PLACEHOLDER_RE = /\{\{\s*([\p{L}\p{N}_.-]+)\s*(?::([^{}]*))?\}\}/gu;

/** The distinct names in order of first appearance. */
export function placeholdersOf(command: string): Placeholder[] {
  const found = new Map<string, Placeholder>();
  for (const m of command.matchAll(PLACEHOLDER_RE)) {
    const fallback = (m[2] ?? '').trim();
    const seen = found.get(m[1]);
    if (!seen) found.set(m[1], { name: m[1], fallback });
    else if (!seen.fallback && fallback) seen.fallback = fallback;
  }
  return [...found.values()];
}

/** The value of each name that a variable gives in the scope of `team` (null: personal). */
export function resolveValues(names: readonly string[], variables: readonly VariableLike[], team: string | null): Map<string, string> {
  const out = new Map<string, string>();
  for (const name of names) {
    const inTeam = team !== null ? variables.find((v) => v.name === name && v.team_id === team) : undefined;
    const personal = variables.find((v) => v.name === name && v.team_id === null);
    const found = inTeam ?? personal;
    if (found) out.set(name, found.value);
  }
  return out;
}

/** Replaces each placeholder whose name has a value; the others stay as written. */
export function substitute(command: string, values: ReadonlyMap<string, string>): string {
  return command.replace(PLACEHOLDER_RE, (whole, name: string) => (values.has(name) ? values.get(name)! : whole));
}

/** Answers typed for (snippet id, name), for as long as the page lives. */
const remembered = new Map<string, string>();
const memoryKey = (snippetId: string, name: string) => `${snippetId}\u0000${name}`;

export function rememberedAnswer(snippetId: string, name: string): string | undefined {
  return remembered.get(memoryKey(snippetId, name));
}

export function forgetAnswersForTest(): void {
  remembered.clear();
}

export interface FieldRequest {
  title: string;
  fields: { name: string; initial: string; placeholder: string }[];
  preview: (values: Record<string, string>) => string;
}

/** Asks for values; answers them by name, or null when cancelled. */
export type AskFields = (request: FieldRequest) => Promise<Record<string, string> | null>;

/**
 * The command ready to paste or run, or null when the user cancelled. `hostTeam` is the team of
 * the terminal's host (null: none); without it the snippet's own team is the scope.
 */
export async function fillSnippet(
  snippet: SnippetLike,
  hostTeam: string | null,
  variables: readonly VariableLike[],
  ask: AskFields,
): Promise<string | null> {
  const holders = placeholdersOf(snippet.command);
  if (holders.length === 0) return snippet.command;
  const team = hostTeam ?? snippet.team_id ?? null;
  const resolved = resolveValues(
    holders.map((h) => h.name),
    variables,
    team,
  );
  if (holders.every((h) => resolved.has(h.name))) return substitute(snippet.command, resolved);
  const answers = await ask({
    title: snippet.name,
    fields: holders.map((h) => ({
      name: h.name,
      initial: resolved.get(h.name) ?? rememberedAnswer(snippet.id, h.name) ?? h.fallback,
      placeholder: h.fallback,
    })),
    preview: (values) => substitute(snippet.command, new Map(Object.entries(values))),
  });
  if (!answers) return null;
  for (const [name, value] of Object.entries(answers)) remembered.set(memoryKey(snippet.id, name), value);
  return substitute(snippet.command, new Map(Object.entries(answers)));
}

/** What a chosen snippet pastes: multi-line text loses its trailing line feeds, one line is trimmed. */
export function pasteText(filled: string): { text: string; multiLine: boolean } {
  const multiLine = /[\r\n]/.test(filled.trim());
  return multiLine ? { text: filled.replace(/[\r\n]+$/, ''), multiLine } : { text: filled.trim(), multiLine };
}
