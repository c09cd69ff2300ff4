// The strip of terminal tabs above the panes.
export function TabBar() {
  return <div className="tabbar" />;
}
