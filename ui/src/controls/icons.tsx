import type { ReactNode } from 'react';

export interface IconProps {
  size?: number;
}

/** The frame of every line icon: a 24 × 24 drawing box, stroked in the current text colour. */
export function StrokeIcon({ size = 16, children }: IconProps & { children: ReactNode }) {
  return (
    <svg
      width={size}
      height={size}
      viewBox="0 0 24 24"
      fill="none"
      stroke="currentColor"
      strokeWidth={1.5}
      strokeLinecap="round"
      strokeLinejoin="round"
      aria-hidden="true"
      focusable="false"
    >
      {children}
    </svg>
  );
}

export const HouseIcon = ({ size }: IconProps) => (
  <StrokeIcon size={size}>
    <path d="M4 11.5 12 4l8 7.5M6 10v9h12v-9" />
  </StrokeIcon>
);

export const BookIcon = ({ size }: IconProps) => (
  <StrokeIcon size={size}>
    <path d="M5 5.5A2.5 2.5 0 0 1 7.5 3H19v16.5H7.5A2.5 2.5 0 0 0 5 21.5V5.5Zm0 13.5a2.5 2.5 0 0 1 2.5-2.5H19" />
  </StrokeIcon>
);

export const SlidersIcon = ({ size }: IconProps) => (
  <StrokeIcon size={size}>
    <path d="M4 7.5h8m4 0h4M4 16.5h4m4 0h8" />
    <circle cx={14.5} cy={7.5} r={2} />
    <circle cx={10.5} cy={16.5} r={2} />
  </StrokeIcon>
);

export const SearchIcon = ({ size }: IconProps) => (
  <StrokeIcon size={size}>
    <circle cx={10.5} cy={10.5} r={6.25} />
    <path d="m15.5 15.5 4.5 4.5" />
  </StrokeIcon>
);

export const CheckIcon = ({ size }: IconProps) => <ShapesIcon size={size} shapes={checkShapes} />;

export const TrashIcon = ({ size }: IconProps) => (
  <StrokeIcon size={size}>
    <path d="M4.5 6.5h15M9 6V4.5h6V6m-9.5.5 1 13h9l1-13M10 10.5v5m4-5v5" />
  </StrokeIcon>
);

export const PencilIcon = ({ size }: IconProps) => (
  <StrokeIcon size={size}>
    <path d="M14.5 4.5 19.5 9.5 8 21H3v-5L14.5 4.5Zm-2 2 5 5" />
  </StrokeIcon>
);

// Two icons are also drawn as CSS masks (maskIcon), from the same shapes.
type Shape = ['rect' | 'path', Record<string, string | number>];
const copyShapes: Shape[] = [
  ['rect', { x: 8.5, y: 8.5, width: 11, height: 11, rx: 2 }],
  ['path', { d: 'M15.5 5.5v-1a2 2 0 0 0-2-2h-8a2 2 0 0 0-2 2v8a2 2 0 0 0 2 2h1' }],
];
const checkShapes: Shape[] = [['path', { d: 'm5 12.5 4.5 4.5L19 7.5' }]];

function ShapesIcon({ size, shapes }: IconProps & { shapes: Shape[] }) {
  return <StrokeIcon size={size}>{shapes.map(([Tag, attributes], i) => <Tag key={i} {...attributes} />)}</StrokeIcon>;
}

export const CopyIcon = ({ size }: IconProps) => <ShapesIcon size={size} shapes={copyShapes} />;

/**
 * An icon as a CSS image for `mask-image`, to paint an element in its text colour: for controls drawn by
 * the hundred, where an SVG drawing of its own for each costs more than the rest of its row.
 */
export function maskIcon(name: 'copy' | 'check'): string {
  const shapes = (name === 'copy' ? copyShapes : checkShapes)
    .map(([tag, attributes]) => `<${tag} ${Object.entries(attributes).map(([k, v]) => `${k}="${v}"`).join(' ')}/>`)
    .join('');
  const svg =
    '<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 24 24" fill="none" stroke="black" stroke-width="1.5" ' +
    `stroke-linecap="round" stroke-linejoin="round">${shapes}</svg>`;
  return `url("data:image/svg+xml,${encodeURIComponent(svg)}")`;
}

export const ChevronIcon = ({ size }: IconProps) => (
  <StrokeIcon size={size}>
    <path d="m6 9.5 6 6 6-6" />
  </StrokeIcon>
);

export const HalfCircleIcon = ({ size }: IconProps) => (
  <StrokeIcon size={size}>
    <circle cx={12} cy={12} r={8.25} />
    <path d="M12 3.75a8.25 8.25 0 0 1 0 16.5Z" fill="currentColor" stroke="none" />
  </StrokeIcon>
);
