// The system chip's dot colour comes from the system summary's own badge colour.
// Until the summary module provides it, every system gets the neutral colour.
export function osColor(_osId: string | null | undefined): string {
  return '#5b6b7f';
}
