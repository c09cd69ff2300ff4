// Places in the layout that the page's later areas fill (session list, start page, tab bar,
// inspector, status bar, connection and update dialogs). Until then they draw their empty
// frame only, so the layout and the theme are complete.

export function Sidebar() {
  return <aside className="sidebar" />;
}

export function StartPage() {
  return <div className="start" />;
}

export function TabBar() {
  return <div className="tabbar" />;
}

export function Inspector() {
  return <aside className="inspector" />;
}

export function StatusBar() {
  return <footer className="statusbar" />;
}

export function ConnectionDialog() {
  return null;
}

export function UpdateDialog() {
  return null;
}
