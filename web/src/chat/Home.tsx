import { useState } from 'react';
import { router, chatHref } from '../session/router';
import { chatsStore } from '../chats/chatsStore';
import { initEmptyChat } from '../chats/chatState';
import { sendMessage } from '../asking/ask';
import { attachVideo } from '../uploads/attach';
import { HeroBackdrop } from '../components/HeroBackdrop';
import { GoLiveButton } from '../slots/slots';
import { Composer, type ComposerInput } from './Composer';

export const START_FAILED = "Couldn't start a chat. Check your connection and try again.";

export function Home() {
  const [error, setError] = useState<string | null>(null);

  const submit = async ({ text, file, camera }: ComposerInput): Promise<boolean> => {
    if (!file && !text) return false;
    setError(null);
    const chat = await chatsStore.create();
    if (!chat) {
      setError(START_FAILED);
      return false;
    }
    initEmptyChat(chat.id);
    const refusal = file ? attachVideo(chat.id, file, text) : sendMessage(chat.id, text, null, { camera });
    if (refusal) {
      setError(refusal);
      void chatsStore.remove(chat.id);
      return false;
    }
    router.push(chatHref(chat.id));
    return true;
  };

  return (
    <div className="relative min-h-full">
      <HeroBackdrop height={360} />
      <div className="relative mx-auto flex w-full max-w-[720px] flex-col items-center px-6 pb-16 pt-[180px] text-center">
        <h1 className="text-[34px] font-semibold leading-tight tracking-tight text-ink">Chat with your videos</h1>
        <p className="mt-3 text-[15px] leading-relaxed text-muted">
          Upload footage to search moments, get summaries and build reports.
        </p>
        <div className="mt-9 w-full text-left">
          <Composer
            size="large"
            textEnabled
            placeholder="Ask about your cameras, or attach a video or camera"
            onSubmit={submit}
            error={error}
            tools={<GoLiveButton large />}
          />
        </div>
      </div>
    </div>
  );
}
