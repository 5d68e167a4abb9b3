// The matcher of the user's own highlight rules: the browser's expression syntax (with the u
// flag), run by a Pike machine, so a line takes time in proportion to its length times the
// pattern's, however the pattern is written. Back-references and look-around need
// backtracking and are refused. Each single character is still tested by the browser's
// engine, which keeps classes, escapes and case folding exactly as the browser has them.

export const UNSUPPORTED = 'Посилання назад і перевірки довкола в правилах не підтримуються';
export const TOO_LARGE = 'Вираз завеликий для підсвітки';
const BAD = 'Помилка у виразі';

/** More steps than this, counted repeats unrolled, and the pattern is refused. */
export const PROGRAM_LIMIT = 10_000;

type Assertion = 'start' | 'end' | 'word' | 'notWord';

type Node =
  | { kind: 'char'; test: RegExp }
  | { kind: 'assert'; what: Assertion }
  | { kind: 'seq'; items: Node[] }
  | { kind: 'alt'; items: Node[] }
  | { kind: 'repeat'; node: Node; min: number; max: number; lazy: boolean };

type Step =
  | { op: 'char'; test: RegExp }
  | { op: 'split'; first: number; second: number }
  | { op: 'jump'; to: number }
  | { op: 'assert'; what: Assertion }
  | { op: 'match' };

class Refused extends Error {
  constructor(readonly text: string) {
    super(text);
  }
}

// Reads a pattern the browser has already accepted, so only its shape is looked at here.
class Parser {
  private at = 0;
  constructor(
    private readonly src: string,
    private readonly flags: string,
  ) {}

  parse(): Node {
    const node = this.alternatives();
    if (this.at < this.src.length) throw new Refused(BAD);
    return node;
  }

  private peek(n = 0): string {
    return this.src[this.at + n] ?? '';
  }

  private alternatives(): Node {
    const items = [this.sequence()];
    while (this.peek() === '|') {
      this.at++;
      items.push(this.sequence());
    }
    return items.length === 1 ? items[0] : { kind: 'alt', items };
  }

  private sequence(): Node {
    const items: Node[] = [];
    while (this.at < this.src.length && this.peek() !== '|' && this.peek() !== ')') items.push(this.repeated());
    return { kind: 'seq', items };
  }

  private repeated(): Node {
    const node = this.atom();
    let min: number, max: number;
    const c = this.peek();
    if (c === '*') [min, max] = [0, Infinity];
    else if (c === '+') [min, max] = [1, Infinity];
    else if (c === '?') [min, max] = [0, 1];
    else if (c === '{') {
      const m = /^\{(\d+)(,(\d*))?\}/.exec(this.src.slice(this.at));
      if (!m) throw new Refused(BAD);
      min = Number(m[1]);
      max = m[2] === undefined ? min : m[3] === '' ? Infinity : Number(m[3]);
      if (min > PROGRAM_LIMIT || (max !== Infinity && max > PROGRAM_LIMIT)) throw new Refused(TOO_LARGE);
      this.at += m[0].length - 1;
    } else return node;
    this.at++;
    const lazy = this.peek() === '?';
    if (lazy) this.at++;
    return { kind: 'repeat', node, min, max, lazy };
  }

  private char(source: string): Node {
    return { kind: 'char', test: new RegExp(`^(?:${source})$`, this.flags) };
  }

  private atom(): Node {
    const c = this.peek();
    if (c === '(') {
      this.at++;
      if (this.peek() === '?') {
        const kind = this.src.slice(this.at, this.at + 3);
        if (kind.startsWith('?=') || kind.startsWith('?!') || kind === '?<=' || kind === '?<!') throw new Refused(UNSUPPORTED);
        if (kind.startsWith('?:')) this.at += 2;
        else if (kind.startsWith('?<')) this.at = this.src.indexOf('>', this.at) + 1;
        else throw new Refused(BAD);
      }
      const inner = this.alternatives();
      if (this.peek() !== ')') throw new Refused(BAD);
      this.at++;
      return inner;
    }
    if (c === '^' || c === '$') {
      this.at++;
      return { kind: 'assert', what: c === '^' ? 'start' : 'end' };
    }
    if (c === '[') return this.char(this.take(this.classEnd()));
    if (c === '\\') return this.escape();
    // One code point, as the u flag reads it.
    return this.char(this.take(this.at + String.fromCodePoint(this.src.codePointAt(this.at)!).length));
  }

  private take(end: number): string {
    const s = this.src.slice(this.at, end);
    this.at = end;
    return s;
  }

  private classEnd(): number {
    for (let i = this.at + 1; i < this.src.length; i++) {
      if (this.src[i] === '\\') i++;
      else if (this.src[i] === ']') return i + 1;
    }
    throw new Refused(BAD);
  }

  private escape(): Node {
    const c = this.peek(1);
    if (c === 'b' || c === 'B') {
      this.at += 2;
      return { kind: 'assert', what: c === 'b' ? 'word' : 'notWord' };
    }
    if ((c >= '1' && c <= '9') || c === 'k') throw new Refused(UNSUPPORTED);
    const rest = this.src.slice(this.at);
    const m = /^\\(?:[pP]\{[^}]*\}|u\{[0-9a-fA-F]+\}|u[0-9a-fA-F]{4}|x[0-9a-fA-F]{2}|c[A-Za-z]|0|[\s\S])/u.exec(rest);
    if (!m) throw new Refused(BAD);
    return this.char(this.take(this.at + m[0].length));
  }
}

function emit(node: Node, out: Step[]): void {
  if (out.length > PROGRAM_LIMIT) throw new Refused(TOO_LARGE);
  switch (node.kind) {
    case 'char':
      out.push({ op: 'char', test: node.test });
      return;
    case 'assert':
      out.push({ op: 'assert', what: node.what });
      return;
    case 'seq':
      for (const item of node.items) emit(item, out);
      return;
    case 'alt': {
      const jumps: { op: 'jump'; to: number }[] = [];
      node.items.forEach((item, i) => {
        const last = i === node.items.length - 1;
        const split: Step = { op: 'split', first: out.length + 1, second: 0 };
        if (!last) out.push(split);
        emit(item, out);
        if (!last) {
          const jump = { op: 'jump' as const, to: 0 };
          jumps.push(jump);
          out.push(jump);
          split.second = out.length;
        }
      });
      for (const j of jumps) j.to = out.length;
      return;
    }
    case 'repeat': {
      const { node: body, min, max, lazy } = node;
      for (let i = 0; i < min; i++) emit(body, out);
      if (max === Infinity) {
        const split = { op: 'split' as const, first: 0, second: 0 };
        const top = out.length;
        out.push(split);
        emit(body, out);
        out.push({ op: 'jump', to: top });
        const [inside, after] = [top + 1, out.length];
        [split.first, split.second] = lazy ? [after, inside] : [inside, after];
        return;
      }
      // Each optional copy may be passed over to the end.
      const splits: { op: 'split'; first: number; second: number }[] = [];
      for (let i = min; i < max; i++) {
        const split = { op: 'split' as const, first: out.length + 1, second: 0 };
        splits.push(split);
        out.push(split);
        emit(body, out);
      }
      for (const split of splits) [split.first, split.second] = lazy ? [out.length, split.first] : [split.first, out.length];
      return;
    }
  }
}

const WORD = /^[A-Za-z0-9_]$/;

export class LinearPattern {
  private readonly marks: Int32Array;
  private generation = 0;

  private constructor(private readonly program: Step[]) {
    this.marks = new Int32Array(program.length);
  }

  /** The pattern, or the text saying why it cannot be used. */
  static compile(source: string, caseSensitive: boolean): LinearPattern | string {
    const flags = caseSensitive ? 'u' : 'iu';
    try {
      // The browser checks the syntax; it compiles the pattern without running it.
      new RegExp(source, flags);
    } catch {
      return BAD;
    }
    try {
      const program: Step[] = [];
      emit(new Parser(source, flags).parse(), program);
      program.push({ op: 'match' });
      if (program.length > PROGRAM_LIMIT) return TOO_LARGE;
      return new LinearPattern(program);
    } catch (e) {
      if (e instanceof Refused) return e.text;
      throw e;
    }
  }

  /** The leftmost match at or after `from` (in UTF-16 units), the one the browser would
   * find: from, to; or null. */
  exec(line: string, from: number): [number, number] | null {
    type Thread = { pc: number; start: number };
    let found: [number, number] | null = null;
    let threads: Thread[] = [];
    this.add(threads, 0, from, from, line);
    for (let at = from; ; ) {
      const code = at < line.length ? line.codePointAt(at)! : -1;
      const ch = code < 0 ? '' : String.fromCodePoint(code);
      const next: Thread[] = [];
      const nextAt = at + ch.length;
      this.generation++;
      for (const t of threads) {
        const step = this.program[t.pc];
        if (step.op === 'match') {
          // Every thread after this one ranks lower.
          found = [t.start, at];
          break;
        }
        if (step.op === 'char' && code >= 0 && step.test.test(ch)) this.add(next, t.pc + 1, t.start, nextAt, line, true);
      }
      if (code < 0) break;
      at = nextAt;
      if (found === null) this.add(next, 0, at, at, line, true);
      else if (next.length === 0) break;
      threads = next;
    }
    return found;
  }

  // The threads that `pc` leads to without reading, in the order of their rank.
  private add(list: { pc: number; start: number }[], pc: number, start: number, at: number, line: string, same = false): void {
    if (!same) this.generation++;
    const stack = [pc];
    while (stack.length > 0) {
      const p = stack.pop()!;
      if (this.marks[p] === this.generation) continue;
      this.marks[p] = this.generation;
      const step = this.program[p];
      if (step.op === 'jump') stack.push(step.to);
      else if (step.op === 'split') stack.push(step.second, step.first);
      else if (step.op === 'assert') {
        if (holds(step.what, line, at)) stack.push(p + 1);
      } else list.push({ pc: p, start });
    }
  }
}

function holds(what: Assertion, line: string, at: number): boolean {
  if (what === 'start') return at === 0;
  if (what === 'end') return at === line.length;
  const boundary = (at > 0 && WORD.test(line[at - 1])) !== (at < line.length && WORD.test(line[at]));
  return what === 'word' ? boundary : !boundary;
}
