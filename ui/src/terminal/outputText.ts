// Turns a session's output bytes, chunk by chunk, into text for the terminal. A UTF-8
// character cut in two by a chunk boundary is decoded once, whole: the streaming decoder
// keeps its first bytes for the next chunk. (An escape sequence cut in two needs nothing
// here: the log highlighter follows sequences across chunks and the widget parses them
// across writes.) One decoder per pane, never reset; invalid bytes become U+FFFD, and a
// byte-order mark is passed on like any other character.

export class OutputDecoder {
  private readonly utf8 = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });

  /** The text of one chunk; empty while only part of a character has come. */
  decode(bytes: Uint8Array): string {
    return this.utf8.decode(bytes, { stream: true });
  }
}
