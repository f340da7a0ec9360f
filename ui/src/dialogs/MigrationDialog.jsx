// "Migrate to Email Client": the target, its sign-in, the migration options
// and the run with pause, stop, resume, the unfinished-run notice, the
// progress panel and the log download. Mounted once by the main window.
import { useCallback, useState } from 'react';
import { settings as buildSettings } from '../../config/page-settings.js';
import { joinPath, parentFolder } from '../platform/index.js';
import { migrationHistoryFile } from '../protocol/history.js';
import {
  MIGRATION_TARGETS,
  NO_MIGRATION_ARCHIVE,
  defaultMigrationOptions,
  migrationHistoryKey,
  migrationProblem,
  migrationRequest,
  runSource,
} from '../protocol/runs.js';
import { useRun } from '../runs/useRun.js';
import { logText } from '../runs/runLog.js';
import RunFooter from '../runs/RunFooter.jsx';
import { useAccountSignIn } from '../signin/useAccountSignIn.js';
import { presetForServer } from '../signin/imapPresets.js';
import { Button, DialogFrame, Dropdown } from '../controls/controls.jsx';
import MigrationOptions from './migration/MigrationOptions.jsx';
import { SignedInRow, Spinner, TARGET_FORMS } from './migration/TargetForms.jsx';
import { useThunderbirdProfiles } from './migration/useThunderbirdProfiles.js';

export const MIGRATION_TEXTS = {
  initializing: 'Initializing Migration...',
  resuming: 'Initializing Migration...',
  completed: 'Migration Completed Successfully',
  interrupted: 'The migration was interrupted before it finished. Start it again to resume.',
  paused: 'Migration Paused.',
};

const OUTCOME_TEXTS = {
  success: MIGRATION_TEXTS.completed,
  interrupted: MIGRATION_TEXTS.interrupted,
};

const RUN_OPTIONS = {
  name: 'Migration',
  texts: MIGRATION_TEXTS,
  killBeforeRun: true,
  startOnFailedHistoryTest: true,
  pauseStatusFirst: true,
  stopClearsFirst: true,
};

// Where a migration goes: the target and its address (or profile), as a
// key to compare and a text to show.
function migrationAccount(target, email, profilePath) {
  const label = MIGRATION_TARGETS.find((t) => t.id === target)?.label ?? target;
  const who = target === 'thunderbird' ? profilePath : email;
  return { key: `${target}\n${who}`, text: target === 'thunderbird' ? `Thunderbird (${who})` : `${label} as ${who}` };
}

// Hands the log to the web view as a download.
function downloadLog(text) {
  const blob = new Blob([text], { type: 'text/plain;charset=utf-8' });
  const url = URL.createObjectURL(blob);
  const a = document.createElement('a');
  a.href = url;
  a.download = `Migration_Log_${Date.now()}.txt`;
  document.body.appendChild(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// `settings`: the build settings (the pages' own unless given).
export default function MigrationDialog({
  isOpen,
  onClose,
  selectedPstPath,
  isCorrupt,
  pstFolders = [],
  settings = buildSettings,
}) {
  const [options, setOptions] = useState(defaultMigrationOptions);
  const [open, setOpenList] = useState(null);
  const [presetId, setPresetId] = useState('custom');
  const [presetSearch, setPresetSearch] = useState('');
  const profiles = useThunderbirdProfiles();
  const [run, runner] = useRun(RUN_OPTIONS);

  const { remember } = profiles;
  const onRestored = useCallback(
    (t, stored) => {
      if (t === 'imap') setPresetId(presetForServer(stored.serverName));
      if (t === 'thunderbird') remember(stored.isAuthenticated ? stored.profilePath : '');
    },
    [remember],
  );
  const signIn = useAccountSignIn('office365', { onRestored, settings });
  const { target, fields } = signIn;
  const profilePath = profiles.path;

  // What the last run came to belongs to the target and sign-in it ran on.
  const chooseTarget = (t) => {
    runner.clearOutcome();
    signIn.switchTarget(t);
    if (t === 'thunderbird') profiles.load();
  };
  const signOut = () => {
    runner.clearOutcome();
    signIn.signOut();
  };

  const setOpt = (patch) => {
    setOptions((o) => ({ ...o, ...patch }));
    runner.clearNotice();
  };
  const listSetter = (name) => (v) => setOpenList(v ? name : null);

  const startMigration = (mode) => {
    if (!fields.isAuthenticated || signIn.restoring) return;
    if (!signIn.checkExpiry()) return;
    // A paused run resumes into its own account only, and from its own
    // archive with its own options, whatever is selected and set now.
    const paused = run.phase === 'paused' ? run.account : null;
    const origin = (mode === 'resume' && paused && run.origin) || { options, selectedPstPath, isCorrupt };
    const snapshot = { target, signIn: { ...fields }, profilePath, ...origin };
    const account = { ...migrationAccount(target, fields.email, profilePath), ...runSource([origin.selectedPstPath]) };
    runner.start({
      mode,
      origin,
      account,
      problem: () =>
        paused && paused.key !== account.key
          ? `The paused migration goes into ${paused.text}. Choose that account again to resume it, or Stop it.`
          : migrationProblem(snapshot),
      historyPath:
        selectedPstPath && options.incremental
          ? async () => {
              const key = migrationHistoryKey(target, fields.email, profilePath);
              return joinPath(await parentFolder(selectedPstPath), migrationHistoryFile(key));
            }
          : null,
      build: () => migrationRequest({ ...snapshot, mode, zohoHostStem: settings.zoho_imap_host_stem }),
      secrets: [fields.password, fields.oauthToken, fields.clientSecret],
    });
  };

  if (!isOpen) return null;

  // The fields of the last target stand until the new one's are read.
  const signedIn = fields.isAuthenticated && !signIn.restoring;
  const busy = signIn.busy;
  const Form = TARGET_FORMS[target];
  const ui = { open, listSetter, presetId, setPresetId, presetSearch, setPresetSearch, profiles };

  const authenticate = (
    <Button
      kind="blue"
      onClick={() => signIn.authenticate('manual', profilePath)}
      disabled={busy || signIn.restoring || !signIn.canAuthenticate(profilePath)}
      testId="authenticate"
    >
      {busy ? (
        <span className="flex items-center gap-2">
          <Spinner /> Authenticating...
        </span>
      ) : (
        'Authenticate'
      )}
    </Button>
  );

  const footer = (
    <RunFooter
      run={run}
      runner={runner}
      name="Migration"
      emptyText="Processing Migration..."
      outcomeTexts={OUTCOME_TEXTS}
      notice={run.notice || signIn.notice}
      incomplete={{ text: 'Incomplete migration detected!', resumeLabel: 'Resume Migration' }}
      start={{ label: 'Start Migration', disabled: !selectedPstPath, hint: NO_MIGRATION_ARCHIVE }}
      onStart={startMigration}
      onSaveLog={() => downloadLog(logText(run.log))}
      onClose={onClose}
      look={{ pause: 'amber', resume: 'green' }}
      sourceKey={runSource([selectedPstPath]).sourceKey}
      standIn={signedIn ? null : authenticate}
      testId="migration-buttons"
    />
  );

  return (
    <DialogFrame
      icon="/migrate.png"
      iconAlt="Migrate"
      title="Migrate to Email Client"
      onClose={onClose}
      testId="migration-dialog"
      height={550}
      footer={footer}
    >
      <div className="flex flex-col gap-4 py-2">
        <section>
          <div className="text-[11px] font-semibold text-[#8a8a8a] uppercase mb-1">Target Client</div>
          <Dropdown
            value={target}
            entries={MIGRATION_TARGETS}
            onChoose={chooseTarget}
            open={open === 'targets'}
            setOpen={listSetter('targets')}
            testId="migration-target"
            renderValue={(t) =>
              t && (
                <>
                  <img src={t.icon} alt="" className="w-4 h-4" />
                  {t.label}
                </>
              )
            }
          />
        </section>
        <section>
          <div className="text-[11px] font-semibold text-[#8a8a8a] uppercase border-b border-[#e5e5e5] pb-1 mb-2">
            Authentication
          </div>
          <div className="flex flex-col gap-2" data-testid="signin-form">
            {signIn.restoring ? (
              <div className="flex items-center gap-2 text-[13px] text-[#555]" data-testid="signin-restoring">
                <Spinner /> Loading the stored sign-in...
              </div>
            ) : signedIn ? (
              <SignedInRow target={target} email={fields.email} profilePath={profilePath} onSignOut={signOut} />
            ) : (
              Form && <Form signIn={signIn} ui={ui} />
            )}
          </div>
        </section>
        {signedIn && (
          <MigrationOptions
            options={options}
            setOpt={setOpt}
            pstFolders={pstFolders}
            open={open}
            listSetter={listSetter}
          />
        )}
      </div>
    </DialogFrame>
  );
}
