// The status bar under the work area.
export function StatusBar() {
  return <footer className="statusbar" />;
}
