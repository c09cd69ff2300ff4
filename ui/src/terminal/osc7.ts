// The working directory a shell reports with OSC 7 ("file://host/path").

const FORM = /^file:\/\/[^/]*(\/.*)$/;

/** The percent-decoded path of an OSC 7 text, or null when the text has another form. */
export function parseOsc7(text: string): string | null {
  const m = FORM.exec(text.trim());
  if (!m) return null;
  const path = m[1];
  try {
    return decodeURIComponent(path);
  } catch {
    return path;
  }
}
