// A failure the user can answer by asking again.
export default function RetryNotice({ text, onRetry, testId }) {
  return (
    <div data-testid={testId} className="flex flex-col items-center gap-2 text-center">
      <span className="text-[13px] text-[#d93025]">{text}</span>
      <button
        onClick={onRetry}
        className="text-[12px] font-semibold text-white bg-[#007aff] hover:bg-[#0062cc] rounded-[6px] px-4 py-1.5"
      >
        Try Again
      </button>
    </div>
  );
}
