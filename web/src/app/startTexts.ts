export const START_FAILED = "The desktop app couldn't start. Reinstall Velmora and try again.";
