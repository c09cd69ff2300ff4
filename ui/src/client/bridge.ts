// The page's only link to its host, and the only file that knows which host that is:
//  - in the native window, WebKit's script message handler "pelko" (postMessage with reply);
//  - in the browser tests, the function `__pelkoInvoke` that the test exposes on the window.
// Both take one command name and one argument object. Events come back through
// `window.__pelkoEvent(name, payload)`, once per event for every event name the page listens
// to; the native window hands in the events that waited together, through
// `window.__pelkoEvents([[name, payload], ...])`. This module fans each one out to its listeners.
// Everything else on the page (back-end client, window frame, dialogs, clipboard) is built on `invoke`
// and `listen` below. Failures always reach callers as plain failure texts.

import type { EventName, EventPayloads, Point } from './contract.gen';

export interface HostEvent<T = unknown> {
  event: string;
  payload: T;
}
export type Unlisten = () => void;

interface NativeHandler {
  postMessage(message: { cmd: string; args: unknown }): Promise<unknown>;
}
type TestInvoke = (cmd: string, args: unknown) => Promise<{ ok?: unknown; err?: unknown }>;

declare global {
  interface Window {
    webkit?: { messageHandlers?: { pelko?: NativeHandler } };
    __pelkoInvoke?: TestInvoke;
    __pelkoEvent?: (name: string, payload: unknown) => void;
    __pelkoEvents?: (events: unknown) => void;
    __pelkoTray?: boolean;
  }
}

/**
 * Whether the program has a tray icon the user can see. The window says so before the page's
 * scripts run (false when no panel shows tray icons: closing the window then ends the
 * program); a host that says nothing has one.
 */
export function hostHasTray(): boolean {
  return typeof window === 'undefined' || window.__pelkoTray !== false;
}

/** Turns whatever a host rejected with into the failure text the page shows. */
export function failureText(reason: unknown): string {
  if (typeof reason === 'string') return reason;
  if (reason instanceof Error) return reason.message;
  if (reason && typeof reason === 'object' && typeof (reason as { message?: unknown }).message === 'string') {
    return (reason as { message: string }).message;
  }
  return String(reason);
}

async function send(cmd: string, args: unknown): Promise<unknown> {
  const native = window.webkit?.messageHandlers?.pelko;
  if (native) {
    const value = await native.postMessage({ cmd, args });
    return value === undefined ? null : value;
  }
  const test = window.__pelkoInvoke;
  if (typeof test === 'function') {
    const answer = await test(cmd, args);
    if (answer && Object.prototype.hasOwnProperty.call(answer, 'err')) throw answer.err;
    return answer?.ok === undefined ? null : answer.ok;
  }
  throw `no back end for ${cmd}`;
}

/** Calls one command; resolves with its JSON result, rejects with its failure text. */
export function invoke(cmd: string, args: unknown = {}): Promise<unknown> {
  return send(cmd, args).catch((reason: unknown) => {
    throw failureText(reason);
  });
}

type Handler = (event: HostEvent) => void;
const listeners = new Map<string, Map<number, Handler>>();
let nextHandlerId = 1;

function deliver(name: string, payload: unknown): void {
  const set = listeners.get(name);
  if (!set) return;
  for (const handler of [...set.values()]) {
    try {
      handler({ event: name, payload });
    } catch (err) {
      console.error(`[bridge] listener of ${name} failed`, err);
    }
  }
}

/**
 * Events handed in together, as [name, payload] pairs in the order they were sent: each goes
 * on through `window.__pelkoEvent` (so whatever wraps it sees every event), and one that fails
 * does not keep the rest from their listeners.
 */
export function deliverAll(events: unknown): void {
  if (!Array.isArray(events)) return;
  for (const item of events) {
    if (!Array.isArray(item) || typeof item[0] !== 'string') continue;
    try {
      (window.__pelkoEvent ?? deliver)(item[0], item[1]);
    } catch (err) {
      console.error(`[bridge] event ${item[0]} failed`, err);
    }
  }
}

if (typeof window !== 'undefined') {
  window.__pelkoEvent = deliver;
  window.__pelkoEvents = deliverAll;
}

function dropHandler(event: string, id: number): void {
  const set = listeners.get(event);
  if (!set) return;
  set.delete(id);
  if (set.size === 0) listeners.delete(event);
}

/**
 * Subscribes to a host event (one of the contract's event names). Resolves once the host has
 * registered the subscription, with a function that ends it; rejects with the host's failure
 * text when it could not register. The handler gets the contract's payload type, unless the
 * caller names the type it reads.
 */
export function listen<E extends EventName>(event: E, handler: (e: HostEvent<EventPayloads[E]>) => void): Promise<Unlisten>;
export function listen<T>(event: EventName, handler: (e: HostEvent<T>) => void): Promise<Unlisten>;
export async function listen(event: EventName, handler: (e: HostEvent<never>) => void): Promise<Unlisten> {
  const id = nextHandlerId++;
  let set = listeners.get(event);
  if (!set) {
    set = new Map();
    listeners.set(event, set);
  }
  set.set(id, handler as Handler);
  let eventId: unknown;
  try {
    eventId = await invoke('plugin:event|listen', { event, handler: id });
  } catch (err) {
    dropHandler(event, id);
    throw err;
  }
  let ended = false;
  return () => {
    if (ended) return;
    ended = true;
    dropHandler(event, id);
    invoke('plugin:event|unlisten', { event, eventId }).catch(() => undefined);
  };
}

export type ResizeDirection =
  | 'North' | 'South' | 'West' | 'East' | 'NorthWest' | 'NorthEast' | 'SouthWest' | 'SouthEast';

const win = (op: string, extra: Record<string, unknown> = {}) =>
  invoke(`plugin:window|${op}`, { label: 'main', ...extra });

/** Operations on the program's one window, "main". */
export const appWindow = {
  minimize: () => win('minimize'),
  toggleMaximize: () => win('toggle_maximize'),
  close: () => win('close'),
  isMaximized: async () => (await win('is_maximized')) === true,
  startDragging: () => win('start_dragging'),
  internalToggleMaximize: () => win('internal_toggle_maximize'),
  startResizeDragging: (direction: ResizeDirection) => win('start_resize_dragging', { value: direction }),
  onResized: (handler: (size: { width: number; height: number }) => void) =>
    listen<{ width: number; height: number }>('pelko://resize', (e) => handler(e.payload)),
};

/** Which X selection: the system clipboard, or the primary selection (select, middle click). */
export type ClipboardKind = 'clipboard' | 'primary';

/**
 * The host's clipboards, shared with every other program on the desktop. Reading answers the
 * text on it ("" when it holds none); failures reach callers as failure texts. With
 * `answerMs`, a read whose owner (another program) has not begun to answer by then fails; one
 * that has begun comes whole, however long a large text takes.
 */
export const clipboard = {
  readText: async (kind: ClipboardKind = 'clipboard', answerMs?: number): Promise<string> => {
    const text = await invoke('plugin:clipboard-manager|read_text', answerMs === undefined ? { kind } : { kind, answerMs });
    return typeof text === 'string' ? text : '';
  },
  writeText: async (text: string, kind: ClipboardKind = 'clipboard'): Promise<void> => {
    await invoke('plugin:clipboard-manager|write_text', { kind, text });
  },
};

export interface DialogFilter {
  name: string;
  extensions: string[];
}
export interface OpenDialogOptions {
  title?: string;
  directory?: boolean;
  multiple?: boolean;
  defaultPath?: string;
  filters?: DialogFilter[];
}
export interface SaveDialogOptions {
  title?: string;
  defaultPath?: string;
  filters?: DialogFilter[];
}

/** The host's file dialogs; null when the user cancelled. */
export const dialogs = {
  open: (options: OpenDialogOptions) =>
    invoke('plugin:dialog|open', { options }) as Promise<string | string[] | null>,
  save: (options: SaveDialogOptions) => invoke('plugin:dialog|save', { options }) as Promise<string | null>,
};

export type { Point };
export type DragDropEvent =
  | { type: 'enter'; paths: string[]; position: Point }
  | { type: 'over'; position: Point }
  | { type: 'drop'; paths: string[]; position: Point }
  | { type: 'leave' };

/** Files dragged onto the window from the desktop (positions in physical pixels). */
export async function onDragDrop(handler: (e: DragDropEvent) => void): Promise<Unlisten> {
  type P = { paths?: string[]; position?: Point } | null;
  const paths = (p: P) => (Array.isArray(p?.paths) ? p!.paths : []);
  const pos = (p: P) => p?.position ?? { x: 0, y: 0 };
  const settled = await Promise.allSettled([
    listen<P>('pelko://drag-enter', (e) => handler({ type: 'enter', paths: paths(e.payload), position: pos(e.payload) })),
    listen<P>('pelko://drag-over', (e) => handler({ type: 'over', position: pos(e.payload) })),
    listen<P>('pelko://drag-drop', (e) => handler({ type: 'drop', paths: paths(e.payload), position: pos(e.payload) })),
    listen<P>('pelko://drag-leave', () => handler({ type: 'leave' })),
  ]);
  const parts = settled.flatMap((r) => (r.status === 'fulfilled' ? [r.value] : []));
  const failed = settled.find((r): r is PromiseRejectedResult => r.status === 'rejected');
  if (failed) {
    parts.forEach((stop) => stop());
    throw failed.reason;
  }
  return () => parts.forEach((stop) => stop());
}
