// The pages' build settings, in one place. Each can be set at build time by
// the environment variable VITE_QM_<NAME IN UPPER CASE> (for instance
// VITE_QM_GOOGLE_CLIENT_ID); the defaults below apply otherwise. The
// content-security policy of the pages is built from the same host values.

export const SETTING_NAMES = [
  'google_client_id',
  'google_client_secret',
  'microsoft_client_id',
  'google_authorize_host',
  'google_token_host',
  'microsoft_identity_host',
  'google_mail_scope',
  'maker_web_site',
  'maker_contact_address',
  'zoho_imap_host_stem',
];

export const DEFAULT_SETTINGS = Object.freeze({
  // OAuth client registrations are issued per deployment; set them at build time.
  google_client_id: '',
  google_client_secret: '',
  microsoft_client_id: '',
  google_authorize_host: 'accounts.google.com',
  google_token_host: 'oauth2.googleapis.com',
  microsoft_identity_host: 'login.microsoftonline.com',
  google_mail_scope: 'https://mail.google.com/',
  maker_web_site: 'https://quillmere.app',
  maker_contact_address: 'support@quillmere.app',
  zoho_imap_host_stem: 'imap.zoho',
});

export function envName(setting) {
  return `VITE_QM_${setting.toUpperCase()}`;
}

// The settings from an environment object (import.meta.env in the pages,
// the loaded build environment in the build).
export function buildSettings(env = {}) {
  const out = {};
  for (const name of SETTING_NAMES) {
    const v = env[envName(name)];
    out[name] = typeof v === 'string' && v !== '' ? v : DEFAULT_SETTINGS[name];
  }
  return Object.freeze(out);
}

const HOST = /^[A-Za-z0-9.-]+(:[0-9]{1,5})?$/;

// The content-security policy of every page: scripts and fonts from the
// program's own assets; style sheets from the assets and inline (<style>
// elements and style attributes, which mail relies on); pictures from the
// assets and data URLs; connections to the program itself and the sign-in
// and token hosts only. Mail shown in the reader inherits it, so it is styled
// but can load nothing from outside.
export function contentSecurityPolicy(settings) {
  const hosts = [settings.google_token_host, settings.microsoft_identity_host];
  for (const h of hosts) {
    if (!HOST.test(h)) throw new Error(`invalid host name in the build settings: ${h}`);
  }
  const connect = ["'self'", ...hosts.map((h) => `https://${h}`)];
  return [
    "default-src 'self'",
    "script-src 'self'",
    // Inline styles: a mail's own <style> and style attributes, and the
    // scrollbar style put into the mail frame. Nothing is fetched by them:
    // pictures and fonts stay limited to the program's own assets.
    "style-src 'self' 'unsafe-inline'",
    "font-src 'self'",
    "img-src 'self' data:",
    `connect-src ${connect.join(' ')}`,
    "frame-src 'self' data: blob:",
    "media-src 'self' data:",
    "object-src 'none'",
    "base-uri 'none'",
    "form-action 'none'",
  ].join('; ');
}
