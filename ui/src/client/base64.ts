// Decodes the padded standard Base64 of terminal output into bytes.
// Output is about three quarters of the text length, less the "=" padding. The web view's
// engine decodes it natively, at a fraction of the cost of the loop here; the table below is
// for engines without that and for text that is not well-formed.

const TABLE = (() => {
  const t = new Int16Array(128).fill(-1);
  const alphabet = 'ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/';
  for (let i = 0; i < alphabet.length; i++) t[alphabet.charCodeAt(i)] = i;
  return t;
})();

// The engine's own decoder, where it has one (it throws on a character outside the alphabet).
const native = (Uint8Array as unknown as { fromBase64?: (text: string) => Uint8Array }).fromBase64;

export function decodeBase64(text: string): Uint8Array {
  if (native !== undefined) {
    try {
      return native.call(Uint8Array, text);
    } catch {
      // not well-formed: the lenient decoding below skips what does not belong
    }
  }
  return decodeLenient(text);
}

/** Decodes with the table, skipping characters outside the alphabet. */
export function decodeLenient(text: string): Uint8Array {
  let pad = 0;
  if (text.endsWith('==')) pad = 2;
  else if (text.endsWith('=')) pad = 1;
  const len = Math.max(0, Math.floor((text.length * 3) / 4) - pad);
  const out = new Uint8Array(len);
  let acc = 0;
  let bits = 0;
  let o = 0;
  for (let i = 0; i < text.length && o < len; i++) {
    const c = text.charCodeAt(i);
    const v = c < 128 ? TABLE[c] : -1;
    if (v < 0) continue;
    acc = (acc << 6) | v;
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out[o++] = (acc >> bits) & 0xff;
    }
  }
  return out;
}
