// The interface the desktop shell injects into the page before any script runs.
// nativeBridge is the only module that touches it.

export type NativeProtocol = 'asset' | 'velmora-media' | 'velmora-rtsp';

export interface NativeChannel<T = unknown> {
  onmessage: (message: T) => void;
  readonly id: number;
}

export interface NativeEvent<T = unknown> {
  event: string;
  payload: T;
}

export interface VelmoraNative {
  invoke(
    cmd: string,
    args?: Record<string, unknown> | Uint8Array | ArrayBuffer,
    options?: { headers?: Record<string, string> },
  ): Promise<unknown>;
  Channel: new <T = unknown>(onmessage?: (message: T) => void) => NativeChannel<T>;
  convertFileSrc(path: string, protocol?: NativeProtocol): string;
  listen<T = unknown>(event: string, handler: (e: NativeEvent<T>) => void): Promise<() => Promise<void>>;
}

declare global {
  interface Window {
    __VELMORA__?: VelmoraNative;
  }
}
