// Writes to a session one after the other, so fast typing and broadcast pieces never overtake
// each other; a failed write is dropped and the next one still goes.

export class WriteChain {
  private readonly tails = new Map<string, Promise<void>>();

  constructor(private readonly send: (sessionId: string, data: string) => Promise<unknown>) {}

  /** Queues `data` behind the earlier writes to the same session; resolves once it was sent. */
  write(sessionId: string, data: string): Promise<void> {
    const before = this.tails.get(sessionId) ?? Promise.resolve();
    const next = before.then(() => this.send(sessionId, data)).then(
      () => undefined,
      () => undefined,
    );
    this.tails.set(sessionId, next);
    // Forget a chain once it has drained, so closed sessions leave nothing behind.
    void next.then(() => {
      if (this.tails.get(sessionId) === next) this.tails.delete(sessionId);
    });
    return next;
  }

  get size(): number {
    return this.tails.size;
  }
}
