// Path rules of the file browser. Remote paths and local paths are both POSIX paths here:
// folders are joined with "/", a parent is what precedes the last "/". Names that come
// from a server are reduced to one safe path component before they touch a local path, and
// names typed for a new or renamed remote entry are checked before anything is sent.

/** Joins a folder and a name with one "/"; the name alone when the folder is empty. */
export function joinPath(folder: string, name: string): string {
  if (!folder) return name;
  return folder.endsWith('/') ? folder + name : `${folder}/${name}`;
}

/** The parent folder of a remote path; null for "" and "/". */
export function remoteParent(path: string): string | null {
  if (!path || path === '/') return null;
  const trimmed = path.replace(/\/+$/, '');
  const cut = trimmed.lastIndexOf('/');
  if (cut <= 0) return '/';
  return trimmed.slice(0, cut);
}

/** The folder part of a local path: "" when it has no "/" before its name, "/" at the root. */
export function localFolderOf(path: string): string {
  const cut = path.lastIndexOf('/');
  if (cut < 0) return '';
  if (cut === 0) return '/';
  return path.slice(0, cut);
}

/** The last component of a local path ("" for "/" or an empty path). */
export function baseName(path: string): string {
  const trimmed = path.replace(/\/+$/, '');
  return trimmed.slice(trimmed.lastIndexOf('/') + 1);
}

// C0 controls, DEL and the C1 controls.
const CONTROLS = /[\u0000-\u001f\u007f-\u009f]/g;
// The bidirectional marks, embeddings, overrides and isolates: invisible, they reorder what
// follows them ("invoice_" U+202E "fdp.exe" shows as invoice_exe.pdf).
const BIDI = /[\u061c\u200e\u200f\u202a-\u202e\u2066-\u2069]/g;

/**
 * A remote entry's name as one local path component: bidirectional formatting characters
 * are dropped, so the name reads as the characters it holds, in their order; separators
 * ("/" and "\") and control characters become "_"; and a name that would still mean this or
 * the parent folder ("", ".", "..") becomes "_". The result can never leave the folder it
 * is joined to.
 */
export function safeLocalName(name: string): string {
  const s = name.replace(BIDI, '').replace(CONTROLS, '_').replace(/[/\\]/g, '_');
  if (s === '' || s === '.' || s === '..') return '_';
  return s;
}

/**
 * Why a name typed for a new or renamed remote entry cannot be used, or null when it can.
 * The name must be one path component: no "/", not "." or "..".
 */
export function nameProblem(name: string): string | null {
  if (name.includes('/')) return '名称不能包含 “/”';
  if (name === '.' || name === '..') return '名称不能是 “.” 或 “..”';
  return null;
}

/**
 * Where a typed remote path leads, given the login folder: "~" and "~/…" are relative to
 * it, anything else (including "~user") is taken as typed.
 */
export function expandHome(target: string, home: string): string {
  if (target === '~') return home;
  if (!target.startsWith('~/')) return target;
  const rest = target.slice(2).replace(/^\/+/, '');
  return rest ? joinPath(home, rest) : home;
}

/** Whether a typed remote path needs the login folder to be resolved first. */
export function needsHome(target: string): boolean {
  return target === '' || target === '~' || target.startsWith('~/');
}
