import { AppShell } from '../layout/AppShell';
import { AlertsPage, CamerasPage, McpPage } from '../slots/slots';
import { HomeOrChat } from '../chat/HomeOrChat';
import { chatIdOf, usePathname, useSearchParams } from '../session/router';
import type { Account } from '../session/account';

export function AppRoutes({ account }: { account: Account }) {
  const pathname = usePathname();
  const params = useSearchParams();
  let screen;
  if (pathname === '/dashboard/cameras') screen = <CamerasPage />;
  else if (pathname === '/dashboard/alerts') screen = <AlertsPage />;
  else if (pathname === '/dashboard/mcp') screen = <McpPage />;
  else screen = <HomeOrChat chatId={chatIdOf(params)} />;
  return (
    <AppShell
      name={account.user?.name ?? null}
      email={account.user?.email ?? null}
      summary={account.summary}
      chats={account.chats}
    >
      {screen}
    </AppShell>
  );
}
