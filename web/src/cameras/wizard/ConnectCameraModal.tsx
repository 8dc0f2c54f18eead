// The dialog of "Add camera": the connect-camera wizard, made afresh each
// time it opens. Leaving once something was set up asks first.

import { useState } from 'react';
import { Modal } from '../../components/Modal';
import { useDialogs } from '../../components/DialogProvider';
import { ConnectCameraWizard } from './ConnectCameraWizard';

export function ConnectCameraModal({ open, onClose }: { open: boolean; onClose: () => void }) {
  const dialogs = useDialogs();
  const [progress, setProgress] = useState(false);
  // Each opening gets a wizard of its own.
  const [opening, setOpening] = useState(0);
  const [wasOpen, setWasOpen] = useState(open);
  if (open !== wasOpen) {
    setWasOpen(open);
    if (open) {
      setOpening((n) => n + 1);
      setProgress(false);
    }
  }

  const leave = async () => {
    if (progress) {
      const stop = await dialogs.confirm({
        title: 'Stop connecting this camera?',
        description: "What you've set up so far won't be saved.",
        confirmLabel: 'Stop',
        cancelLabel: 'Keep going',
        danger: true,
      });
      if (!stop) return;
    }
    onClose();
  };

  return (
    <Modal open={open} onClose={() => void leave()} title="Connect a camera" size="lg" dismissible={false} flush>
      {open && (
        <ConnectCameraWizard key={opening} onClose={onClose} onCancel={() => void leave()} onProgress={setProgress} />
      )}
    </Modal>
  );
}
