// A two- or three-way switch of labelled buttons; the chosen one is marked `is-active`.
import { Icon } from '../widgets/Icon';

export interface SegOption<T extends string> {
  value: T;
  label: string;
  icon?: string;
}

export function Segmented<T extends string>({
  value,
  options,
  onChange,
  disabled,
}: {
  value: T;
  options: SegOption<NoInfer<T>>[];
  onChange(v: NoInfer<T>): void;
  disabled?: boolean;
}) {
  return (
    <div className="seg" role="radiogroup">
      {options.map((o) => (
        <button
          key={o.value}
          type="button"
          role="radio"
          aria-checked={o.value === value}
          className={'seg-btn' + (o.value === value ? ' is-active' : '')}
          disabled={disabled}
          onClick={() => onChange(o.value)}
        >
          {o.icon ? <Icon name={o.icon} size={12} /> : null}
          {o.label}
        </button>
      ))}
    </div>
  );
}
