// Follows terminal escape sequences through output text, so that the highlighter never
// writes half a sequence and never puts colour codes inside one, and knows when a
// full-screen program has switched to the alternate screen.
// The states follow the terminal's own parser closely enough for that purpose: a sequence
// starts at ESC; CSI ends at a final byte 0x40–0x7E; OSC, DCS, SOS, PM and APC strings end
// at BEL or ESC "\"; CAN and SUB abort; another ESC starts a new sequence.

export type SeqState = 0 | 1 | 2 | 3 | 4 | 5;
export const GROUND = 0;
const ESC_SEEN = 1;
const ESC_INTER = 2;
const CSI = 3;
const STR = 4;
const STR_ESC = 5;

const ESC = 27;

function step(state: SeqState, c: number): SeqState {
  if (c === 0x18 || c === 0x1a) return GROUND;
  switch (state) {
    case ESC_SEEN:
      if (c === ESC) return ESC_SEEN;
      if (c === 0x5b) return CSI; // [
      if (c === 0x5d || c === 0x50 || c === 0x58 || c === 0x5e || c === 0x5f) return STR; // ] P X ^ _
      if (c >= 0x20 && c <= 0x2f) return ESC_INTER;
      if (c < 0x20) return ESC_SEEN; // C0 controls are carried out inside a sequence
      return GROUND;
    case ESC_INTER:
      if (c === ESC) return ESC_SEEN;
      if (c >= 0x30 && c <= 0x7e) return GROUND;
      return ESC_INTER;
    case CSI:
      if (c === ESC) return ESC_SEEN;
      if (c >= 0x40 && c <= 0x7e) return GROUND;
      return CSI;
    case STR:
      if (c === 7) return GROUND;
      if (c === ESC) return STR_ESC;
      return STR;
    case STR_ESC:
      if (c === 0x5c) return GROUND; // ESC "\" ends the string
      return step(ESC_SEEN, c);
    default:
      return c === ESC ? ESC_SEEN : GROUND;
  }
}

export interface ScanResult {
  /** The state at the end of the text. */
  state: SeqState;
  /**
   * Where the sequence still open at the end begins: the text's length when it ends
   * outside any sequence, 0 when it never left the sequence it started in.
   */
  openAt: number;
}

/** Runs the text through the sequence states, starting from `state`. */
export function scan(state: SeqState, text: string, from = 0, to = text.length): ScanResult {
  let openAt = state === GROUND ? to : from;
  let i = from;
  while (i < to) {
    if (state === GROUND) {
      const e = text.indexOf('\x1b', i);
      if (e < 0 || e >= to) return { state, openAt: to };
      state = ESC_SEEN;
      openAt = e;
      i = e + 1;
      continue;
    }
    const c = text.charCodeAt(i);
    state = step(state, c);
    if (c === ESC) openAt = i;
    i++;
  }
  return { state, openAt: state === GROUND ? to : openAt };
}

const SCREEN_SWITCH = /\x1b(?:\[\?([\d;]*)([hl])|c)/g;

/**
 * Whether the alternate screen is in use after `text`, given whether it was before:
 * DEC private modes 1049, 1047 and 47 switch it on ("h") and off ("l"); a full reset
 * (ESC "c") goes back to the normal screen.
 */
export function altScreenAfter(alt: boolean, text: string): boolean {
  if (text.indexOf('\x1b') < 0) return alt;
  SCREEN_SWITCH.lastIndex = 0;
  let m: RegExpExecArray | null;
  while ((m = SCREEN_SWITCH.exec(text)) !== null) {
    if (m[2] === undefined) {
      alt = false;
      continue;
    }
    const modes = m[1].split(';');
    if (modes.includes('1049') || modes.includes('1047') || modes.includes('47')) alt = m[2] === 'h';
  }
  return alt;
}

/** Removes complete escape sequences (and the BEL ending a string) from a text. */
export function stripEscapes(text: string): string {
  if (text.indexOf('\x1b') < 0) return text;
  let out = '';
  let state: SeqState = GROUND;
  for (let i = 0; i < text.length; i++) {
    const c = text.charCodeAt(i);
    if (state === GROUND && c !== ESC) {
      out += text[i];
      continue;
    }
    const before: SeqState = state;
    state = step(state, c);
    // C0 controls inside CSI are carried out by the terminal, so they stay in the text
    if (before === CSI && state === CSI && c < 0x20) out += text[i];
  }
  return out;
}
