import { act } from 'react';
import { afterEach, beforeEach, describe, expect, it } from 'vitest';
import { initLanguage } from '../../i18n/tr';
import { fakeBackEnd } from '../../test/bridge';
import { fire, render, type Rendered } from '../../test/render';
import { AgentSection } from './AgentSection';

let view: Rendered;
let answer: () => unknown;
let calls: string[];
const settle = () => act(() => new Promise((r) => setTimeout(r, 0)));
const check = () => view.container.querySelector('button')!;
const lines = () => [...view.container.querySelectorAll('.keys-agent-key')].map((l) => [...l.children].map((c) => c.textContent));
const text = () => view.container.textContent ?? '';

beforeEach(() => {
  initLanguage('uk');
  calls = fakeBackEnd({ agent_info: () => answer() });
  view = render(<AgentSection />);
});
afterEach(() => view.unmount());

describe('the SSH agent section', () => {
  it('asks nothing until "Перевірити"; then shows the agent and its keys, a FIDO2 badge for security keys', async () => {
    await settle();
    expect(calls).toEqual([]);
    expect(text()).toContain('ssh-agent (SSH_AUTH_SOCK). Для хостів зі способом входу «SSH-агент».');
    let release!: () => void;
    answer = () =>
      new Promise((r) => {
        release = () =>
          r({
            source: 'ssh-agent',
            keys: [
              { algorithm: 'ssh-ed25519', fingerprint: 'SHA256:aa', comment: 'me@pc' },
              { algorithm: 'sk-ssh-ed25519@openssh.com', fingerprint: 'SHA256:bb', comment: '' },
            ],
          });
      });
    fire(check(), new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(calls).toEqual(['agent_info']);
    expect(check().disabled).toBe(true);
    expect(check().querySelector('.keys-spin')).not.toBeNull();
    await act(async () => release());
    await settle();
    expect(check().disabled).toBe(false);
    expect(view.container.querySelector('.keys-ok')!.textContent).toBe('Агент працює (ssh-agent), ключів: 2');
    expect(lines()).toEqual([
      ['ssh-ed25519', 'SHA256:aa', 'me@pc'],
      ['sk-ssh-ed25519@openssh.com', 'FIDO2', 'SHA256:bb'],
    ]);
  });

  it('a failure clears the result and shows the reason, in English through the text table', async () => {
    initLanguage('en');
    answer = () => ({ source: 'ssh-agent', keys: [] });
    fire(check(), new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(view.container.querySelector('.keys-ok')!.textContent).toBe('Agent is running (ssh-agent), keys: 0');
    answer = () => {
      throw { kind: 'connection', message: 'SSH-агент не запущено. Запустіть ssh-agent і додайте ключ (ssh-add)' };
    };
    fire(check(), new MouseEvent('click', { bubbles: true }));
    await settle();
    expect(view.container.querySelector('.keys-ok')).toBeNull();
    expect(view.container.querySelector('[role="alert"]')!.textContent).toBe("The SSH agent isn't running. Start ssh-agent and add a key (ssh-add)");
  });
});
