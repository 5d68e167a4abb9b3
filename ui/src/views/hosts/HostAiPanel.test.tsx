import { act } from 'react';
import { afterEach, beforeAll, beforeEach, describe, expect, it } from 'vitest';
import type { HostRow } from '../../api/records';
import { initLanguage } from '../../i18n/tr';
import { catalogueStore } from '../../stores/catalogue';
import { dialogActions, dialogStore, type ConfirmPrompt } from '../../stores/dialogs';
import type { Tab } from '../../stores/tabs';
import { fakeBackEnd, type Responder } from '../../test/bridge';
import { hostRow } from '../../test/hosts';
import { fire, render, type Rendered } from '../../test/render';
import { resetStores, seedStores } from '../../test/stores';
import { HostDialogHost } from './HostDialog';

beforeAll(() => initLanguage('uk'));

let view: Rendered;
let saved: Record<string, unknown>[];
let calls: { cmd: string; args: Record<string, unknown> }[];
let hosts: HostRow[];

const connected = (fields: Partial<Tab> = {}): Tab => ({ id: 't', hostId: 'h', status: 'connected', attempt: 0, sftpOpen: false, sessionId: 'sess', ...fields });

function open(host: HostRow, responders: Record<string, Responder> = {}, tabs: Tab[] = []) {
  hosts = [host];
  const record = (cmd: string, answer: Responder): Responder => (args) => {
    calls.push({ cmd, args });
    return answer(args);
  };
  fakeBackEnd({
    list_hosts: () => hosts,
    list_groups: () => [],
    list_snippets: () => [],
    list_tunnels: () => [],
    list_notes: () => [],
    list_variables: () => [],
    save_host: ({ input }) => {
      saved.push(input as Record<string, unknown>);
      return { id: host.id };
    },
    agent_hooks: record('agent_hooks', () => false),
    ...Object.fromEntries(Object.entries(responders).map(([cmd, r]) => [cmd, record(cmd, r)])),
  });
  seedStores({ hosts, tabs });
  view = render(<HostDialogHost />);
  act(() => dialogActions.openHostDialog(host));
  click(button('AI-агент'));
}

const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const panel = () => document.querySelector<HTMLElement>('[data-ai-panel]')!;
const button = (text: string) => [...document.querySelectorAll<HTMLButtonElement>('.z-dialog button')].find((b) => b.textContent === text)!;
const click = (el: Element) => fire(el, new MouseEvent('click', { bubbles: true }));
const switchOf = (label: string) =>
  [...panel().querySelectorAll<HTMLLabelElement>('.hd-switch')].find((l) => l.querySelector('span')?.firstChild?.textContent === label)?.querySelector('input') ?? null;
const select = (caption: string) =>
  [...panel().querySelectorAll('.z-labelled')].find((l) => l.querySelector('.z-labelled-caption')?.textContent === caption)!.querySelector('select')!;
function choose(el: HTMLSelectElement, value: string) {
  act(() => {
    el.value = value;
    el.dispatchEvent(new Event('change', { bubbles: true }));
  });
}
const confirmPrompt = () => dialogStore.getState().prompts[0] as ConfirmPrompt | undefined;
function answer(yes: boolean) {
  act(() => {
    confirmPrompt()!.resolve(yes);
    dialogActions.resolvePrompt();
  });
}
const tools = () =>
  [...panel().querySelectorAll<HTMLElement>('[data-tool]')].map((li) => `${li.dataset.tool}${li.classList.contains('ai-tool-present') ? '+' : '-'}${li.querySelector('button') ? '!' : ''}`);

beforeEach(() => {
  resetStores();
  saved = [];
  calls = [];
});
afterEach(() => view?.unmount());

describe('the AI tab of the host editor', () => {
  it.each([
    ['custom', ['claude-!', 'codex+', 'gemini-!', 'opencode-!', 'tmux+'], false],
    ['gemini', ['gemini-!', 'claude-', 'codex+', 'opencode-', 'tmux+'], true],
  ])('for %s: the switches that apply and the tools found, with install buttons where they fit', (agent, list, switches) => {
    open(hostRow('h', { ai: { agent, custom: 'aider' }, ai_seen: { tools: ['codex', 'tmux'], at: 1_700_000_000 } }));
    expect(switchOf('Продовжити останню розмову') !== null).toBe(switches);
    expect(switchOf('Без запитів дозволу — небезпечно') !== null).toBe(switches);
    expect(panel().querySelector('textarea') !== null).toBe(!switches);
    expect(tools()).toEqual(list);
  });

  it('clears the project folder for uploads when the agent goes, and then saves no AI settings', async () => {
    open(hostRow('h', { ai: { agent: 'claude', uploads: 'project', resume: true } }));
    expect(select('Вставлені файли').value).toBe('project');
    choose(select('Агент'), '');
    expect(select('Вставлені файли').value).toBe('default');
    expect([...select('Вставлені файли').options].map((o) => o.value)).toEqual(['default', 'custom']);
    click(button('Зберегти'));
    await settle();
    expect(saved[0].ai).toBeNull();
  });

  it('turns the unattended mode on only after the user agrees', async () => {
    open(hostRow('h', { ai: { agent: 'claude' } }));
    const yolo = () => switchOf('Без запитів дозволу — небезпечно')!;
    click(yolo());
    expect(confirmPrompt()).toMatchObject({ title: 'Запускати агента без запитів дозволу?', danger: true, confirmLabel: 'Увімкнути' });
    answer(false);
    await settle();
    expect(yolo().checked).toBe(false);
    click(yolo());
    answer(true);
    await settle();
    expect(yolo().checked).toBe(true);
    click(switchOf('Подвійний клік відкриває агента')!);
    click(button('Зберегти'));
    await settle();
    expect(saved[0].ai).toEqual({ agent: 'claude', yolo: true, plain_open: true });
  });

  it('without a connected tab cannot check the server, and the hooks card asks to connect', () => {
    open(hostRow('h', { ai: { agent: 'claude' } }), {}, [connected({ container: { engine: 'docker', name: 'db' } })]);
    expect(button('Перевірити').disabled).toBe(true);
    expect(button('Перевірити').title).toBe('Підключіться до хоста, щоб перевірити');
    expect(panel().querySelector('[data-hooks-card]')?.textContent).toContain('підключіться до хоста');
    expect(panel().textContent).toContain('ще не перевіряли — Zarn перевіряє під час підключення');
    expect(calls).toEqual([]);
  });

  it("reads and switches the hooks on the tab's session, and checks the server there", async () => {
    let installed = false;
    open(
      hostRow('h', { ai: { agent: 'claude' } }),
      {
        agent_hooks: ({ set }) => {
          if (typeof set === 'boolean') installed = set;
          return installed;
        },
        ai_detect: () => {
          hosts = [{ ...hosts[0], ai_seen: { tools: ['tmux'], at: 1_700_000_000 } }];
          return ['tmux'];
        },
      },
      [connected()],
    );
    await settle();
    const card = () => panel().querySelector('[data-hooks-card]')!.textContent;
    expect(card()).toContain('не налаштовано');
    click(button('Увімкнути на сервері'));
    await settle();
    expect(card()).toContain('увімкнено на сервері');
    expect(dialogStore.getState().toasts.at(-1)?.text).toBe('Сповіщення від Claude Code увімкнено на сервері');
    click(button('Перевірити'));
    await settle();
    await settle();
    expect(catalogueStore.getState().hosts[0].ai_seen).toEqual({ tools: ['tmux'], at: 1_700_000_000 });
    expect(tools()).toEqual(['claude-!', 'codex-', 'gemini-', 'opencode-', 'tmux+']);
    expect(calls.map((c) => [c.cmd, c.args.sessionId, c.args.set])).toEqual([
      ['agent_hooks', 'sess', null],
      ['agent_hooks', 'sess', true],
      ['ai_detect', 'sess', undefined],
    ]);
  });

  it('closes the editor to print an install command, which is asked about first', async () => {
    open(hostRow('h', { ai: { agent: 'claude' }, ai_seen: { tools: [], at: 1 } }), { ai_install_command: () => 'npm install -g @anthropic-ai/claude-code' }, [connected()]);
    const li = panel().querySelector('[data-tool="claude"]')!;
    click(li.querySelector('button')!);
    expect(dialogStore.getState().hostDialog.open).toBe(false);
    await settle();
    expect(confirmPrompt()?.code).toBe('npm install -g @anthropic-ai/claude-code');
  });

  it('is not offered for a files-only host, which saves no AI settings', async () => {
    hosts = [hostRow('h', { sftp_only: true, ai: { agent: 'claude' } })];
    fakeBackEnd({ save_host: ({ input }) => (saved.push(input as Record<string, unknown>), { id: 'h' }), list_hosts: () => hosts, list_groups: () => [] });
    seedStores({ hosts });
    view = render(<HostDialogHost />);
    act(() => dialogActions.openHostDialog(hosts[0]));
    expect(button('AI-агент')).toBeUndefined();
    click(button('Зберегти'));
    await settle();
    expect('ai' in saved[0]).toBe(false);
  });
});
