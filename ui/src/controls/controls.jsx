// The pieces that the run dialogs share: the frame with its header, check
// boxes, pop-up lists that close on a press outside them, buttons.
import { useEffect, useRef } from 'react';
import { Calendar, Check, ChevronDown } from 'lucide-react';
import ModalLayer from './ModalLayer.jsx';
import { shortText } from '../protocol/index.js';

export function DialogFrame({ icon, iconAlt, title, onClose, testId, width = 550, height, children, footer }) {
  return (
    <ModalLayer className="flex items-center justify-center bg-black/20 rounded-[12px]" testId={testId} label={title}>
      <div
        className="flex flex-col bg-[#f6f6f6] rounded-[12px] border border-[#d1d1d1] shadow-2xl overflow-hidden max-h-[90vh]"
        style={{ width, height }}
      >
        <div className="flex items-center justify-between bg-white border-b border-[#e5e5e5] px-5 py-2 shrink-0">
          <div className="flex items-center gap-[10px]">
            <img src={icon} alt={iconAlt} className="w-5 h-5" />
            <span className="text-[15px] font-semibold text-[#333]">{title}</span>
          </div>
          <button
            className="text-[#8a8a8a] hover:text-[#333] text-xl leading-none px-1"
            onClick={onClose}
            aria-label="Close dialog"
          >
            ×
          </button>
        </div>
        <div className="flex-1 overflow-y-auto bg-white px-4 py-2">{children}</div>
        {footer}
      </div>
    </ModalLayer>
  );
}

// Calls onOutside when the mouse is pressed outside `ref` while `active`.
export function useOutsidePress(ref, active, onOutside) {
  const cb = useRef(onOutside);
  cb.current = onOutside;
  useEffect(() => {
    if (!active) return undefined;
    const down = (e) => {
      if (ref.current && !ref.current.contains(e.target)) cb.current();
    };
    document.addEventListener('mousedown', down);
    return () => document.removeEventListener('mousedown', down);
  }, [ref, active]);
}

export function CheckBox({ label, checked, onChange, title, testId, disabled }) {
  return (
    <label className="flex items-center gap-2 text-[13px] text-[#333] hover:text-black cursor-pointer" title={title}>
      <input
        type="checkbox"
        className="w-[14px] h-[14px] accent-[#007aff]"
        checked={checked}
        disabled={disabled}
        onChange={(e) => onChange(e.target.checked)}
        data-testid={testId}
      />
      <span>{label}</span>
    </label>
  );
}

// A button that opens a list of entries; choosing one closes it.
export function Dropdown({ value, entries, onChoose, open, setOpen, testId, small, renderValue, className = '' }) {
  const ref = useRef(null);
  useOutsidePress(ref, open, () => setOpen(false));
  const chosen = entries.find((e) => e.id === value);
  return (
    <div className={`relative ${className}`} ref={ref}>
      <button
        type="button"
        className={`w-full flex items-center justify-between bg-white border border-[#d1d1d1] hover:border-[#a0a0a0] rounded text-[#333] ${small ? 'text-[13px] px-2 py-1' : 'text-[14px] px-3 py-2'}`}
        onClick={() => setOpen(!open)}
        data-testid={testId}
      >
        <span className="flex items-center gap-2 truncate">{renderValue ? renderValue(chosen) : chosen?.label}</span>
        <ChevronDown size={14} className={`transition-transform ${open ? 'rotate-180' : ''}`} />
      </button>
      {open && (
        <ul
          className="absolute z-20 left-0 right-0 mt-1 bg-white border border-[#d1d1d1] rounded-md shadow-lg max-h-[200px] overflow-y-auto"
          data-testid={testId && `${testId}-list`}
          role="listbox"
        >
          {entries.map((e) => (
            <li
              key={e.id}
              role="option"
              aria-selected={e.id === value}
              className="group flex items-center justify-between px-3 py-1.5 text-[13px] text-[#333] hover:bg-[#007aff] hover:text-white cursor-pointer"
              onClick={() => {
                onChoose(e.id);
                setOpen(false);
              }}
            >
              <span className="flex items-center gap-2">
                {e.icon && <img src={e.icon} alt="" className="w-4 h-4" />}
                {e.label}
              </span>
              {e.id === value && <Check size={14} className="text-[#007aff] group-hover:text-white" />}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}

const BUTTON = 'text-[14px] font-medium px-5 py-2 rounded border disabled:cursor-not-allowed';
export const BUTTONS = {
  blue: `${BUTTON} text-white bg-[#007aff] border-[#0051a8] hover:bg-[#0062cc] disabled:bg-[#a0c8f6] disabled:border-[#8bb6e8]`,
  white: `${BUTTON} text-[#333] bg-white border-[#d1d1d1] hover:bg-[#f0f0f0] disabled:opacity-50`,
  pause: `${BUTTON} text-[#333] bg-[#fff3cd] border-[#ffeeba] hover:bg-[#ffe8a1]`,
  stop: `${BUTTON} text-white bg-[#dc3545] border-[#dc3545] hover:bg-[#c82333]`,
  resume: `${BUTTON} text-white bg-[#28a745] border-[#28a745] hover:bg-[#218838]`,
  // The migration dialog's Pause and Resume.
  amber: `${BUTTON} text-white bg-[#f5a623] border-[#f5a623] hover:bg-[#e0951a]`,
  green: `${BUTTON} text-white bg-[#27c93f] border-[#27c93f] hover:bg-[#22b137]`,
};

export function Button({ kind, children, testId, ...rest }) {
  return (
    <button type="button" className={BUTTONS[kind]} data-testid={testId} {...rest}>
      {children}
    </button>
  );
}

// The folder picker of both dialogs: one box per name of `names`; ticking
// appends the name, unticking removes every equal name.
export function FolderPicker({ names, chosen, setChosen, open, setOpen, summary, testId, above }) {
  const ref = useRef(null);
  useOutsidePress(ref, open, () => setOpen(false));
  return (
    <div className="relative inline-block" ref={ref}>
      <button
        type="button"
        className="flex items-center gap-1 bg-white border border-[#d1d1d1] rounded px-2 py-0.5 text-[11px] text-[#333]"
        onClick={() => setOpen(!open)}
        data-testid={testId}
      >
        <span className="truncate max-w-[180px]">{shortText(summary)}</span>
        <ChevronDown size={12} />
      </button>
      {open && (
        <div
          className={`absolute z-20 left-0 ${above ? 'bottom-full mb-1 min-w-[200px] max-h-[160px]' : 'mt-1 min-w-[160px] max-h-[150px]'} bg-white border border-[#d1d1d1] rounded-md shadow-lg overflow-y-auto p-1`}
          data-testid={testId && `${testId}-list`}
        >
          {names.length === 0 && <div className="text-[11px] text-[#8a8a8a] px-2 py-1">No folders</div>}
          {names.map((name, i) => (
            <label key={i} className="flex items-center gap-2 px-2 py-1 text-[11px] text-[#333] hover:bg-[#f0f0f0]">
              <input
                type="checkbox"
                className="accent-[#007aff]"
                checked={chosen.includes(name)}
                onChange={(e) => setChosen(e.target.checked ? [...chosen, name] : chosen.filter((n) => n !== name))}
              />
              {shortText(name)}
            </label>
          ))}
        </div>
      )}
    </div>
  );
}

// The names of a folder tree in pre-order, duplicates kept.
export function listFolderNames(folders) {
  const out = [];
  // Without recursion, so that a tree of any depth is listed.
  const todo = [...(folders || [])].reverse();
  while (todo.length > 0) {
    const f = todo.pop();
    out.push(f.name);
    for (let i = (f.children || []).length - 1; i >= 0; i -= 1) todo.push(f.children[i]);
  }
  return out;
}

// A check box bound to one option of `options`, set through `set(patch)`;
// `icon`: an icon component shown before the label.
export function OptionBox({ label, name, options, set, icon: Icon, ...rest }) {
  const text = Icon ? (
    <span className="flex items-center gap-1.5">
      <Icon size={13} /> {label}
    </span>
  ) : (
    label
  );
  return <CheckBox label={text} checked={!!options[name]} onChange={(v) => set({ [name]: v })} {...rest} />;
}

// "Filter by Date Range" and, while it is ticked, the From and To fields
// (options dateRange, from, to); test ids `${prefix}-date-range`,
// `${prefix}-from`, `${prefix}-to`.
export function DateRangeFilter({ options, set, prefix }) {
  const field = (name) => (
    <input
      type="date"
      className="text-[12px] border border-[#d1d1d1] rounded px-1 focus:outline-none focus:ring-2 focus:ring-[#007aff]"
      value={options[name]}
      onChange={(e) => set({ [name]: e.target.value })}
      data-testid={`${prefix}-${name}`}
    />
  );
  return (
    <>
      <OptionBox
        label="Filter by Date Range"
        icon={Calendar}
        name="dateRange"
        options={options}
        set={set}
        testId={`${prefix}-date-range`}
      />
      {options.dateRange && (
        <div className="flex items-center gap-3 mt-2 pl-5">
          <span className="text-[10px] font-semibold text-[#8a8a8a] uppercase">From</span>
          {field('from')}
          <span className="text-[10px] font-semibold text-[#8a8a8a] uppercase">To</span>
          {field('to')}
        </div>
      )}
    </>
  );
}
