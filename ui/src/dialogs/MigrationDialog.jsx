// "Migrate to Email Client": the target, its sign-in, the migration options
// and the run with pause, stop, resume, the unfinished-run notice, the
// progress panel and the log download. Mounted once by the main window.
import { useCallback, useRef, useState } from 'react';
import { Loader2, Settings } from 'lucide-react';
import { settings } from '../../config/page-settings.js';
import { executeEngine, joinPath, parentFolder } from '../platform/index.js';
import { listThunderbirdProfilesRequest } from '../protocol/requests.js';
import { readProfilesReply } from '../protocol/replies.js';
import { migrationHistoryFile } from '../protocol/history.js';
import {
  IMAP_SECURITY,
  MIGRATION_TARGETS,
  ZOHO_REGIONS,
  defaultMigrationOptions,
  migrationHistoryKey,
  migrationProblem,
  migrationRequest,
} from '../protocol/runs.js';
import { useRun } from '../runs/useRun.js';
import { logIsEmpty, logText } from '../runs/runLog.js';
import RunProgress, { IncompleteNotice, RunConflict, RunOutcome } from '../runs/RunProgress.jsx';
import { useAccountSignIn } from '../signin/useAccountSignIn.js';
import { HOSTS, pickImapPreset, portForSecurity, presetForServer } from '../signin/imapPresets.js';
import {
  Button,
  CheckBox,
  DateRangeFilter,
  DialogFrame,
  Dropdown,
  FolderPicker,
  OptionBox,
  listFolderNames,
} from './controls.jsx';
import ImapPresetPicker from './ImapPresetPicker.jsx';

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

const FIELD =
  'w-full text-[13px] text-[#333] border border-[#d1d1d1] rounded px-2 py-1.5 focus:outline-none focus:border-[#007aff]';

const targetLabel = (id) => (MIGRATION_TARGETS.find((t) => t.id === id) || {}).label || id;

function Spinner() {
  return <Loader2 size={14} className="animate-spin" />;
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

export default function MigrationDialog({ isOpen, onClose, selectedPstPath, isCorrupt, pstFolders = [] }) {
  const [options, setOptions] = useState(defaultMigrationOptions);
  const [open, setOpenList] = useState(null);
  const [presetId, setPresetId] = useState('custom');
  const [presetSearch, setPresetSearch] = useState('');
  const [profiles, setProfiles] = useState([]);
  const [profilePath, setProfilePath] = useState('');
  const [profilesLoading, setProfilesLoading] = useState(false);
  const storedProfile = useRef('');
  const [run, runner] = useRun(RUN_OPTIONS);

  const onRestored = useCallback((t, stored) => {
    if (t === 'imap') setPresetId(presetForServer(stored.serverName));
    if (t === 'thunderbird') {
      storedProfile.current = stored.isAuthenticated && stored.profilePath ? stored.profilePath : '';
      if (storedProfile.current) setProfilePath(storedProfile.current);
    }
  }, []);
  const signIn = useAccountSignIn('office365', { onRestored });
  const { target, fields } = signIn;

  const loadProfiles = useCallback(async () => {
    setProfilesLoading(true);
    try {
      // A listing that a run's kill ends is asked again, not read as empty.
      const reply = readProfilesReply(await executeEngine(listThunderbirdProfilesRequest(), { again: true }));
      if (reply.error) console.log('Sidecar returned error:', reply.error);
      if (reply.profiles) {
        setProfiles(reply.profiles);
        if (reply.profiles.length > 0) {
          const kept = storedProfile.current && reply.profiles.some((p) => p.path === storedProfile.current);
          setProfilePath(kept ? storedProfile.current : reply.profiles[0].path);
        }
      }
    } catch (e) {
      console.log('Failed to load the Thunderbird profiles', e);
    } finally {
      setProfilesLoading(false);
    }
  }, []);

  const chooseTarget = (t) => {
    signIn.switchTarget(t);
    if (t === 'thunderbird') loadProfiles();
  };

  const setOpt = (patch) => {
    setOptions((o) => ({ ...o, ...patch }));
    runner.clearNotice();
  };
  const listSetter = (name) => (v) => setOpenList(v ? name : null);

  const startMigration = (mode) => {
    if (!fields.isAuthenticated || signIn.restoring) return;
    if (!signIn.checkExpiry()) return;
    const snapshot = { target, signIn: { ...fields }, options, selectedPstPath, isCorrupt, profilePath };
    runner.start({
      mode,
      problem: () => migrationProblem(snapshot),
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

  const phase = run.phase;
  const names = listFolderNames(pstFolders);
  const chosen = options.chosenFolders;
  const folderSummary =
    chosen.length === 0 ? 'Select...' : chosen.length === 1 ? chosen[0] : `${chosen.length} selected`;
  // The fields of the last target stand until the new one's are read.
  const signedIn = fields.isAuthenticated && !signIn.restoring;
  const busy = signIn.busy;
  const field = (name, placeholder, type = 'text', extra = {}) => (
    <input
      className={FIELD}
      type={type}
      placeholder={placeholder}
      value={fields[name] ?? ''}
      onChange={(e) => signIn.setField(name, e.target.value)}
      data-testid={`field-${name}`}
      autoComplete="off"
      {...extra}
    />
  );
  const oauthButton = (text, logo, alt, onClick) => (
    <button
      type="button"
      className="w-full flex items-center justify-center gap-2 border border-[#d1d1d1] rounded py-2 text-[13px] text-[#333] bg-white hover:bg-[#f5f5f5] disabled:opacity-60"
      disabled={busy}
      onClick={onClick}
      data-testid="oauth-button"
    >
      {busy ? <Spinner /> : <img src={logo} alt={alt} className="w-4 h-4" />}
      {busy ? 'Waiting for browser...' : text}
    </button>
  );
  const or = (
    <div className="flex items-center gap-2 text-[11px] text-[#8a8a8a]">
      <div className="flex-1 border-t border-[#e5e5e5]" /> OR <div className="flex-1 border-t border-[#e5e5e5]" />
    </div>
  );

  let form = null;
  if (target === 'gmail') {
    form = (
      <>
        {oauthButton('Sign in with Google', '/google-mark.svg', 'G', () => signIn.authenticate('direct'))}
        {or}
        {field('email', 'Gmail Address', 'email')}
        {field('password', 'App Password', 'password')}
      </>
    );
  } else if (target === 'office365') {
    form = (
      <>
        {oauthButton('Sign in with Microsoft', '/microsoft-mark.svg', 'MS', () => {
          signIn.setErrorText('');
          signIn.authenticate('direct');
        })}
        {signIn.errorText && (
          <div className="text-[11px] text-[#dc3545]" data-testid="signin-error">
            {'⚠️ ' + signIn.errorText}
          </div>
        )}
        {or}
        {field('email', 'Email ID', 'email')}
        {field('tenantId', 'Tenant ID')}
        {field('clientId', 'Client ID')}
        {field('clientSecret', 'Client Secret', 'password')}
      </>
    );
  } else if (target === 'hostinger') {
    form = (
      <>
        {field('serverName', `Server Name (e.g., ${HOSTS.hostinger_imap})`)}
        {field('email', 'Mail Address', 'email')}
        {field('password', 'Password', 'password')}
      </>
    );
  } else if (target === 'zoho') {
    form = (
      <>
        <div className="flex items-center gap-2">
          <span className="text-[12px] text-[#555]">Region:</span>
          <Dropdown
            small
            className="flex-1"
            value={fields.region}
            entries={ZOHO_REGIONS.map((r) => ({ id: r, label: r }))}
            onChoose={(id) => signIn.setField('region', id)}
            open={open === 'region'}
            setOpen={listSetter('region')}
            testId="zoho-region"
          />
        </div>
        {field('email', 'Email Address', 'email')}
        {field('password', 'Password', 'password')}
      </>
    );
  } else if (target === 'imap') {
    form = (
      <>
        <ImapPresetPicker
          presetId={presetId}
          port={fields.serverPort}
          open={open === 'presets'}
          setOpen={listSetter('presets')}
          search={presetSearch}
          setSearch={setPresetSearch}
          onPick={(p) => {
            const r = pickImapPreset(p);
            setPresetId(r.presetId);
            signIn.setFields((f) => ({
              ...f,
              ...(r.serverName !== undefined ? { serverName: r.serverName } : {}),
              ...(r.serverPort !== undefined ? { serverPort: r.serverPort } : {}),
              ...(r.encryption !== undefined ? { encryption: r.encryption } : {}),
            }));
            setOpenList(null);
          }}
        />
        <div className="flex gap-2">
          <input
            className={FIELD}
            placeholder={`IMAP Server (e.g. ${HOSTS.yahoo})`}
            value={fields.serverName}
            onChange={(e) => {
              signIn.setField('serverName', e.target.value);
              setPresetId('custom');
            }}
            data-testid="field-serverName"
          />
          <input
            className={`${FIELD} !w-20 text-center`}
            placeholder="Port"
            value={fields.serverPort}
            onChange={(e) => signIn.setField('serverPort', e.target.value)}
            data-testid="field-serverPort"
          />
          <select
            className={`${FIELD} !w-28`}
            value={fields.encryption}
            onChange={(e) => {
              const security = e.target.value;
              signIn.setFields((f) => ({
                ...f,
                encryption: security,
                serverPort: portForSecurity(security, f.serverPort),
              }));
            }}
            data-testid="field-encryption"
          >
            {IMAP_SECURITY.map((s) => (
              <option key={s} value={s}>
                {s}
              </option>
            ))}
          </select>
        </div>
        {field('email', 'Email Address', 'email')}
        {field('password', 'Password', 'password')}
      </>
    );
  } else if (target === 'thunderbird') {
    form = profilesLoading ? (
      <div className="flex items-center gap-2 text-[13px] text-[#555]">
        <Spinner /> Loading Thunderbird profiles...
      </div>
    ) : profiles.length > 0 ? (
      <>
        <div className="text-[12px] text-[#555]">Select Profile:</div>
        <select
          className={FIELD}
          value={profilePath}
          onChange={(e) => setProfilePath(e.target.value)}
          data-testid="thunderbird-profile"
        >
          {profiles.map((p) => (
            <option key={p.path} value={p.path}>
              {`${p.name} (${p.path})`}
            </option>
          ))}
        </select>
      </>
    ) : (
      <div className="text-[12px] text-[#dc3545]" data-testid="no-profiles">
        No Thunderbird profiles found on this system.
      </div>
    );
  }

  const signedInRow = (
    <div
      className="flex items-center justify-between border border-[#e5e5e5] rounded px-3 py-2"
      data-testid="signed-in-row"
    >
      <span className="flex items-center gap-2 text-[13px] font-medium text-[#333]">
        <span className="w-2 h-2 rounded-full bg-[#28a745]" />
        {'Authenticated as ' + (target === 'thunderbird' ? profilePath : fields.email || targetLabel(target))}
      </span>
      <button
        className="text-[12px] text-white bg-[#dc3545] hover:bg-[#c82333] rounded px-3 py-1"
        onClick={() => signIn.signOut()}
      >
        Sign Out
      </button>
    </div>
  );

  let buttons;
  if (!signedIn) {
    buttons = (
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
  } else if (phase === 'running') {
    buttons = (
      <>
        <button
          className="text-[14px] font-medium px-5 py-2 rounded text-white bg-[#f5a623]"
          onClick={() => runner.pause()}
        >
          Pause
        </button>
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
        <button
          className="text-[14px] font-medium px-5 py-2 rounded text-white bg-[#27c93f]"
          onClick={() => startMigration('resume')}
        >
          Resume
        </button>
      </>
    );
  } else if (phase === 'idle') {
    buttons = (
      <Button kind="blue" onClick={() => startMigration('plain')} disabled={!selectedPstPath}>
        Start Migration
      </Button>
    );
  }

  const footer = (
    <div className="bg-white px-4 pb-3 pt-2 border-t border-[#e5e5e5] shrink-0">
      {phase === 'running' && <RunProgress state={run} emptyText="Processing Migration..." />}
      {phase === 'paused' && <RunProgress state={run} emptyText="Processing Migration..." />}
      {(run.notice || signIn.notice) && (
        <div className="mt-2 text-[12px] text-[#dc3545]" data-testid="run-notice" role="alert">
          {run.notice || signIn.notice}
        </div>
      )}
      {phase === 'idle' && <RunOutcome state={run} texts={OUTCOME_TEXTS} />}
      <RunConflict
        state={run}
        own="Migration"
        onConfirm={() => runner.confirmConflict()}
        onCancel={() => runner.cancelConflict()}
      />
      {signedIn && phase === 'incomplete' && (
        <IncompleteNotice
          text="Incomplete migration detected!"
          resumeLabel="Resume Migration"
          onResume={() => startMigration('resume')}
          onFresh={() => startMigration('fresh')}
        />
      )}
      <div className="mt-3 flex justify-end gap-3" data-testid="migration-buttons">
        {!logIsEmpty(run.log) && (
          <Button kind="blue" onClick={() => downloadLog(logText(run.log))}>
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
              signedInRow
            ) : (
              form
            )}
          </div>
        </section>
        {signedIn && (
          <section className="animate-[fadeIn_300ms_ease-out]">
            <div className="flex items-center gap-1.5 mb-2 text-[11px] font-semibold text-[#8a8a8a] uppercase">
              <Settings size={12} /> Advanced Options
            </div>
            <div className="text-[12px] text-[#555] mb-1">Destination Folder Name</div>
            <input
              className={FIELD}
              placeholder="e.g. Migrated_PST"
              value={options.destinationFolder}
              onChange={(e) => setOpt({ destinationFolder: e.target.value })}
              data-testid="migration-destination"
            />
            <div className="grid grid-cols-2 gap-2 mt-3">
              <OptionBox label="Preserve folder structure" name="preserveFolders" options={options} set={setOpt} />
              <OptionBox label="Remove duplicates" name="removeDuplicates" options={options} set={setOpt} />
              <OptionBox label="Remove empty folders" name="removeEmptyFolders" options={options} set={setOpt} />
              <span />
              <OptionBox
                label="Incremental Backup (Resume Supported)"
                title="Uses Delta Migration to skip previously migrated items"
                name="incremental"
                options={options}
                set={setOpt}
                testId="migration-incremental"
              />
              <span className="flex items-center gap-2">
                <OptionBox
                  label="Migrate specific folders"
                  name="specificFolders"
                  options={options}
                  set={setOpt}
                  testId="migration-specific"
                />
                {options.specificFolders && (
                  <FolderPicker
                    above
                    names={names}
                    chosen={chosen}
                    setChosen={(c) => setOpt({ chosenFolders: c })}
                    open={open === 'folders'}
                    setOpen={listSetter('folders')}
                    summary={folderSummary}
                    testId="migration-folders"
                  />
                )}
              </span>
            </div>
            <div className="mt-3">
              <DateRangeFilter options={options} set={setOpt} prefix="migration" />
            </div>
          </section>
        )}
      </div>
    </DialogFrame>
  );
}
