// The progress area of a run dialog: the status text, the counts and the
// percentage on grey, and the same line in white on blue clipped to the
// percentage.
import { conflictText } from './runController.js';

function Line({ status, counts, percent, light }) {
  return (
    <div
      className={`flex items-center justify-between px-3 py-2 font-mono text-[12px] ${light ? 'text-white' : 'text-[#555]'}`}
    >
      <span className="font-semibold truncate" data-testid={light ? undefined : 'run-status'}>
        {status}
      </span>
      {counts && (percent !== null || light) && (
        <span className="flex items-center gap-3 shrink-0 pl-3">
          <span data-testid={light ? undefined : 'run-counts'}>
            {counts.processed} / {counts.total}
          </span>
          {percent !== null && (
            <span className={`text-[11px] font-bold ${light ? 'text-white' : 'text-[#333]'}`}>{percent}%</span>
          )}
        </span>
      )}
    </div>
  );
}

export default function RunProgress({ state, emptyText }) {
  const status = state.statusText || emptyText;
  const { percent, counts } = state;
  return (
    <div
      className="relative min-h-[34px] border border-[#e0e0e0] rounded overflow-hidden bg-[#f5f5f5]"
      data-testid="run-progress"
      data-percent={percent ?? ''}
    >
      <Line status={status} counts={percent !== null ? counts : null} percent={percent} />
      {percent !== null && (
        <div
          className="absolute inset-0 bg-[#007aff] transition-[clip-path] duration-300 ease-out"
          style={{ clipPath: `inset(0 ${100 - Math.max(0, Math.min(100, percent))}% 0 0)` }}
          aria-hidden="true"
        >
          <Line status={status} counts={counts} percent={percent} light />
        </div>
      )}
    </div>
  );
}

// What the last run came to, shown once it has ended.
export function RunOutcome({ state, texts }) {
  if (state.phase !== 'idle' || !state.outcome) return null;
  const ok = state.outcome === 'success';
  return (
    <div
      className={`text-[12px] font-semibold ${ok ? 'text-[#28a745]' : 'text-[#dc3545]'}`}
      data-testid="run-outcome"
      data-outcome={state.outcome}
    >
      {state.outcome === 'failed' ? state.failure : texts[state.outcome]}
    </div>
  );
}

// The notice of an unfinished earlier run, with its two ways on.
export function IncompleteNotice({ text, resumeLabel, onResume, onFresh }) {
  // The text wraps where the dialog is too narrow for one line; the
  // buttons never wrap.
  const button = 'text-[14px] font-medium px-4 py-1.5 rounded border whitespace-nowrap';
  return (
    <div
      className="mt-3 pb-3 border-b border-[#e5e5e5] flex items-center justify-between gap-3"
      data-testid="incomplete-row"
    >
      <span className="min-w-0 text-[14px] font-semibold text-[#f5a623]" data-testid="incomplete-text">
        {text}
      </span>
      <span className="flex gap-2 shrink-0">
        <button className={`${button} text-[#333] bg-[#fff3cd] border-[#ffeeba] hover:bg-[#ffe8a1]`} onClick={onResume}>
          {resumeLabel}
        </button>
        <button className={`${button} text-white bg-[#007aff] border-[#0051a8] hover:bg-[#0062cc]`} onClick={onFresh}>
          Start Fresh
        </button>
      </span>
    </div>
  );
}

// A start that would pause another dialog's run asks first.
export function RunConflict({ state, own, onConfirm, onCancel }) {
  if (!state.conflict) return null;
  const other = state.conflict.other;
  const button = 'text-[13px] font-medium px-3 py-1.5 rounded border shrink-0';
  return (
    <div
      className="mt-3 pb-3 border-b border-[#e5e5e5] flex items-center gap-3"
      data-testid="run-conflict"
      role="alertdialog"
    >
      <span className="flex-1 text-[12px] text-[#333]">{conflictText(own, other)}</span>
      <button className={`${button} text-[#333] bg-white border-[#d1d1d1] hover:bg-[#f0f0f0]`} onClick={onCancel}>
        Cancel
      </button>
      <button className={`${button} text-white bg-[#007aff] border-[#0051a8] hover:bg-[#0062cc]`} onClick={onConfirm}>
        {`Pause ${other} and Start`}
      </button>
    </div>
  );
}
