import { AssetImage } from './AssetImage';

/** The hero picture behind the top of a screen, fading out towards the bottom. */
export function HeroBackdrop({ height }: { height: number }) {
  return (
    <div className="pointer-events-none absolute inset-x-0 top-0 overflow-hidden" style={{ height }} aria-hidden>
      <AssetImage
        src="/hero.png"
        priority
        fill
        className="[mask-image:linear-gradient(to_bottom,black_10%,transparent_100%)] opacity-90"
      />
    </div>
  );
}
