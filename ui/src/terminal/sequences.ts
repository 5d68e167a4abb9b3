// The escape sequences a terminal acts on, hooked into the widget's parser: clipboard writes,
// the working directory (also from the title), shell-integration marks and the attach marker.
import type { IDisposable, Terminal } from '@xterm/xterm';
import { cwdFromTitle, handleOsc52, parseOsc7, type Osc52Deps } from './osc';

export interface SequenceDeps {
  osc52: Osc52Deps;
  setCwd(cwd: string): void;
  /** The server lacks the terminal multiplexer the tab wanted to attach with. */
  attachMissing(): void;
  /** Shell-integration marks, for the command tracker of the notices. */
  shellMark?(payload: string): void;
}

/** Registers the handlers; every sequence but OSC 133 is consumed. */
export function attachSequenceHandlers(term: Pick<Terminal, 'parser' | 'onTitleChange'>, deps: SequenceDeps): IDisposable[] {
  const { parser } = term;
  return [
    parser.registerOscHandler(52, (payload) => {
      void handleOsc52(payload, deps.osc52);
      return true;
    }),
    parser.registerOscHandler(7, (payload) => {
      const cwd = parseOsc7(payload);
      if (cwd !== null) deps.setCwd(cwd);
      return true;
    }),
    parser.registerOscHandler(133, (payload) => {
      deps.shellMark?.(payload);
      return false;
    }),
    parser.registerOscHandler(6973, (payload) => {
      if (payload === 'missing') deps.attachMissing();
      return true;
    }),
    term.onTitleChange((title) => {
      const cwd = cwdFromTitle(title);
      if (cwd !== null) deps.setCwd(cwd);
    }),
  ];
}
