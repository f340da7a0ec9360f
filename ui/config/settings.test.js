import { describe, expect, it } from 'vitest';
import { buildSettings, contentSecurityPolicy, DEFAULT_SETTINGS, SETTING_NAMES } from './settings.js';

describe('build settings', () => {
  it('take the environment over the defaults', () => {
    const s = buildSettings({ VITE_QM_GOOGLE_TOKEN_HOST: 'token.example', VITE_QM_GOOGLE_CLIENT_ID: '' });
    expect(s.google_token_host).toBe('token.example');
    expect(s.google_client_id).toBe(DEFAULT_SETTINGS.google_client_id);
    expect(Object.keys(s).sort()).toEqual([...SETTING_NAMES].sort());
  });

  it('build the page policy from the same hosts', () => {
    const csp = contentSecurityPolicy(buildSettings({ VITE_QM_MICROSOFT_IDENTITY_HOST: 'login.example:8443' }));
    expect(csp).toContain("script-src 'self'");
    expect(csp).toContain("style-src 'self' 'unsafe-inline'");
    expect(csp).toContain("img-src 'self' data:");
    expect(csp).toContain("connect-src 'self' https://oauth2.googleapis.com https://login.example:8443");
    expect(csp.replace("style-src 'self' 'unsafe-inline'", '')).not.toContain('unsafe');
    expect(csp).toContain("script-src 'self';");
  });

  it('refuse a host that would widen the policy', () => {
    expect(() => contentSecurityPolicy(buildSettings({ VITE_QM_GOOGLE_TOKEN_HOST: "x; script-src *" }))).toThrow();
  });
});
