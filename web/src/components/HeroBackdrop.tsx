import { AssetImage } from './AssetImage';

/**
 * The hero picture behind the top of a screen, fading out towards the bottom.
 * The fade is a veil in the page's background colour laid over the picture,
 * rising from 10 % at the top tenth to opaque at the bottom: the same colours
 * as the picture at 90 % opacity under a fading mask, but a mask or an
 * opacity below 1 makes the view paint the picture into a layer of its own
 * first, which holds back the first frame.
 */
export function HeroBackdrop({ height }: { height: number }) {
  return (
    <div className="pointer-events-none absolute inset-x-0 top-0 overflow-hidden" style={{ height }} aria-hidden>
      <AssetImage src="/hero.png" priority fill />
      <div className="absolute inset-0 bg-linear-to-b from-background/10 from-10% to-background" />
    </div>
  );
}
