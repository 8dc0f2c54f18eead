import { ChatView } from './ChatView';
import { Home } from './Home';

/** The chat named by the location, or the home screen; a new chat starts a fresh screen. */
export function HomeOrChat({ chatId }: { chatId: string | null }) {
  return chatId ? <ChatView key={chatId} chatId={chatId} /> : <Home />;
}
