// The update dialog.
export function UpdateDialog() {
  return null;
}
