// Drawings of the page's icons on a 24 × 24 grid, lines only. Each entry is a list of SVG
// elements as [tag, attributes].

type Shape = [tag: 'path' | 'circle' | 'rect' | 'line' | 'polyline', attrs: Record<string, string | number>];

const p = (d: string): Shape => ['path', { d }];
const c = (cx: number, cy: number, r: number): Shape => ['circle', { cx, cy, r }];
const r = (x: number, y: number, width: number, height: number, rx = 2): Shape => ['rect', { x, y, width, height, rx }];

export const ICONS: Record<string, Shape[]> = {
  terminal: [p('M5 7l5 5-5 5'), p('M12 18h7')],
  plus: [p('M12 5v14'), p('M5 12h14')],
  minus: [p('M5 12h14')],
  x: [p('M6 6l12 12'), p('M18 6L6 18')],
  search: [c(11, 11, 6), p('M20 20l-4.5-4.5')],
  'zoom-in': [c(11, 11, 6), p('M20 20l-4.5-4.5'), p('M11 8v6'), p('M8 11h6')],
  'zoom-out': [c(11, 11, 6), p('M20 20l-4.5-4.5'), p('M8 11h6')],
  server: [r(4, 4, 16, 7), r(4, 13, 16, 7), p('M8 7.5h.01'), p('M8 16.5h.01')],
  trash: [p('M4 7h16'), p('M9 7V4h6v3'), p('M6 7l1 13h10l1-13'), p('M10 11v6'), p('M14 11v6')],
  key: [c(8, 15, 4), p('M11 12l8-8'), p('M16 7l2 2'), p('M14 9l2 2')],
  lock: [r(5, 11, 14, 10), p('M8 11V7a4 4 0 0 1 8 0v4')],
  plug: [p('M9 3v5'), p('M15 3v5'), p('M6 8h12v3a6 6 0 0 1-12 0z'), p('M12 17v4')],
  refresh: [p('M20 11a8 8 0 1 0-2.3 5.7'), p('M20 4v7h-7')],
  swap: [p('M4 8h15'), p('M15 4l4 4-4 4'), p('M20 16H5'), p('M9 12l-4 4 4 4')],
  chevron: [p('M9 6l6 6-6 6')],
  'chevron-up': [p('M6 15l6-6 6 6')],
  'chevron-down': [p('M6 9l6 6 6-6')],
  folder: [p('M3 7a2 2 0 0 1 2-2h4l2 2h8a2 2 0 0 1 2 2v8a2 2 0 0 1-2 2H5a2 2 0 0 1-2-2z')],
  file: [p('M6 3h8l4 4v14H6z'), p('M14 3v4h4')],
  drive: [r(3, 13, 18, 7), p('M5 13l2-8h10l2 8'), p('M17 16.5h.01')],
  home: [p('M4 11l8-7 8 7'), p('M6 9.5V20h12V9.5'), p('M10 20v-6h4v6')],
  shield: [p('M12 3l7 3v6c0 4.5-3 7.5-7 9-4-1.5-7-4.5-7-9V6z')],
  shieldCheck: [p('M12 3l7 3v6c0 4.5-3 7.5-7 9-4-1.5-7-4.5-7-9V6z'), p('M9 12l2 2 4-4')],
  'win-min': [p('M5 12h14')],
  'win-max': [r(5, 5, 14, 14, 1)],
  'win-restore': [r(5, 9, 10, 10, 1), p('M9 9V5h10v10h-4')],
  'win-close': [p('M5 5l14 14'), p('M19 5L5 19')],
  sun: [c(12, 12, 4), p('M12 2v2'), p('M12 20v2'), p('M2 12h2'), p('M20 12h2'), p('M4.9 4.9l1.4 1.4'), p('M17.7 17.7l1.4 1.4'), p('M4.9 19.1l1.4-1.4'), p('M17.7 6.3l1.4-1.4')],
  moon: [p('M20 14.5A8 8 0 0 1 9.5 4 8 8 0 1 0 20 14.5z')],
  monitor: [r(3, 4, 18, 12), p('M8 20h8'), p('M12 16v4')],
  palette: [p('M12 3a9 9 0 1 0 0 18c1.1 0 2-.9 2-2 0-.5-.2-1-.5-1.3-.3-.4-.5-.8-.5-1.3 0-1.1.9-2 2-2h2.4A4.6 4.6 0 0 0 22 9.8C22 6 17.5 3 12 3z'), c(7.5, 11, 1), c(10, 7, 1), c(15, 7, 1)],
  copy: [r(8, 8, 12, 12), p('M16 8V5a1 1 0 0 0-1-1H5a1 1 0 0 0-1 1v10a1 1 0 0 0 1 1h3')],
  paste: [r(6, 4, 12, 17), p('M9 4V3h6v1'), p('M9 10h6'), p('M9 14h6')],
  eraser: [p('M16 4l5 5-10 10H6l-3-3z'), p('M10 10l5 5'), p('M11 19h10')],
  wand: [p('M4 20L15 9'), p('M15 4v2'), p('M15 12v2'), p('M11 8h2'), p('M19 8h2'), p('M17.5 5.5l1-1'), p('M17.5 10.5l1 1')],
  edit: [p('M4 20h4L19 9l-4-4L4 16z'), p('M13.5 6.5l4 4')],
  more: [c(5, 12, 1), c(12, 12, 1), c(19, 12, 1)],
  bolt: [p('M13 2L4 14h7l-1 8 9-12h-7z')],
  close: [p('M6 6l12 12'), p('M18 6L6 18')],
  info: [c(12, 12, 9), p('M12 11v5'), p('M12 8h.01')],
  warning: [p('M12 3L2 20h20z'), p('M12 10v4'), p('M12 17h.01')],
  clock: [c(12, 12, 9), p('M12 7v5l3 2')],
  command: [p('M8 7l-5 5 5 5'), p('M16 7l5 5-5 5'), p('M14 4l-4 16')],
  'arrow-up': [p('M12 19V5'), p('M6 11l6-6 6 6')],
  'arrow-down': [p('M12 5v14'), p('M6 13l6 6 6-6')],
  columns: [r(3, 4, 18, 16), p('M12 4v16')],
  'panel-right': [r(3, 4, 18, 16), p('M15 4v16')],
};
