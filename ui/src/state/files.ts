// The file view's state (`FilesState`): which side-panel page shows, and the folder panes.
import { create } from 'zustand';

export interface FilesState {
  pane: 'info' | 'files';
  wide: boolean;
  /** Drops the remote panes of a session that has gone. */
  forgetSession(id: string): void;
}

export const useFiles = create<FilesState>()(() => ({ pane: 'info', wide: false, forgetSession() {} }));
