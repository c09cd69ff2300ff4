// The on/off switch; it shows whatever `on` its owner passes.
export interface SwitchProps {
  on: boolean;
  onChange(next: boolean): void;
  label?: string;
}

export function Switch({ on, onChange, label }: SwitchProps) {
  return (
    <button
      type="button"
      role="switch"
      aria-checked={on}
      aria-label={label}
      className={on ? 'switch is-on' : 'switch'}
      onClick={() => onChange(!on)}
    >
      <span className="switch-knob" />
    </button>
  );
}
