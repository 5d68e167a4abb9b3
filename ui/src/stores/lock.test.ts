import { describe, expect, it } from 'vitest';
import { fakeBackEnd } from '../test/bridge';
import type { LockStatus } from '../api/records';
import { engageLock, lockStore } from './lock';
import { pageState, seedStores } from '../test/stores';

const status = (over: Partial<LockStatus> = {}): LockStatus => ({
  enabled: true, kind: 'pin', auto_minutes: 1, owner_email: null, wait_seconds: 0, locked: false, ...over,
});

describe('engageLock', () => {
  it('does nothing without a lock; with one it locks and closes the palette', async () => {
    const calls = fakeBackEnd({ lock_engage: () => null });
    lockStore.setState({ known: true, status: status({ enabled: false }), locked: false });
    await engageLock();
    expect(calls).toEqual([]);
    expect(lockStore.getState().locked).toBe(false);
    seedStores({ paletteOpen: true, snippetPicker: true });
    lockStore.setState({ status: status() });
    await engageLock();
    expect(calls).toEqual(['lock_engage']);
    expect(lockStore.getState().locked).toBe(true);
    expect(pageState()).toMatchObject({ paletteOpen: false, snippetPicker: false });
  });
});
