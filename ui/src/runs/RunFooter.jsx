// The footer of a run dialog: the progress area while a run is live, why a
// start was refused, what the last run came to, the notice of an unfinished
// earlier run, and the button row: "Save Log", "Close", then the buttons of
// the run state. Pause and Stop are there whenever a run is live; a start
// that would pause another dialog's run asks first.
import { Button } from '../controls/controls.jsx';
import SavedNotice from '../controls/SavedNotice.jsx';
import { logIsEmpty } from './runLog.js';
import RunProgress, { IncompleteNotice, RunConflict, RunOutcome } from './RunProgress.jsx';

// run, runner: the state and the controller of useRun.
// name: what the dialog runs ("Export", "Migration"), for the question a
//   start asks when another dialog's run is live.
// emptyText: the status shown while the run has printed none.
// outcomeTexts: { success, interrupted } for the last run's outcome line.
// notice: why a start was refused (run.notice when not given).
// incomplete: { text, resumeLabel } of the unfinished-run notice.
// start: { label, disabled, hint } of the idle state's button (the hint
//   says what a disabled start needs); onStart(mode).
// look: button kinds { pause, resume }.
// savedTo: the path the log was just saved to, said beside the buttons.
// sourceKey: what a start would read now, set beside the paused run's own
//   (run.account.sourceKey): when they differ, the paused line says that
//   Resume continues from the paused run's source.
// standIn: shown in place of what a start needs (the idle and unfinished-run
//   buttons, Resume) when the dialog cannot start a run now; null otherwise.
export default function RunFooter({
  run,
  runner,
  name,
  emptyText,
  outcomeTexts,
  notice = run.notice,
  incomplete,
  start,
  onStart,
  onSaveLog,
  savedTo = null,
  onClose,
  look = { pause: 'pause', resume: 'resume' },
  standIn = null,
  sourceKey = null,
  testId,
}) {
  const account = run.account;
  const moved = account && account.source && account.sourceKey !== sourceKey;
  const phase = run.phase;
  let buttons = null;
  if (phase === 'running') {
    buttons = (
      <>
        <Button kind={look.pause} onClick={() => runner.pause()}>
          Pause
        </Button>
        <Button kind="stop" onClick={() => runner.stop()}>
          Stop
        </Button>
      </>
    );
  } else if (phase === 'paused') {
    buttons = (
      <>
        <Button kind="stop" onClick={() => runner.stop()}>
          Stop
        </Button>
        {standIn || (
          <Button kind={look.resume} onClick={() => onStart('resume')}>
            Resume
          </Button>
        )}
      </>
    );
  } else if (standIn) {
    buttons = standIn;
  } else if (phase === 'idle') {
    buttons = (
      <Button kind="blue" onClick={() => onStart('plain')} disabled={start.disabled}>
        {start.label}
      </Button>
    );
  }
  return (
    <div className="bg-white px-4 pb-3 shrink-0">
      <div className="border-t border-[#e5e5e5] mt-2 mb-4" />
      {(phase === 'running' || phase === 'paused') && <RunProgress state={run} emptyText={emptyText} />}
      {phase === 'paused' && account && (
        <div className="mt-2 text-[12px] text-[#555]" data-testid="run-account" title={account.text}>
          {`Paused run: ${name.toLowerCase()}${account.source ? ` of ${account.source}` : ''} into ${account.text}`}
          {moved && `. Resume continues it from ${account.source}, not from the selection now.`}
        </div>
      )}
      {notice && (
        <div className="mt-2 text-[12px] text-[#dc3545]" data-testid="run-notice" role="alert">
          {notice}
        </div>
      )}
      {phase === 'idle' && <RunOutcome state={run} texts={outcomeTexts} />}
      {phase === 'idle' && !standIn && start.disabled && start.hint && !notice && (
        <div className="mt-2 text-[12px] text-[#8a8a8a]" data-testid="start-hint">
          {start.hint}
        </div>
      )}
      <RunConflict
        state={run}
        own={name}
        onConfirm={() => runner.confirmConflict()}
        onCancel={() => runner.cancelConflict()}
      />
      {phase === 'incomplete' && !standIn && (
        <IncompleteNotice
          text={incomplete.text}
          resumeLabel={incomplete.resumeLabel}
          onResume={() => onStart('resume')}
          onFresh={() => onStart('fresh')}
        />
      )}
      <div className="mt-3 flex justify-end items-center gap-3" data-testid={testId}>
        <SavedNotice path={savedTo} className="mr-auto" />
        {!logIsEmpty(run.log) && (
          <Button kind="blue" onClick={onSaveLog}>
            Save Log
          </Button>
        )}
        <Button kind="white" onClick={onClose} disabled={phase === 'running'}>
          Close
        </Button>
        {buttons}
      </div>
    </div>
  );
}
