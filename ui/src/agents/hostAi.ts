// A host's AI settings as the host editor edits them, and the form they are saved in: only what
// applies to the chosen agent goes out.
import { agentSpec, CUSTOM_AGENT } from './agents';

export type HostAiValue = Record<string, unknown>;

/** The uploads value that means the agent's project folder. */
export const UPLOADS_PROJECT = 'project';

const text = (v: unknown) => (typeof v === 'string' ? v : '');

/** The `ai` field to save, or null when nothing is set. */
export function reduceHostAi(ai: HostAiValue): HostAiValue | null {
  const agent = text(ai.agent);
  const uploads = text(ai.uploads).trim();
  if (agent === '') return uploads !== '' && uploads !== UPLOADS_PROJECT ? { uploads } : null;
  const out: HostAiValue = { agent };
  const dir = text(ai.dir).trim();
  if (dir !== '') out.dir = dir;
  if (ai.resume === true && agent !== CUSTOM_AGENT) out.resume = true;
  if (ai.yolo === true && agentSpec(agent)?.yoloFlag) out.yolo = true;
  if (agent === CUSTOM_AGENT) {
    const custom = text(ai.custom).trimEnd();
    if (custom.trim() !== '') out.custom = custom;
  }
  if (ai.plain_open === true) out.plain_open = true;
  if (uploads !== '') out.uploads = uploads;
  return out;
}

/** Choosing another agent: the unattended mode starts off, and without an agent the project
 * folder cannot hold the uploads. */
export function chooseAgent(ai: HostAiValue, agent: string): HostAiValue {
  const next: HostAiValue = { ...ai, agent, yolo: false };
  if (agent === '' && next.uploads === UPLOADS_PROJECT) next.uploads = '';
  return next;
}

export type UploadsChoice = 'default' | 'project' | 'custom';

export function uploadsChoice(uploads: unknown): UploadsChoice {
  const u = text(uploads);
  if (u === '') return 'default';
  return u === UPLOADS_PROJECT ? 'project' : 'custom';
}

/** The stored value a choice starts with; a folder of one's own starts at the home folder. */
export function uploadsFor(choice: UploadsChoice): string {
  if (choice === 'project') return UPLOADS_PROJECT;
  return choice === 'custom' ? '~/' : '';
}
