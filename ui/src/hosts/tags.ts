// Host tags on the page: how a typed tag is cleaned, how typed text adds tags, how tags are
// counted for the filter bar, and how the host list's search text matches a host.

export const MAX_TAGS = 16;
export const MAX_TAG_CHARS = 32;

// eslint-disable-next-line no-control-regex
const CONTROL = /[\u0000-\u001f\u007f-\u009f]/gu;

/** The cleaned tag of a text, or the empty text when nothing of a tag is left. */
export function normalizeTag(text: string): string {
  let t = text.trim().replace(/^#+/u, '').trim().toLowerCase();
  t = t.replace(/\s/gu, '-').replace(/[,#]/gu, '').replace(CONTROL, '');
  t = [...t].slice(0, MAX_TAG_CHARS).join('');
  return t.replace(/^-+|-+$/gu, '');
}

/** The list with the tags of a typed text appended; repeats and tags beyond the 16th are
 * dropped without a word. */
export function addTags(list: readonly string[], text: string): string[] {
  const out = [...list];
  for (const piece of text.split(/[\s,]+/u)) {
    const tag = normalizeTag(piece);
    if (tag && !out.includes(tag) && out.length < MAX_TAGS) out.push(tag);
  }
  return out;
}

/** What the tag input does with a changed text: the text to add now (if any) and what stays
 * in the input. */
export function tagInputChange(typed: string): { add: string | null; rest: string } {
  if (/[\s,]$/u.test(typed) && typed.trim() !== '') return { add: typed, rest: '' };
  return { add: null, rest: typed.replace(/^[\s,]+/u, '') };
}

export interface TagCount {
  tag: string;
  count: number;
}

interface Tagged {
  tags?: readonly string[] | null;
}

/** Every tag with the number of hosts that carry it, most used first, then in the locale's
 * order. */
export function tagStats(hosts: readonly Tagged[], locale?: string): TagCount[] {
  const counts = new Map<string, number>();
  for (const h of hosts) {
    const tags = h.tags;
    if (!tags) continue;
    // Each tag once per host, without a set per host.
    for (let i = 0; i < tags.length; i++) if (tags.indexOf(tags[i]) === i) counts.set(tags[i], (counts.get(tags[i]) ?? 0) + 1);
  }
  return [...counts]
    .map(([tag, count]) => ({ tag, count }))
    .sort((a, b) => b.count - a.count || a.tag.localeCompare(b.tag, locale));
}

/** Up to 8 known tags the host does not carry yet that start with what was typed. */
export function tagSuggestions(stats: readonly TagCount[], carried: readonly string[], typed: string): string[] {
  const prefix = typed.trim().replace(/^#/u, '').toLowerCase();
  return stats
    .map((s) => s.tag)
    .filter((t) => !carried.includes(t) && t.startsWith(prefix))
    .slice(0, 8);
}

export interface Searchable extends Tagged {
  name: string;
  hostname: string;
  username: string;
}

/** A host's search text, lower-cased once: name, address, user and tags joined by spaces. */
function searchText(host: Searchable): string {
  return [host.name, host.hostname, host.username, ...(host.tags ?? [])].join(' ').toLowerCase();
}

interface SearchPlan {
  words: string[];
  tagWords: string[];
}

function searchPlan(search: string): SearchPlan {
  const pieces = search.trim().toLowerCase().split(/\s+/u).filter((p) => p !== '');
  const words: string[] = [];
  const tagWords: string[] = [];
  for (const piece of pieces) {
    if (!piece.startsWith('#')) words.push(piece);
    else {
      const word = normalizeTag(piece);
      if (word !== '') tagWords.push(word);
    }
  }
  return { words, tagWords };
}

function passes(text: string, tags: readonly string[], plan: SearchPlan, activeTags: readonly string[]): boolean {
  return (
    activeTags.every((t) => tags.includes(t)) &&
    plan.words.every((w) => text.includes(w)) &&
    plan.tagWords.every((w) => tags.some((t) => t.startsWith(w)))
  );
}

/** Whether a host passes the search text and the active filter tags. "#word" pieces must begin
 * one of the host's tags; other pieces must occur in its name, address, user or tags. */
export function hostMatches(host: Searchable, search: string, activeTags: readonly string[] = []): boolean {
  return passes(searchText(host), host.tags ?? [], searchPlan(search), activeTags);
}

/** The hosts of a list with their search texts, built once per list so a keystroke only scans
 * strings. */
export interface SearchIndex<T extends Searchable> {
  hosts: readonly T[];
  texts: readonly string[];
}

export function searchIndex<T extends Searchable>(hosts: readonly T[]): SearchIndex<T> {
  return { hosts, texts: hosts.map(searchText) };
}

// One index per host list, made at its first search: a list that is only shown costs nothing.
const indexes = new WeakMap<readonly Searchable[], SearchIndex<Searchable>>();

/** The index of a list, kept while the list lives. */
export function searchIndexOf<T extends Searchable>(hosts: readonly T[]): SearchIndex<T> {
  let index = indexes.get(hosts);
  if (!index) {
    index = searchIndex(hosts);
    indexes.set(hosts, index);
  }
  return index as SearchIndex<T>;
}

/** The hosts of the index that pass, in the list's order; the list itself when nothing filters. */
export function searchHosts<T extends Searchable>(index: SearchIndex<T>, search: string, activeTags: readonly string[] = []): readonly T[] {
  const plan = searchPlan(search);
  if (plan.words.length === 0 && plan.tagWords.length === 0 && activeTags.length === 0) return index.hosts;
  const out: T[] = [];
  const { hosts, texts } = index;
  for (let i = 0; i < hosts.length; i++) if (passes(texts[i], hosts[i].tags ?? [], plan, activeTags)) out.push(hosts[i]);
  return out;
}

/** Whether any search or tag filter is in force. */
export function filterActive(search: string, activeTags: readonly string[]): boolean {
  return search.trim() !== '' || activeTags.length > 0;
}
