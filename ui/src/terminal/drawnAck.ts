// Tells the back end how far the terminal has drawn a session's output, so that it paces the
// session to the page: once more than a bound of output is sent and not acknowledged, the
// back end stops reading that session's channel until the page catches up (other tabs are
// not held up behind one tab's flood). One acknowledgement per ACK_EVERY bytes drawn keeps
// the traffic small; the back end's bound is several times ACK_EVERY, so a page that has
// drawn everything never holds a session back.
import { call } from '../client/commands';

export const ACK_EVERY = 32 * 1024;

export class DrawnAck {
  private sinceAck = 0;
  private lastDrawn = 0;
  private epoch = 0;

  constructor(
    private readonly send: (seq: number) => void,
    private readonly every = ACK_EVERY,
  ) {}

  /**
   * The callback to run once the widget has taken in the output of data event `seq`
   * (`bytes` long, as received). Callbacks made before the last `reset` do nothing.
   */
  mark(seq: number, bytes: number): () => void {
    const epoch = this.epoch;
    return () => {
      if (epoch !== this.epoch) return;
      this.lastDrawn = seq;
      this.sinceAck += bytes;
      if (this.sinceAck >= this.every) {
        this.sinceAck = 0;
        this.send(this.lastDrawn);
      }
    };
  }

  /** A new session under the same tab (a reconnect): its numbers start again. */
  reset(): void {
    this.epoch++;
    this.sinceAck = 0;
    this.lastDrawn = 0;
  }
}

/** The acknowledgement as the back end takes it; failures (session gone) are ignored. */
export function sendDrawnAck(id: string): (seq: number) => void {
  return (seq) => {
    call('session_ack', { id, seq }).catch(() => undefined);
  };
}
