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
    const directives = Object.fromEntries(
      csp.split('; ').map((d) => [d.split(' ')[0], d.split(' ').slice(1).join(' ')]),
    );
    expect(directives['script-src']).toBe("'self'");
    expect(directives['style-src']).toBe("'self' 'unsafe-inline'");
    expect(directives['default-src']).toBe("'self'");
    expect(directives['img-src']).toBe("'self' data:");
    expect(directives['font-src']).toBe("'self'");
    expect(directives['connect-src']).toBe("'self' https://oauth2.googleapis.com https://login.example:8443");
    expect(csp.match(/unsafe-[a-z-]+/g)).toEqual(['unsafe-inline']);
  });

  it('refuse a host that would widen the policy', () => {
    expect(() => contentSecurityPolicy(buildSettings({ VITE_QM_GOOGLE_TOKEN_HOST: 'x; script-src *' }))).toThrow();
  });
});
