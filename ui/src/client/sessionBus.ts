// The page's single subscription to `session_event`, fanned out to listeners by session id.
// A terminal pane and the status bar each subscribe for a tab; the Base64 output of a data
// event is decoded once, however many listeners that session has.
import { listen, type Unlisten } from './bridge';
import { decodeBase64 } from './base64';
import type { SessionEvent } from './types';

export interface SessionListener {
  onData?: (bytes: Uint8Array, seq: number) => void;
  onState?: (state: string) => void;
  onError?: (message: string) => void;
}

/** A session's events kept until a listener takes them over (`holdSession`). */
export interface HeldEvents {
  /** Hands what was kept, in order, to `listener` (subscribed just before) and stops keeping. */
  drainInto(listener: SessionListener): void;
  /** Stops keeping and forgets what was kept. */
  drop(): void;
}

export function createSessionBus(listenFn: typeof listen = listen) {
  const bySession = new Map<string, Set<SessionListener>>();
  let subscription: Promise<Unlisten> | null = null;

  function dispatch(ev: SessionEvent): void {
    const set = bySession.get(ev?.id);
    if (!set) return;
    const targets = [...set];
    if (ev.type === 'data') {
      const bytes = decodeBase64(typeof ev.bytes === 'string' ? ev.bytes : '');
      for (const l of targets) l.onData?.(bytes, ev.seq);
    } else if (ev.type === 'state') {
      for (const l of targets) l.onState?.(ev.state);
    } else {
      const message = (ev as { message?: unknown }).message;
      for (const l of targets) l.onError?.(typeof message === 'string' ? message : String(message));
    }
  }

  function ensure(): Promise<Unlisten> {
    if (subscription) return subscription;
    const pending = listenFn<SessionEvent>('session_event', (e) => dispatch(e.payload));
    subscription = pending;
    pending.catch((err) => {
      if (subscription === pending) subscription = null;
      console.error('[bus] 订阅 session_event 失败', err);
    });
    return pending;
  }

  function subscribeSession(id: string, listener: SessionListener): () => void {
    ensure().catch(() => undefined);
    let set = bySession.get(id);
    if (!set) {
      set = new Set();
      bySession.set(id, set);
    }
    set.add(listener);
    return () => {
      const current = bySession.get(id);
      if (!current) return;
      current.delete(listener);
      if (current.size === 0) bySession.delete(id);
    };
  }

  /**
   * Keeps the session's events from now on, for a listener that cannot subscribe yet (a
   * terminal pane whose widget is still loading while its session may already open).
   */
  function holdSession(id: string): HeldEvents {
    const kept: Array<(l: SessionListener) => void> = [];
    const stop = subscribeSession(id, {
      onData: (bytes, seq) => kept.push((l) => l.onData?.(bytes, seq)),
      onState: (state) => kept.push((l) => l.onState?.(state)),
      onError: (message) => kept.push((l) => l.onError?.(message)),
    });
    return {
      drainInto(listener) {
        stop();
        for (const give of kept.splice(0)) give(listener);
      },
      drop() {
        stop();
        kept.length = 0;
      },
    };
  }

  return { ensure, subscribeSession, holdSession, listenerCount: (id: string) => bySession.get(id)?.size ?? 0 };
}

export type SessionBus = ReturnType<typeof createSessionBus>;
export const sessionBus = createSessionBus();
