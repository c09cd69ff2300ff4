// The size a tab's session is opened at, and the one correction after it opened. The
// terminal pane measures itself once it is laid out and reports that to the shell store
// (`setPaneSize`); opening a new tab waits a moment for that report and falls back to
// 120 × 32. A size the pane reports while the session is still opening goes nowhere (there
// is no session to resize yet), so once the open has succeeded the measured size is sent
// when it differs from the one the open used. Only the shell store uses this.

export interface PaneSize {
  cols: number;
  rows: number;
}

/** The size of a tab whose pane has not reported one. */
export const DEFAULT_PANE_SIZE: Readonly<PaneSize> = { cols: 120, rows: 32 };
/** How long opening a new tab waits for its pane to report its size. */
export const PANE_SIZE_WAIT_MS = 400;
const PANE_SIZE_POLL_MS = 16;

const sleep = (ms: number) => new Promise<void>((r) => setTimeout(r, ms));
const same = (a: PaneSize, b: PaneSize) => a.cols === b.cols && a.rows === b.rows;

export class PaneSizeHandshake {
  // the size each tab's latest open asked for
  private readonly opened = new Map<string, PaneSize>();

  /** `measured` reads the size a tab's pane last reported. */
  constructor(private readonly measured: (id: string) => PaneSize | undefined) {}

  /**
   * The size to open a new tab's session at: the pane's report as soon as there is one, the
   * default after `PANE_SIZE_WAIT_MS` or once the tab is gone (`alive` false).
   */
  async awaitReport(id: string, alive: () => boolean): Promise<PaneSize> {
    const deadline = Date.now() + PANE_SIZE_WAIT_MS;
    for (;;) {
      const size = this.measured(id);
      if (size) return size;
      if (Date.now() >= deadline || !alive()) return { ...DEFAULT_PANE_SIZE };
      await sleep(PANE_SIZE_POLL_MS);
    }
  }

  /** The size to reopen a tab at: its pane's last report, else the default. */
  current(id: string): PaneSize {
    return this.measured(id) ?? { ...DEFAULT_PANE_SIZE };
  }

  /** Notes the size a session open of the tab asks for. */
  opening(id: string, size: PaneSize): void {
    this.opened.set(id, { cols: size.cols, rows: size.rows });
  }

  /** Once the open succeeded: the pane's size when it differs from the one opened at, else null. */
  correction(id: string): PaneSize | null {
    const now = this.measured(id);
    const opened = this.opened.get(id);
    if (!now || (opened && same(opened, now))) return null;
    return now;
  }

  /** The tab closed. */
  forget(id: string): void {
    this.opened.delete(id);
  }
}
