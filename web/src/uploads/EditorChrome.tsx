import { createContext, useCallback, useContext, useMemo, useState, type ReactNode } from 'react';
import { pickVideos, type PickedFile } from '../bridge/nativeBridge';
import { NOT_A_VIDEO, validateVideoFile } from './validate';

// The native answer when every file chosen in the dialog was something other than a video.
const PICKED_NOT_A_VIDEO = 'Not a video';
import { getLocation, navigate } from '../session/router';

export interface EditorChromeValue {
  pendingFile: PickedFile | null;
  setPendingFile: (file: PickedFile | null) => void;
  openFilePicker: () => void;
  pickError: string | null;
  setPickError: (text: string | null) => void;
  acceptFile: (file: PickedFile) => void;
  pendingCamera: { id: string; name: string } | null;
  setPendingCamera: (camera: { id: string; name: string } | null) => void;
}

const EditorContext = createContext<EditorChromeValue | null>(null);

export function useEditor(): EditorChromeValue {
  const ctx = useContext(EditorContext);
  if (!ctx) throw new Error('useEditor must be used inside <EditorChrome>');
  return ctx;
}

export function EditorChrome({ children }: { children: ReactNode }) {
  const [pendingFile, setPendingFile] = useState<PickedFile | null>(null);
  const [pickError, setPickError] = useState<string | null>(null);
  const [pendingCamera, setPendingCamera] = useState<{ id: string; name: string } | null>(null);

  const acceptFile = useCallback((file: PickedFile) => {
    const refusal = validateVideoFile(file);
    setPickError(refusal);
    if (refusal) return;
    setPendingFile(file);
    const path = getLocation().split('?')[0];
    if (path !== '/dashboard') navigate('/dashboard');
  }, []);

  const openFilePicker = useCallback(() => {
    pickVideos(false).then(
      (files) => {
        const first = Array.isArray(files) ? files[0] : undefined;
        if (first) acceptFile(first);
      },
      (err: unknown) => setPickError(err === PICKED_NOT_A_VIDEO ? NOT_A_VIDEO : "Couldn't open the file picker."),
    );
  }, [acceptFile]);

  const value = useMemo(
    () => ({
      pendingFile,
      setPendingFile,
      openFilePicker,
      pickError,
      setPickError,
      acceptFile,
      pendingCamera,
      setPendingCamera,
    }),
    [pendingFile, openFilePicker, pickError, acceptFile, pendingCamera],
  );
  return <EditorContext.Provider value={value}>{children}</EditorContext.Provider>;
}
