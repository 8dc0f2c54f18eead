import { useEffect } from 'react';
import { router } from '../session/router';
import { setAccountSummary, setNeedBalanceHandler } from '../chats/chatState';
import { useTopUp } from '../billing/TopUp';
import type { AccountSummary } from '../session/account';

export const FOCUS_QUIET_MS = 10_000;
export const SECOND_REFRESH_MS = 6_000;

export function AccountSync({ summary }: { summary: AccountSummary }) {
  const topUp = useTopUp();

  useEffect(() => {
    setAccountSummary(summary);
  }, [summary]);
  useEffect(() => () => setAccountSummary(null), []);

  useEffect(() => {
    setNeedBalanceHandler((neededUsd) => topUp.open({ neededUsd }));
    return () => setNeedBalanceHandler(null);
  }, [topUp]);

  useEffect(() => {
    let last = -Infinity;
    let second: ReturnType<typeof setTimeout> | null = null;
    const onFocus = () => {
      const now = Date.now();
      if (now - last < FOCUS_QUIET_MS) return;
      last = now;
      router.refresh();
      if (second !== null) clearTimeout(second);
      second = setTimeout(() => {
        second = null;
        router.refresh();
      }, SECOND_REFRESH_MS);
    };
    window.addEventListener('focus', onFocus);
    return () => {
      window.removeEventListener('focus', onFocus);
      if (second !== null) clearTimeout(second);
    };
  }, []);

  return null;
}
