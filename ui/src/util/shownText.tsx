// How text that came from elsewhere (a server's file and folder names, paths, failure texts)
// is shown on the page, so that it cannot pass itself off as something else: control
// characters become visible marks instead of breaking or hiding in the line, characters that
// reorder bidirectional text are shown as their code instead of acting, and a name is
// isolated so that right-to-left letters in it do not reorder the text around it.
// Only for display: the names sent back to the server stay exactly as they came.
import type { ReactNode } from 'react';

// C0 controls, DEL and C1 controls; the bidirectional marks, embeddings, overrides and
// isolates; the line and paragraph separators, which break a line like LF. Each is shown as
// its code point between angle brackets, "⟨U+000A⟩": the common fonts draw that, where few
// have the Control Pictures block, and no ordinary name holds it.
const HIDDEN = /[\u0000-\u001f\u007f-\u009f\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069\u2028\u2029]/g;

const coded = (c: string) => `⟨U+${c.charCodeAt(0).toString(16).toUpperCase().padStart(4, '0')}⟩`;

/** The text with every control and bidirectional formatting character made visible. */
export function visibleText(text: string): string {
  return String(text).replace(HIDDEN, coded);
}

/**
 * The visible text between FIRST STRONG ISOLATE and POP DIRECTIONAL ISOLATE, for a name
 * that goes into a plain-text line (a window title, a tooltip beside other words).
 */
export function isolatedText(text: string): string {
  return `\u2068${visibleText(text)}\u2069`;
}

/** A name inside page markup: visible, and isolated by its own element. */
export function Shown({ text }: { text: string }): ReactNode {
  return <bdi>{visibleText(text)}</bdi>;
}
