import { createStore, useStore } from '../stores/createStore';
import type { Account } from './account';

const accountStore = createStore<Account | null>(null);

export function setAccount(account: Account | null): void {
  accountStore.set(account);
}

export function getAccount(): Account | null {
  return accountStore.get();
}

export function useAccount(): Account | null {
  return useStore(accountStore);
}

let signOutHandler: (() => void) | null = null;

export function setSignOutHandler(handler: (() => void) | null): void {
  signOutHandler = handler;
}

export function signOutFromMenu(): void {
  signOutHandler?.();
}
