import { useEffect } from 'react';
import { prepareReportRenderer } from '../reports/ReportViewer';
import { ChatView } from './ChatView';
import { Home } from './Home';

/** The chat named by the location, or the home screen; a new chat starts a fresh screen. */
export function HomeOrChat({ chatId }: { chatId: string | null }) {
  // Reports open from chats: their renderer gets ready while the page is idle.
  useEffect(() => prepareReportRenderer(), []);
  return chatId ? <ChatView key={chatId} chatId={chatId} /> : <Home />;
}
