import { diagLog } from '../bridge/nativeBridge';
import { track } from '../telemetry/telemetry';

export function reportError(error: unknown, where: string): void {
  const message = error instanceof Error ? error.message : String(error);
  const stackText = error instanceof Error && typeof error.stack === 'string' ? error.stack : '';
  const stack = stackText ? stackText.split('\n').slice(0, 3).join(' | ') : '';
  console.error(`[velmora:${where}]`, error);
  track('error', { where: where.slice(0, 40), message: message.slice(0, 160), stack: stack.slice(0, 160) });
  diagLog('error', `${where}: ${message} ${stack}`);
}
