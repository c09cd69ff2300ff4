// Tells the back end how much of a session's output the terminal has taken in, so that it
// paces the session to the page: once more than a bound of output is sent and not
// acknowledged, the back end stops reading that session's channel until the page catches up
// (other tabs are not held up behind one tab's flood).
//
// An event counts as taken in once it is written into the widget while the widget's own
// backlog (written, not yet parsed) is at most BACKLOG bytes; past that, once the widget has
// parsed its way back under it. So the page holds at most BACKLOG plus the back end's bound
// of a session's output, however far behind the widget is, while a widget that keeps up
// never waits for an acknowledgement's round trip through the back end (the bound alone
// would allow only a few events in flight: a loaded machine's round trips then set the pace).
// One acknowledgement per ACK_EVERY bytes keeps the traffic small; the first event of a
// session is acknowledged at once: the back end paces a session only once it has heard from
// its page, and a shell's greeting is far smaller than ACK_EVERY, so without it a flood
// started at the prompt would go out unpaced until its own first ACK_EVERY bytes are drawn.
import { call } from '../client/commands';

export const ACK_EVERY = 32 * 1024;
/** Output written into the widget and not yet parsed, past which nothing more is acknowledged. */
export const BACKLOG = 1024 * 1024;

export class DrawnAck {
  private sinceAck = 0;
  private epoch = 0;
  private heard = false;
  // written into the widget and not yet parsed
  private backlog = 0;
  // the last event written, and the bytes written since the last one taken in
  private lastWritten = 0;
  private notTaken = 0;

  constructor(
    private readonly send: (seq: number) => void,
    private readonly every = ACK_EVERY,
    private readonly limit = BACKLOG,
  ) {}

  /**
   * Data event `seq` (`bytes` long, as received) has been written into the widget. Returns
   * the callback to run once the widget has parsed it. Callbacks made before the last
   * `reset` do nothing.
   */
  mark(seq: number, bytes: number): () => void {
    const epoch = this.epoch;
    this.backlog += bytes;
    this.lastWritten = seq;
    this.notTaken += bytes;
    this.release();
    return () => {
      if (epoch !== this.epoch) return;
      this.backlog -= bytes;
      this.release();
    };
  }

  /** A new session under the same tab (a reconnect): its numbers start again. */
  reset(): void {
    this.epoch++;
    this.heard = false;
    this.sinceAck = 0;
    this.backlog = 0;
    this.lastWritten = 0;
    this.notTaken = 0;
  }

  private release(): void {
    if (this.notTaken === 0 || this.backlog > this.limit) return;
    this.sinceAck += this.notTaken;
    this.notTaken = 0;
    if (this.sinceAck >= this.every || !this.heard) {
      this.heard = true;
      this.sinceAck = 0;
      this.send(this.lastWritten);
    }
  }
}

/** The acknowledgement as the back end takes it; failures (session gone) are ignored. */
export function sendDrawnAck(id: string): (seq: number) => void {
  return (seq) => {
    call('session_ack', { id, seq }).catch(() => undefined);
  };
}
