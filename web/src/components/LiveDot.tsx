/** The pulsing dot of a live feed (its ping in steps: see `.live-ping`). */
export function LiveDot() {
  return (
    <span className="relative flex size-2">
      <span className="absolute inline-flex size-full live-ping rounded-full bg-accent opacity-60" />
      <span className="relative inline-flex size-2 rounded-full bg-accent" />
    </span>
  );
}
