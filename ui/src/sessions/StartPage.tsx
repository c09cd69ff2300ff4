// What the work area shows while no tab is open.
export function StartPage() {
  return <div className="start" />;
}
