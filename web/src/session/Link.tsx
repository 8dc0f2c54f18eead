import type { AnchorHTMLAttributes, MouseEvent } from 'react';
import { openExternal } from '../bridge/nativeBridge';
import { navigate } from './router';

export type LinkProps = AnchorHTMLAttributes<HTMLAnchorElement> & { href: string };

const EXTERNAL = /^(https?:|mailto:)/;

export function Link({ href, onClick, children, ...rest }: LinkProps) {
  const handle = (e: MouseEvent<HTMLAnchorElement>) => {
    onClick?.(e);
    if (e.defaultPrevented) return;
    e.preventDefault();
    if (EXTERNAL.test(href)) openExternal(href).catch(() => undefined);
    else navigate(href);
  };
  return (
    <a href={href} onClick={handle} {...rest}>
      {children}
    </a>
  );
}
