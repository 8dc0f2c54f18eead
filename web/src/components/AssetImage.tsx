import type { ImgHTMLAttributes } from 'react';

type Props = Omit<ImgHTMLAttributes<HTMLImageElement>, 'src'> & {
  src: string;
  priority?: boolean;
  fill?: boolean;
};

/** The embedded pictures sit at the top level of the page's assets. */
export function assetImageSrc(src: string): string {
  if (!src.startsWith('/')) return src;
  const last = src.split('/').filter(Boolean).pop() ?? '';
  return `/${last}`;
}

export function AssetImage({ src, priority, fill, className = '', alt = '', style, ...rest }: Props) {
  return (
    <img
      {...rest}
      src={assetImageSrc(src)}
      alt={alt}
      loading={priority ? 'eager' : 'lazy'}
      decoding="async"
      className={fill ? `absolute inset-0 h-full w-full object-cover ${className}` : className}
      style={style}
    />
  );
}
