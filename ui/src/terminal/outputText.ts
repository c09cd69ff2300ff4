// Turns a session's output bytes, chunk by chunk, into text for the terminal so that a chunk
// boundary anywhere changes nothing: a UTF-8 character cut in two is decoded once, whole
// (the streaming decoder keeps its first bytes), and an escape sequence cut in two is held
// back until its end arrives, so what colours the text downstream (it works on whole
// pieces of text and leaves sequences alone) never sees half a sequence as plain text.

const ESC = 0x1b;
const BEL = 0x07;
/** A held-back sequence longer than this is passed on as it is (a runaway string). */
export const MAX_HELD = 64 * 1024;

/** Where the escape sequence left open at the end of `text` starts, or -1 when none is. */
export function openSequenceStart(text: string): number {
  const at = lastIntroducer(text, text.length - 1);
  if (at < 0 || isComplete(text, at)) return -1;
  // an ESC at the very end may be the first half of the ST that ends a string begun before
  if (at === text.length - 1 && text.charCodeAt(at) === ESC) {
    const before = lastIntroducer(text, at - 1);
    if (before >= 0 && opensString(text, before) && !isComplete(text.slice(0, at), before)) return before;
  }
  return at;
}

function isIntroducer(c: number): boolean {
  return c === ESC || c === 0x9b || c === 0x9d || c === 0x90 || c === 0x98 || c === 0x9e || c === 0x9f;
}

function lastIntroducer(text: string, from: number): number {
  for (let i = from; i >= 0 && i >= text.length - MAX_HELD; i--) if (isIntroducer(text.charCodeAt(i))) return i;
  return -1;
}

function opensString(text: string, at: number): boolean {
  const c = text.charCodeAt(at);
  if (c === 0x9d || c === 0x90 || c === 0x98 || c === 0x9e || c === 0x9f) return true;
  const next = text.charCodeAt(at + 1);
  return c === ESC && (next === 0x5d || next === 0x50 || next === 0x58 || next === 0x5e || next === 0x5f);
}

function isComplete(text: string, at: number): boolean {
  const end = text.length;
  let kind = text.charCodeAt(at);
  let i = at + 1;
  if (kind === ESC) {
    if (i >= end) return false;
    const next = text.charCodeAt(i);
    if (next === 0x5b) kind = 0x9b; // CSI
    else if (next === 0x5d) kind = 0x9d; // OSC
    else if (next === 0x50) kind = 0x90; // DCS
    else if (next === 0x58 || next === 0x5e || next === 0x5f) kind = 0x98; // SOS, PM, APC
    else {
      // ESC, intermediates 0x20–0x2F, one final byte 0x30–0x7E (SS3 "ESC O x" included)
      while (i < end && text.charCodeAt(i) >= 0x20 && text.charCodeAt(i) <= 0x2f) i++;
      if (i >= end) return false;
      if (text.charCodeAt(i) === 0x4f) return i + 1 < end; // SS3 takes one more character
      return true;
    }
    i++;
  }
  if (kind === 0x9b) {
    // parameters, intermediates and C0 controls go on; a final byte ends it, CAN and SUB
    // cancel it, and anything else the terminal drops with it
    for (; i < end; i++) {
      const c = text.charCodeAt(i);
      if (c === 0x7f) continue;
      if (c >= 0x40 || c === 0x18 || c === 0x1a) return true;
    }
    return false;
  }
  // strings: OSC ends with BEL or ST; DCS, SOS, PM and APC with ST (the ESC of an ST would
  // have been found as the last ESC, so here a BEL or nothing is left)
  if (kind === 0x9d) {
    for (; i < end; i++) if (text.charCodeAt(i) === BEL || text.charCodeAt(i) === 0x9c) return true;
    return false;
  }
  for (; i < end; i++) if (text.charCodeAt(i) === 0x9c) return true;
  return false;
}

export class OutputDecoder {
  private readonly utf8 = new TextDecoder('utf-8', { fatal: false, ignoreBOM: true });
  private held = '';

  /** The text of one chunk that can be drawn now; may be empty. */
  decode(bytes: Uint8Array): string {
    const text = this.held + this.utf8.decode(bytes, { stream: true });
    const open = openSequenceStart(text);
    if (open < 0) {
      this.held = '';
      return text;
    }
    this.held = text.slice(open);
    return text.slice(0, open);
  }

  /** Whatever is held back, for a pane that goes away. */
  rest(): string {
    const text = this.held + this.utf8.decode();
    this.held = '';
    return text;
  }
}
