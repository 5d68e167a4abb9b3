// The notes' own small markdown: blocks and inline nodes as plain data. Nothing here is ever
// HTML; links carry only http, https or mailto addresses, everything else stays literal text.

export type Inline =
  | { kind: 'text'; text: string }
  | { kind: 'code'; text: string }
  | { kind: 'bold'; children: Inline[] }
  | { kind: 'italic'; children: Inline[] }
  | { kind: 'link'; href: string; children: Inline[] };

export type Task = 'done' | 'open' | null;

export interface ListItem {
  content: Inline[];
  task: Task;
}

export type Block =
  | { kind: 'heading'; level: 1 | 2 | 3; content: Inline[] }
  | { kind: 'paragraph'; content: Inline[] }
  | { kind: 'quote'; content: Inline[] }
  | { kind: 'rule' }
  | { kind: 'code'; language: string; text: string }
  | { kind: 'list'; ordered: boolean; items: ListItem[] };

const FENCE_RE = /^\s*(```|~~~)([A-Za-z0-9_+-]*)\s*$/;
const HEADING_RE = /^ {0,3}(#{1,6})\s+(.*)$/;
const RULE_RE = /^ {0,3}([-*_])(?:\s*\1){2,}\s*$/;
const QUOTE_RE = /^ {0,3}> ?(.*)$/;
const LIST_RE = /^ {0,3}([-*+]|\d{1,3}[.)])\s+(.*)$/;
const TASK_RE = /^\[([ xX])\]\s+(.*)$/;
const CONTINUATION_RE = /^ {2,}\S/;

const isBlank = (line: string) => line.trim() === '';

function listItem(content: string): ListItem {
  const task = TASK_RE.exec(content);
  if (!task) return { content: parseInline(content.trim()), task: null };
  return { content: parseInline(task[2].trim()), task: task[1] === ' ' ? 'open' : 'done' };
}

/** The blocks of a note's text. */
export function parseMarkdown(source: string): Block[] {
  const lines = source.replace(/\r\n?/g, '\n').split('\n');
  const blocks: Block[] = [];
  let paragraph: string[] = [];
  const flush = () => {
    if (paragraph.length) blocks.push({ kind: 'paragraph', content: parseInline(paragraph.join(' ')) });
    paragraph = [];
  };
  let i = 0;
  while (i < lines.length) {
    const line = lines[i];
    const fence = FENCE_RE.exec(line);
    if (fence) {
      flush();
      const body: string[] = [];
      i++;
      // Without its closing fence the block runs to the end.
      while (i < lines.length && !lines[i].trim().startsWith(fence[1])) body.push(lines[i++]);
      i++;
      blocks.push({ kind: 'code', language: fence[2], text: body.join('\n') });
      continue;
    }
    if (isBlank(line)) {
      flush();
      i++;
      continue;
    }
    const heading = HEADING_RE.exec(line);
    if (heading) {
      flush();
      const level = Math.min(heading[1].length, 3) as 1 | 2 | 3;
      blocks.push({ kind: 'heading', level, content: parseInline(heading[2].replace(/[#\s]+$/, '')) });
      i++;
      continue;
    }
    if (RULE_RE.test(line)) {
      flush();
      blocks.push({ kind: 'rule' });
      i++;
      continue;
    }
    if (QUOTE_RE.test(line)) {
      flush();
      const parts: string[] = [];
      let m: RegExpExecArray | null;
      while (i < lines.length && (m = QUOTE_RE.exec(lines[i]))) {
        parts.push(m[1]);
        i++;
      }
      blocks.push({ kind: 'quote', content: parseInline(parts.join(' ').trim()) });
      continue;
    }
    const first = LIST_RE.exec(line);
    if (first) {
      flush();
      const ordered = /\d/.test(first[1]);
      const items: string[] = [first[2]];
      i++;
      while (i < lines.length) {
        const next = lines[i];
        const m = LIST_RE.exec(next);
        if (m && /\d/.test(m[1]) === ordered && !RULE_RE.test(next)) items.push(m[2]);
        else if (!isBlank(next) && CONTINUATION_RE.test(next)) items[items.length - 1] += ` ${next.trim()}`;
        else break;
        i++;
      }
      blocks.push({ kind: 'list', ordered, items: items.map(listItem) });
      continue;
    }
    paragraph.push(line.trim());
    i++;
  }
  flush();
  return blocks;
}

const LETTER_OR_NUMBER = /[\p{L}\p{N}]/u;
const SAFE_LINK_RE = /^(https?:\/\/|mailto:)/i;
const BARE_START_RE = /^https?:\/\//i;
const BARE_RUN_RE = /^[^\s<>()]+/;
const BARE_TAIL = new Set([' ', '<', '>', '(', ')', '.', ',', ';', ':', '!', '?', "'", '"', '»', '”']);

function push(out: Inline[], text: string) {
  if (!text) return;
  const last = out[out.length - 1];
  if (last?.kind === 'text') last.text += text;
  else out.push({ kind: 'text', text });
}

function italicEnd(s: string, from: number, ch: string): number {
  for (let k = from; k < s.length; k++) {
    if (s[k] !== ch || /\s/.test(s[k - 1])) continue;
    if (ch === '_' && k + 1 < s.length && LETTER_OR_NUMBER.test(s[k + 1])) continue;
    return k;
  }
  return -1;
}

/** The inline nodes of one block's text, scanned left to right. */
export function parseInline(s: string): Inline[] {
  const out: Inline[] = [];
  let i = 0;
  while (i < s.length) {
    const c = s[i];
    if (c === '`') {
      const j = s.indexOf('`', i + 1);
      if (j > i + 1) {
        out.push({ kind: 'code', text: s.slice(i + 1, j) });
        i = j + 1;
        continue;
      }
    }
    const pair = s.slice(i, i + 2);
    if (pair === '**' || pair === '__') {
      const j = s.indexOf(pair, i + 2);
      if (j > i + 2) {
        out.push({ kind: 'bold', children: parseInline(s.slice(i + 2, j)) });
        i = j + 2;
        continue;
      }
    }
    if ((c === '*' || (c === '_' && !(i > 0 && LETTER_OR_NUMBER.test(s[i - 1])))) && i + 1 < s.length && !/\s/.test(s[i + 1])) {
      const j = italicEnd(s, i + 2, c);
      if (j > 0) {
        out.push({ kind: 'italic', children: parseInline(s.slice(i + 1, j)) });
        i = j + 1;
        continue;
      }
    }
    if (c === '[') {
      const close = s.indexOf(']', i + 1);
      const end = close > 0 && s[close + 1] === '(' ? s.indexOf(')', close + 2) : -1;
      if (end > 0) {
        const href = s.slice(close + 2, end).trim();
        if (SAFE_LINK_RE.test(href)) {
          out.push({ kind: 'link', href, children: parseInline(s.slice(i + 1, close)) });
        } else {
          push(out, s.slice(i, end + 1));
        }
        i = end + 1;
        continue;
      }
    }
    if ((c === 'h' || c === 'H') && BARE_START_RE.test(s.slice(i, i + 8))) {
      let url = BARE_RUN_RE.exec(s.slice(i))![0];
      while (url && BARE_TAIL.has(url[url.length - 1])) url = url.slice(0, -1);
      if (!BARE_START_RE.test(url) || url.replace(BARE_START_RE, '') === '') {
        push(out, c);
        i++;
        continue;
      }
      out.push({ kind: 'link', href: url, children: [{ kind: 'text', text: url }] });
      i += url.length;
      continue;
    }
    push(out, c);
    i++;
  }
  return out;
}

/** The text a reader sees of inline nodes. */
export function inlineText(nodes: readonly Inline[]): string {
  return nodes.map((n) => (n.kind === 'text' || n.kind === 'code' ? n.text : inlineText(n.children))).join('');
}

/** The note's readable text, for the search: code as written, no rules, one line per list item. */
export function plainText(source: string): string {
  const parts: string[] = [];
  for (const b of parseMarkdown(source)) {
    if (b.kind === 'rule') continue;
    if (b.kind === 'code') parts.push(b.text);
    else if (b.kind === 'list') parts.push(b.items.map((it) => inlineText(it.content)).join('\n'));
    else parts.push(inlineText(b.content));
  }
  return parts.filter((p) => p !== '').join('\n');
}

/** Whether a note matches the search text (trimmed, any case). */
export function noteMatches(note: { title: string; body: string }, search: string): boolean {
  const q = search.trim().toLowerCase();
  if (!q) return true;
  return note.title.toLowerCase().includes(q) || plainText(note.body).toLowerCase().includes(q);
}
