// What the terminal view itself writes into a terminal: its own messages as whole coloured
// lines, and the reset that clears modes a dead full-screen program left behind.

const INFO_RGB = '115;122;162';
const ERROR_RGB = '247;118;142';

// Control characters except tab and line feed.
const LINE_CONTROLS = /(?![\t\n])\p{Cc}/gu;

// These lines carry stored and received texts (a host's name, a server's error): no escape in
// them may act on the terminal, and a line feed inside still starts a line of its own.
function lineText(text: string): string {
  return text.replace(/\r\n/g, '\n').replace(LINE_CONTROLS, '').replace(/\n/g, '\r\n');
}

export function infoLine(text: string): string {
  return `\x1b[38;2;${INFO_RGB}m${lineText(text)}\x1b[0m\r\n`;
}

export function errorLine(text: string): string {
  return `\x1b[38;2;${ERROR_RGB}m${lineText(text)}\x1b[0m\r\n`;
}

/**
 * Leaves the alternate screen when it is active, soft-resets, turns every mouse-reporting mode
 * off and gives the cursor back its default shape.
 */
export function resetModesSequence(alternateActive: boolean): string {
  const leaveAlt = alternateActive ? '\x1b[?1049l' : '';
  return `${leaveAlt}\x1b[!p\x1b[?1000l\x1b[?1002l\x1b[?1003l\x1b[?1006l\x1b[?1016l\x1b[0 q`;
}

/** The part of a buffer `recentOutput` reads; the widget's active buffer fits it. */
export interface BufferLike {
  readonly cursorY: number;
  readonly baseY: number;
  getLine(y: number): { translateToString(trimRight?: boolean): string; readonly isWrapped: boolean } | undefined;
}

/** The cursor's line and the n lines before it, trailing blanks cut, trailing whitespace of the whole removed. */
export function recentOutput(buffer: BufferLike, n: number): string {
  const cursor = buffer.baseY + buffer.cursorY;
  const first = Math.max(0, cursor - Math.max(0, Math.floor(n)));
  const lines: string[] = [];
  for (let y = first; y <= cursor; y++) lines.push((buffer.getLine(y)?.translateToString(true) ?? '').trimEnd());
  return lines.join('\n').replace(/\s+$/, '');
}

/** The logical line under the cursor: its row joined with the rows that wrap into it, trimmed. */
export function cursorLogicalLine(buffer: BufferLike): string {
  const cursor = buffer.baseY + buffer.cursorY;
  let start = cursor;
  while (start > 0 && buffer.getLine(start)?.isWrapped) start--;
  let end = cursor;
  while (buffer.getLine(end + 1)?.isWrapped) end++;
  let text = '';
  for (let y = start; y <= end; y++) text += buffer.getLine(y)?.translateToString(y === end) ?? '';
  return text.trim();
}
