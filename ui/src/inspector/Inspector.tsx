// The side panel beside the terminals.
export function Inspector() {
  return <aside className="inspector" />;
}
