// The remote completion source of one tab: asks the server through `session_complete_remote`
// with the cursor counted in UTF-8 bytes and the tab's working folder, which also keys the
// controller's answer cache.
import { backend } from '../client/backend';
import type { RemoteSource } from './CompletionController';
import { utf8Offset } from './ranking';

export function createRemoteSource(id: string, cwd: () => string | null | undefined): RemoteSource {
  const source = ((line: string, cursor: number) =>
    backend.sessionCompleteRemote(id, line, utf8Offset(line, cursor), cwd() ?? null)) as RemoteSource;
  source.cwd = cwd;
  return source;
}
