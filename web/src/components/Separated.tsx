import { Fragment } from 'react';

/**
 * A line of parts joined by " · ", with room around each dot: the page's font has narrow
 * spaces, which leave the dot crowded against its neighbours. The text itself is unchanged.
 */
export function Separated({ text }: { text: string }) {
  return text.split(' · ').map((part, i) => (
    <Fragment key={i}>
      {i > 0 && <span className="px-[0.2em]"> · </span>}
      {part}
    </Fragment>
  ));
}
