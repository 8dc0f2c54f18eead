// The wizard's steps and what each needs before "Continue".

export const WIZARD_STEPS = ['Watch for', 'Camera', 'Area', 'Rules', 'Alerts'] as const;

export type SourceKind = 'device' | 'network';

/**
 * The id a network camera's test connection runs under before the camera
 * exists: "draft", the base-36 digits of a random fraction and the time in
 * base 36. Lower-case letters and digits only, which the native side takes
 * as a camera id.
 */
export function provisionalId(random = Math.random(), now = Date.now()): string {
  const digits = random.toString(36).replace(/^0\./, '').replace(/[^a-z0-9]/g, '');
  return `draft${digits}${now.toString(36)}`;
}

export function canContinue(
  step: number,
  { workflow, hasPicture, name }: { workflow: string | null; hasPicture: boolean; name: string },
): boolean {
  if (step === 0) return workflow !== null;
  if (step === 1) return hasPicture && name.trim() !== '';
  return true;
}
