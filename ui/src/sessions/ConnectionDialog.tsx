// The dialog that creates, edits and opens a connection.
export function ConnectionDialog() {
  return null;
}
