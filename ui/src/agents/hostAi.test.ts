import { describe, expect, it } from 'vitest';
import { chooseAgent, reduceHostAi, uploadsChoice, type HostAiValue } from './hostAi';

describe('the saved form of the AI settings', () => {
  it.each<[string, HostAiValue, HostAiValue | null]>([
    ['nothing set', {}, null],
    ['no agent, default uploads', { agent: '', uploads: '  ' }, null],
    ['no agent keeps an own uploads folder, trimmed', { agent: '', dir: '~/x', resume: true, uploads: ' ~/inbox ' }, { uploads: '~/inbox' }],
    ['no agent drops the project folder', { uploads: 'project', plain_open: true }, null],
    [
      'a known agent keeps what applies to it',
      { agent: 'claude', dir: ' ~/app ', resume: true, yolo: true, custom: 'x', plain_open: true, uploads: 'project' },
      { agent: 'claude', dir: '~/app', resume: true, yolo: true, plain_open: true, uploads: 'project' },
    ],
    ['switches that are off are left out', { agent: 'codex', dir: '', resume: false, yolo: false, plain_open: false }, { agent: 'codex' }],
    ['an agent without an unattended flag never gets one', { agent: 'opencode', yolo: true, resume: true }, { agent: 'opencode', resume: true }],
    [
      'a custom command loses trailing space and the known agents\' switches',
      { agent: 'custom', custom: 'aider --model sonnet\n  \n', resume: true, yolo: true },
      { agent: 'custom', custom: 'aider --model sonnet' },
    ],
    ['a blank custom command is left out', { agent: 'custom', custom: ' \n ' }, { agent: 'custom' }],
  ])('%s', (_, ai, saved) => {
    expect(reduceHostAi(ai)).toEqual(saved);
  });
});

describe('choosing the agent', () => {
  it.each<[HostAiValue, string, HostAiValue]>([
    [{ agent: 'claude', yolo: true, uploads: 'project' }, 'codex', { agent: 'codex', yolo: false, uploads: 'project' }],
    [{ agent: 'claude', yolo: true, uploads: 'project' }, '', { agent: '', yolo: false, uploads: '' }],
    [{ agent: 'claude', uploads: '~/in' }, '', { agent: '', yolo: false, uploads: '~/in' }],
  ])('%j then %j', (ai, agent, next) => {
    expect(chooseAgent(ai, agent)).toEqual(next);
  });

  it.each([
    ['', 'default'],
    ['project', 'project'],
    ['~/', 'custom'],
    [undefined, 'default'],
  ])('uploads %j is the %s choice', (uploads, choice) => {
    expect(uploadsChoice(uploads)).toBe(choice);
  });
});
