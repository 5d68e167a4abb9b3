// When each agent tab last received terminal output: the dashboard tells an agent that works
// from one that is quiet by it when no hook reports the agent's state. Kept outside the stores,
// since output arrives far more often than anything needs to redraw.
const lastOutput = new Map<string, number>();

export function noteAgentOutput(tabId: string, at: number = Date.now()): void {
  lastOutput.set(tabId, at);
}

export function agentOutputAt(tabId: string): number | undefined {
  return lastOutput.get(tabId);
}

export function forgetAgentOutput(tabId: string): void {
  lastOutput.delete(tabId);
}
