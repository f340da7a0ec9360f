// The sign-in form of each migration target, chosen from TARGET_FORMS, and
// the signed-in row shown in its place once the target is signed in.
import { Loader2 } from 'lucide-react';
import { IMAP_SECURITY, MIGRATION_TARGETS, ZOHO_REGIONS } from '../../protocol/runs.js';
import { HOSTS, pickImapPreset, portForSecurity } from '../../signin/imapPresets.js';
import { Dropdown } from '../../controls/controls.jsx';
import ImapPresetPicker from '../ImapPresetPicker.jsx';
import { waitingBehindRun } from '../../runs/engineWait.js';
import { useLiveRuns } from '../../runs/useRun.js';

export const FIELD =
  'w-full text-[13px] text-[#333] border border-[#d1d1d1] rounded px-2 py-1.5 focus:outline-none focus:border-[#007aff]';

export function Spinner() {
  return <Loader2 size={14} className="animate-spin" />;
}

const targetLabel = (id) => (MIGRATION_TARGETS.find((t) => t.id === id) || {}).label || id;

// A text field bound to one sign-in field.
function Field({ signIn, name, placeholder, type = 'text', className = FIELD, onEdit }) {
  return (
    <input
      className={className}
      type={type}
      placeholder={placeholder}
      value={signIn.fields[name] ?? ''}
      onChange={(e) => {
        signIn.setField(name, e.target.value);
        if (onEdit) onEdit(e.target.value);
      }}
      data-testid={`field-${name}`}
      autoComplete="off"
    />
  );
}

// The browser sign-in button; while a browser sign-in waits, a Cancel
// beside it; in a build without the provider's registration, disabled with
// the reason under it; under it too, why the last sign-in failed.
function OAuthButton({ signIn, text, logo, alt, onClick }) {
  const busy = signIn.busy;
  const unavailable = signIn.oauthUnavailable;
  return (
    <>
      <div className="flex gap-2">
        <button
          type="button"
          className="flex-1 flex items-center justify-center gap-2 border border-[#d1d1d1] rounded py-2 text-[13px] text-[#333] bg-white hover:bg-[#f5f5f5] disabled:opacity-60"
          disabled={busy || Boolean(unavailable)}
          onClick={onClick}
          data-testid="oauth-button"
        >
          {busy ? <Spinner /> : <img src={logo} alt={alt} className="w-4 h-4" />}
          {busy ? 'Waiting for browser...' : text}
        </button>
        {signIn.oauthWaiting && (
          <button
            type="button"
            className="shrink-0 border border-[#d1d1d1] rounded px-3 py-2 text-[13px] text-[#333] bg-white hover:bg-[#f5f5f5]"
            onClick={signIn.cancel}
            data-testid="oauth-cancel"
          >
            Cancel
          </button>
        )}
      </div>
      {unavailable && (
        <div className="text-[11px] text-[#8a8a8a]" data-testid="oauth-unavailable">
          {unavailable}
        </div>
      )}
      {signIn.errorText && (
        <div className="text-[11px] text-[#dc3545]" data-testid="signin-error" role="alert">
          {'⚠️ ' + signIn.errorText}
        </div>
      )}
    </>
  );
}

function Or() {
  return (
    <div className="flex items-center gap-2 text-[11px] text-[#8a8a8a]">
      <div className="flex-1 border-t border-[#e5e5e5]" /> OR <div className="flex-1 border-t border-[#e5e5e5]" />
    </div>
  );
}

function GmailForm({ signIn }) {
  return (
    <>
      <OAuthButton
        signIn={signIn}
        text="Sign in with Google"
        logo="/google-mark.svg"
        alt="G"
        onClick={() => signIn.authenticate('direct')}
      />
      <Or />
      <Field signIn={signIn} name="email" placeholder="Gmail Address" type="email" />
      <Field signIn={signIn} name="password" placeholder="App Password" type="password" />
    </>
  );
}

function Office365Form({ signIn }) {
  return (
    <>
      <OAuthButton
        signIn={signIn}
        text="Sign in with Microsoft"
        logo="/microsoft-mark.svg"
        alt="MS"
        onClick={() => signIn.authenticate('direct')}
      />
      <Or />
      <Field signIn={signIn} name="email" placeholder="Email ID" type="email" />
      <Field signIn={signIn} name="tenantId" placeholder="Tenant ID" />
      <Field signIn={signIn} name="clientId" placeholder="Client ID" />
      <Field signIn={signIn} name="clientSecret" placeholder="Client Secret" type="password" />
    </>
  );
}

function HostingerForm({ signIn }) {
  return (
    <>
      <Field signIn={signIn} name="serverName" placeholder={`Server Name (e.g., ${HOSTS.hostinger_imap})`} />
      <Field signIn={signIn} name="email" placeholder="Mail Address" type="email" />
      <Field signIn={signIn} name="password" placeholder="Password" type="password" />
    </>
  );
}

function ZohoForm({ signIn, ui }) {
  return (
    <>
      <div className="flex items-center gap-2">
        <span className="text-[12px] text-[#555]">Region:</span>
        <Dropdown
          small
          className="flex-1"
          value={signIn.fields.region}
          entries={ZOHO_REGIONS.map((r) => ({ id: r, label: r }))}
          onChoose={(id) => signIn.setField('region', id)}
          open={ui.open === 'region'}
          setOpen={ui.listSetter('region')}
          testId="zoho-region"
        />
      </div>
      <Field signIn={signIn} name="email" placeholder="Email Address" type="email" />
      <Field signIn={signIn} name="password" placeholder="Password" type="password" />
    </>
  );
}

function ImapForm({ signIn, ui }) {
  const { fields } = signIn;
  return (
    <>
      <ImapPresetPicker
        presetId={ui.presetId}
        port={fields.serverPort}
        open={ui.open === 'presets'}
        setOpen={ui.listSetter('presets')}
        search={ui.presetSearch}
        setSearch={ui.setPresetSearch}
        onPick={(p) => {
          const r = pickImapPreset(p);
          ui.setPresetId(r.presetId);
          signIn.setFields((f) => ({
            ...f,
            ...(r.serverName !== undefined ? { serverName: r.serverName } : {}),
            ...(r.serverPort !== undefined ? { serverPort: r.serverPort } : {}),
            ...(r.encryption !== undefined ? { encryption: r.encryption } : {}),
          }));
          ui.listSetter('presets')(false);
        }}
      />
      <div className="flex gap-2">
        <Field
          signIn={signIn}
          name="serverName"
          placeholder={`IMAP Server (e.g. ${HOSTS.yahoo})`}
          onEdit={() => ui.setPresetId('custom')}
        />
        <Field signIn={signIn} name="serverPort" placeholder="Port" className={`${FIELD} !w-20 text-center`} />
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
      <Field signIn={signIn} name="email" placeholder="Email Address" type="email" />
      <Field signIn={signIn} name="password" placeholder="Password" type="password" />
    </>
  );
}

function ThunderbirdForm({ ui }) {
  const { profiles } = ui;
  // The migration itself cannot hold the engine while its target is chosen.
  const holding = useLiveRuns().find((name) => name !== 'Migration');
  if (profiles.loading) {
    return (
      <div className="flex items-center gap-2 text-[13px] text-[#555]" data-testid="profiles-loading">
        <Spinner />
        <span className="min-w-0 [overflow-wrap:anywhere]">
          {holding ? waitingBehindRun(holding, 'lists the Thunderbird profiles') : 'Loading Thunderbird profiles...'}
        </span>
      </div>
    );
  }
  if (profiles.failed) {
    return (
      <div className="flex items-center gap-3 text-[12px] text-[#dc3545]" data-testid="profiles-failed">
        <span className="min-w-0 [overflow-wrap:anywhere]">
          The Thunderbird profiles could not be listed.{profiles.reason ? ` ${profiles.reason}` : ''}
        </span>
        <button
          className="text-[12px] text-[#333] bg-white border border-[#d1d1d1] hover:bg-[#f0f0f0] rounded px-2 py-0.5"
          onClick={() => profiles.load()}
        >
          Try Again
        </button>
      </div>
    );
  }
  if (profiles.list.length === 0) {
    return (
      <div className="text-[12px] text-[#dc3545]" data-testid="no-profiles">
        No Thunderbird profiles found on this system.
      </div>
    );
  }
  return (
    <>
      <div className="text-[12px] text-[#555]">Select Profile:</div>
      <select
        className={`${FIELD} min-w-0 max-w-full truncate`}
        title={profiles.path}
        value={profiles.path}
        onChange={(e) => profiles.setPath(e.target.value)}
        data-testid="thunderbird-profile"
      >
        {profiles.list.map((p) => (
          <option key={p.path} value={p.path}>
            {`${p.name} (${p.path})`}
          </option>
        ))}
      </select>
    </>
  );
}

// The form of each target: a component taking { signIn, ui }.
export const TARGET_FORMS = {
  gmail: GmailForm,
  office365: Office365Form,
  hostinger: HostingerForm,
  zoho: ZohoForm,
  imap: ImapForm,
  thunderbird: ThunderbirdForm,
};

export function SignedInRow({ target, email, profilePath, onSignOut }) {
  const shown = 'Authenticated as ' + (target === 'thunderbird' ? profilePath : email || targetLabel(target));
  return (
    <div
      className="flex items-center justify-between gap-3 border border-[#e5e5e5] rounded px-3 py-2"
      data-testid="signed-in-row"
    >
      <span className="flex items-center gap-2 min-w-0 text-[13px] font-medium text-[#333]" title={shown}>
        <span className="w-2 h-2 rounded-full bg-[#28a745] shrink-0" />
        <span className="truncate">{shown}</span>
      </span>
      <button
        className="shrink-0 text-[12px] text-white bg-[#dc3545] hover:bg-[#c82333] rounded px-3 py-1"
        onClick={onSignOut}
      >
        Sign Out
      </button>
    </div>
  );
}
