// A terminal flooded with output keeps the page's one thread for itself: xterm.js parses its
// whole queue in 12 ms slices and draws every frame in between. Two things give the thread
// back. The widget gets one piece of the output at a time, the next a task later, so another
// tab's echo waits for a piece, not for a queue. And while a terminal is behind it draws at a
// few frames a second (each frame of the DOM renderer costs about as much as parsing 150 KiB),
// every frame again as soon as it has caught up, so typing is shown at once.

/** The most handed to the widget at once. */
export const PIECE_BYTES = 64 * 1024;
/** Drawing is capped while more than this waits to be parsed. */
export const BACKLOG_BYTES = 256 * 1024;
/** The time between two frames while capped (about 15 a second). */
export const CAPPED_FRAME_MS = 66;

type Refresh = (start: number | undefined, end: number | undefined, rows: number) => void;

/**
 * Holds the widget's requests for a frame while capped (rows to draw, and the other work it
 * does in a frame) and passes them on once a frame.
 */
export class FrameCap {
  private capped = false;
  private last = Number.NEGATIVE_INFINITY;
  private timer: ReturnType<typeof setTimeout> | undefined;
  private held: { start: number; end: number; rows: number } | null = null;
  private readonly jobs = new Map<string, () => void>();
  private releasing = false;

  constructor(
    private readonly draw: Refresh,
    private readonly now: () => number = () => performance.now(),
  ) {}

  refresh(start: number | undefined, end: number | undefined, rows: number): void {
    if (!this.capped || this.releasing) {
      this.last = this.now();
      this.draw(start, end, rows);
      return;
    }
    const from = start ?? 0;
    const to = end ?? rows - 1;
    this.held = this.held
      ? { start: Math.min(this.held.start, from), end: Math.max(this.held.end, to), rows }
      : { start: from, end: to, rows };
    this.arm();
  }

  /** Runs `job` now, or while capped at the next frame, once for all its requests under `key`. */
  later(key: string, job: () => void): void {
    if (!this.capped || this.releasing) {
      job();
      return;
    }
    this.jobs.set(key, job);
    this.arm();
  }

  set(capped: boolean): void {
    if (capped === this.capped) return;
    this.capped = capped;
    if (!capped) this.release();
  }

  get isCapped(): boolean {
    return this.capped;
  }

  dispose(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    this.held = null;
    this.jobs.clear();
  }

  private arm(): void {
    if (this.timer !== undefined) return;
    const wait = this.last + CAPPED_FRAME_MS - this.now();
    if (wait <= 0) this.release();
    else this.timer = setTimeout(() => this.release(), wait);
  }

  private release(): void {
    clearTimeout(this.timer);
    this.timer = undefined;
    const held = this.held;
    this.held = null;
    const jobs = [...this.jobs.values()];
    this.jobs.clear();
    if (!held && jobs.length === 0) return;
    this.last = this.now();
    // The held work first, in this frame: what it asks to draw is drawn with the rest.
    this.releasing = true;
    try {
      for (const job of jobs) job();
    } finally {
      this.releasing = false;
    }
    if (held) this.draw(held.start, held.end, held.rows);
  }
}

interface Debouncer {
  refresh?: Refresh;
  addRefreshCallback?: (callback: FrameRequestCallback) => number;
}

interface WidgetInternals {
  _core?: {
    _renderService?: { _renderDebouncer?: Debouncer };
    _selectionService?: { refresh?: (linuxMouse?: boolean) => void };
  };
}

/**
 * Puts a cap between the widget and the frames it asks for: its render service's debouncer
 * (rows to draw, and the scroll area's update after a scroll) and its selection's refresh, each
 * of which asks for an animation frame. A widget built otherwise draws uncapped: null.
 */
export function capDrawing(widget: object): FrameCap | null {
  const core = (widget as WidgetInternals)._core;
  const debouncer = core?._renderService?._renderDebouncer;
  const refresh = debouncer?.refresh;
  const addCallback = debouncer?.addRefreshCallback;
  if (!debouncer || typeof refresh !== 'function' || typeof addCallback !== 'function') return null;
  const cap = new FrameCap(refresh.bind(debouncer));
  debouncer.refresh = (start, end, rows) => cap.refresh(start, end, rows);
  const callbacks: FrameRequestCallback[] = [];
  debouncer.addRefreshCallback = (callback) => {
    if (!cap.isCapped) return addCallback.call(debouncer, callback);
    callbacks.push(callback);
    cap.later('callbacks', () => {
      for (const c of callbacks.splice(0)) addCallback.call(debouncer, c);
    });
    return 1; // its callers only keep it to know one is queued
  };
  const selection = core?._selectionService;
  const refreshSelection = selection?.refresh;
  if (selection && typeof refreshSelection === 'function')
    selection.refresh = (linuxMouse) =>
      linuxMouse ? refreshSelection.call(selection, linuxMouse) : cap.later('selection', () => refreshSelection.call(selection));
  return cap;
}

type Write = (data: Uint8Array | string, parsed: () => void) => void;

interface Queued {
  data: Uint8Array | string;
  parsed?: () => void;
}

/**
 * Runs `fn` a task later, behind whatever else the page has to do. A message to the page's own
 * window: a MessageChannel's messages take a trip through other processes in WebKit, and a
 * timer set from the widget's own timer is slowed down after a few in a row.
 */
export function nextTask(): (fn: () => void) => void {
  const tag = `zarn-next-task:${Math.random()}`;
  const waiting: (() => void)[] = [];
  window.addEventListener('message', (e) => {
    if (e.source !== window || e.data !== tag) return;
    e.stopImmediatePropagation();
    waiting.shift()?.();
  });
  return (fn) => {
    waiting.push(fn);
    window.postMessage(tag, '*');
  };
}

/**
 * Hands the widget its output in order, at most about a piece at a time: what fits beside what
 * the widget holds goes straight in (an echo is never held back), the rest waits here and goes
 * a piece at a time, each a task after the widget parsed the last. Says when the widget falls
 * behind and when it has caught up, and counts the time it held output: the page's own parse
 * time, whatever else ran between the pieces.
 */
export class PacedWriter {
  private readonly queue: Queued[] = [];
  private offset = 0; // into the first queued bytes
  private waiting = 0; // bytes queued, not yet handed over
  private inWidget = 0; // bytes handed over, not yet parsed
  private held = 0; // writes handed over, not yet parsed
  private hopping = false;
  private behind = false;
  private closed = false;
  private spentMs = 0;
  private heldSince = 0;

  constructor(
    private readonly write: Write,
    private readonly later: (fn: () => void) => void,
    private readonly onBehind: (behind: boolean) => void,
    private readonly now: () => number = () => performance.now(),
  ) {}

  /** Queues `data`; `parsed` runs once the widget has parsed all of it. */
  put(data: Uint8Array | string, parsed?: () => void): void {
    if (this.closed) return;
    const n = typeof data === 'string' ? data.length : data.byteLength;
    if (this.queue.length === 0 && !this.hopping && this.inWidget + n <= PIECE_BYTES) {
      this.hand(data, n, parsed ? [parsed] : []);
      return;
    }
    this.queue.push({ data, parsed });
    this.waiting += n;
    if (this.held === 0 && !this.hopping) this.pump();
    else this.follow();
  }

  /** Milliseconds the widget has held output, in all. */
  get parseMs(): number {
    return this.spentMs + (this.held > 0 ? this.now() - this.heldSince : 0);
  }

  /** Bytes queued or held by the widget, not yet parsed. */
  get backlog(): number {
    return this.waiting + this.inWidget;
  }

  dispose(): void {
    this.closed = true;
    this.queue.length = 0;
    this.waiting = 0;
  }

  private follow(): void {
    const behind = this.behind ? this.backlog > 0 : this.backlog > BACKLOG_BYTES;
    if (behind === this.behind) return;
    this.behind = behind;
    this.onBehind(behind);
  }

  private hand(piece: Uint8Array | string, n: number, done: (() => void)[]): void {
    if (this.held++ === 0) this.heldSince = this.now();
    this.inWidget += n;
    this.follow();
    this.write(piece, () => {
      if (--this.held === 0) this.spentMs += this.now() - this.heldSince;
      this.inWidget -= n;
      for (const f of done) f();
      if (this.closed) return;
      if (this.held === 0 && this.queue.length > 0 && !this.hopping) {
        this.hopping = true;
        this.later(() => {
          this.hopping = false;
          this.pump();
        });
      } else this.follow();
    });
  }

  private pump(): void {
    if (this.closed || this.queue.length === 0 || this.held > 0) {
      this.follow();
      return;
    }
    const { piece, size, done } = this.take();
    this.waiting -= size;
    this.hand(piece, size, done);
  }

  /** The next piece: a text alone, or bytes up to a piece from one or more arrivals. */
  private take(): { piece: Uint8Array | string; size: number; done: (() => void)[] } {
    const done: (() => void)[] = [];
    const first = this.queue[0];
    if (typeof first.data === 'string') {
      this.queue.shift();
      if (first.parsed) done.push(first.parsed);
      return { piece: first.data, size: first.data.length, done };
    }
    const parts: Uint8Array[] = [];
    let size = 0;
    while (this.queue.length > 0 && size < PIECE_BYTES) {
      const head = this.queue[0];
      if (typeof head.data === 'string') break;
      const n = Math.min(head.data.byteLength - this.offset, PIECE_BYTES - size);
      parts.push(head.data.subarray(this.offset, this.offset + n));
      size += n;
      this.offset += n;
      if (this.offset === head.data.byteLength) {
        this.queue.shift();
        this.offset = 0;
        if (head.parsed) done.push(head.parsed);
      }
    }
    if (parts.length === 1) return { piece: parts[0], size, done };
    const piece = new Uint8Array(size);
    let at = 0;
    for (const p of parts) {
      piece.set(p, at);
      at += p.byteLength;
    }
    return { piece, size, done };
  }
}
