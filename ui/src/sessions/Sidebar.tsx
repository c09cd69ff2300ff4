// The sidebar with the saved sessions; filled in by the session list.
export function Sidebar() {
  return <aside className="sidebar" />;
}
