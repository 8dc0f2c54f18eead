// A steady tick that keeps its pace while the window is in the background:
// page timers are slowed down there, a worker's are not.

export interface Ticker {
  stop(): void;
}

function workerSource(ms: number): string {
  const every = Math.max(250, Math.round(ms));
  return `const t=setInterval(()=>postMessage(0),${every});onmessage=()=>{clearInterval(t);close()};`;
}

export function backgroundTicker(ms: number, callback: () => void): Ticker {
  let fallback: ReturnType<typeof setInterval> | null = null;
  let worker: Worker | null = null;
  let url: string | null = null;
  let stopped = false;

  const startFallback = () => {
    if (fallback === null && !stopped) fallback = setInterval(callback, ms);
  };

  try {
    url = URL.createObjectURL(new Blob([workerSource(ms)], { type: 'text/javascript' }));
    worker = new Worker(url);
    worker.onmessage = () => callback();
    worker.onerror = () => {
      worker?.terminate();
      worker = null;
      startFallback();
    };
  } catch {
    worker = null;
    startFallback();
  }

  return {
    stop() {
      stopped = true;
      if (fallback !== null) clearInterval(fallback);
      fallback = null;
      if (worker) {
        try {
          worker.postMessage('stop');
        } catch {
          // Already gone.
        }
        worker.terminate();
        worker = null;
      }
      if (url) URL.revokeObjectURL(url);
      url = null;
    },
  };
}
