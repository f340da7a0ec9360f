// The IMAP server presets of the migration dialog: 66 providers grouped by
// region, their search, and how picking a preset or a security choice fills
// the server, port and security fields.

// Each provider's published IMAP server name (settings: change them here).
export const HOSTS = Object.freeze({
  custom: '',
  yahoo: 'imap.mail.yahoo.com',
  aol: 'imap.aol.com',
  outlook_com: 'outlook.office365.com',
  icloud: 'imap.mail.me.com',
  fastmail: 'imap.fastmail.com',
  mailbox_org: 'imap.mailbox.org',
  posteo: 'posteo.de',
  mailfence: 'imap.mailfence.com',
  runbox: 'mail.runbox.com',
  proton_bridge: '127.0.0.1',
  cpanel: 'mail.yourdomain.com',
  rackspace: 'secure.emailsrvr.com',
  godaddy: 'imap.secureserver.net',
  ionos_us: 'imap.ionos.com',
  ionos_eu: 'imap.ionos.de',
  ovh: 'ssl0.ovh.net',
  bluehost: 'mail.bluehost.com',
  hostgator: 'mail.hostgator.com',
  siteground: 'mail.siteground.com',
  namecheap: 'mail.privateemail.com',
  dreamhost: 'imap.dreamhost.com',
  inmotion: 'mail.inmotionhosting.com',
  a2hosting: 'mail.a2hosting.com',
  hostinger_imap: 'imap.hostinger.com',
  comcast: 'imap.comcast.net',
  att: 'imap.mail.att.net',
  verizon: 'incoming.verizon.net',
  spectrum: 'mobile.charter.net',
  cox: 'imap.cox.net',
  centurylink: 'mail.centurylink.net',
  earthlink: 'imap.earthlink.net',
  rogers: 'imap.broadband.rogers.com',
  bell: 'imap.bell.net',
  shaw: 'imap.shaw.ca',
  telus: 'imap.telus.net',
  bt_internet: 'mail.btinternet.com',
  virgin_media: 'imap.virginmedia.com',
  talktalk: 'mail.talktalk.net',
  sky_uk: 'imap.tools.sky.com',
  plusnet: 'imap.plus.net',
  gmx_com: 'imap.gmx.com',
  gmx_de: 'imap.gmx.net',
  web_de: 'imap.web.de',
  tonline: 'secureimap.t-online.de',
  freenet: 'mx.freenet.de',
  orange_fr: 'imap.orange.fr',
  sfr_fr: 'imap.sfr.fr',
  free_fr: 'imap.free.fr',
  laposte_fr: 'imap.laposte.net',
  ziggo: 'imap.ziggo.nl',
  kpn: 'imap.kpnmail.nl',
  swisscom: 'imaps.bluewin.ch',
  sunrise: 'imap.sunrise.ch',
  libero: 'imapmail.libero.it',
  virgilio: 'in.virgilio.it',
  rediffmail_pro: 'imap.rediffmailpro.com',
  rediffmail: 'imap.rediffmail.com',
  yandex: 'imap.yandex.com',
  mail_ru: 'imap.mail.ru',
  rambler: 'imap.rambler.ru',
  telstra: 'imap.telstra.com',
  optus: 'mail.optusnet.com.au',
  iinet: 'mail.iinet.net.au',
  tpg: 'mail.tpg.com.au',
  spark_nz: 'imap.xtra.co.nz',
});

// The names of the rows named by their provider's web domain (settings).
const NAMES = Object.freeze({
  mailbox_org: 'mailbox.org',
  web_de: 'WEB.DE',
  freenet: 'freenet.de',
  free_fr: 'Free.fr',
  mail_ru: 'Mail.ru',
});

export const IMAP_PRESETS = [
  ['custom', 'Custom IMAP Server', HOSTS.custom, '993', 'SSL/TLS', 'Custom'],
  ['yahoo', 'Yahoo Mail', HOSTS.yahoo, '993', 'SSL/TLS', 'Global'],
  ['aol', 'AOL Mail', HOSTS.aol, '993', 'SSL/TLS', 'Global'],
  ['outlook_com', 'Outlook / Hotmail / Live', HOSTS.outlook_com, '993', 'SSL/TLS', 'Global'],
  ['icloud', 'iCloud Mail (Apple)', HOSTS.icloud, '993', 'SSL/TLS', 'Global'],
  ['fastmail', 'Fastmail', HOSTS.fastmail, '993', 'SSL/TLS', 'Global'],
  ['mailbox_org', NAMES.mailbox_org, HOSTS.mailbox_org, '993', 'SSL/TLS', 'Global'],
  ['posteo', 'Posteo', HOSTS.posteo, '993', 'SSL/TLS', 'Global'],
  ['mailfence', 'Mailfence', HOSTS.mailfence, '993', 'SSL/TLS', 'Global'],
  ['runbox', 'Runbox', HOSTS.runbox, '993', 'SSL/TLS', 'Global'],
  ['proton_bridge', 'Proton Mail (Bridge)', HOSTS.proton_bridge, '1143', 'STARTTLS', 'Global'],
  ['cpanel', 'cPanel / Webmail', HOSTS.cpanel, '993', 'SSL/TLS', 'Hosting'],
  ['rackspace', 'Rackspace Email', HOSTS.rackspace, '993', 'SSL/TLS', 'Hosting'],
  ['godaddy', 'GoDaddy Email', HOSTS.godaddy, '993', 'SSL/TLS', 'Hosting'],
  ['ionos_us', 'IONOS / 1&1 (US & Global)', HOSTS.ionos_us, '993', 'SSL/TLS', 'Hosting'],
  ['ionos_eu', 'IONOS / 1&1 (Europe)', HOSTS.ionos_eu, '993', 'SSL/TLS', 'Hosting'],
  ['ovh', 'OVHcloud Email', HOSTS.ovh, '993', 'SSL/TLS', 'Hosting'],
  ['bluehost', 'Bluehost', HOSTS.bluehost, '993', 'SSL/TLS', 'Hosting'],
  ['hostgator', 'HostGator', HOSTS.hostgator, '993', 'SSL/TLS', 'Hosting'],
  ['siteground', 'SiteGround', HOSTS.siteground, '993', 'SSL/TLS', 'Hosting'],
  ['namecheap', 'Namecheap (Private Email)', HOSTS.namecheap, '993', 'SSL/TLS', 'Hosting'],
  ['dreamhost', 'DreamHost', HOSTS.dreamhost, '993', 'SSL/TLS', 'Hosting'],
  ['inmotion', 'InMotion Hosting', HOSTS.inmotion, '993', 'SSL/TLS', 'Hosting'],
  ['a2hosting', 'A2 Hosting', HOSTS.a2hosting, '993', 'SSL/TLS', 'Hosting'],
  ['hostinger_imap', 'Hostinger IMAP', HOSTS.hostinger_imap, '993', 'SSL/TLS', 'Hosting'],
  ['comcast', 'Comcast / Xfinity', HOSTS.comcast, '993', 'SSL/TLS', 'North America'],
  ['att', 'AT&T Mail', HOSTS.att, '993', 'SSL/TLS', 'North America'],
  ['verizon', 'Verizon Mail', HOSTS.verizon, '993', 'SSL/TLS', 'North America'],
  ['spectrum', 'Spectrum / Charter', HOSTS.spectrum, '993', 'SSL/TLS', 'North America'],
  ['cox', 'Cox Mail', HOSTS.cox, '993', 'SSL/TLS', 'North America'],
  ['centurylink', 'CenturyLink', HOSTS.centurylink, '993', 'SSL/TLS', 'North America'],
  ['earthlink', 'EarthLink', HOSTS.earthlink, '993', 'SSL/TLS', 'North America'],
  ['rogers', 'Rogers Mail (Canada)', HOSTS.rogers, '993', 'SSL/TLS', 'Canada'],
  ['bell', 'Bell Mail (Canada)', HOSTS.bell, '993', 'SSL/TLS', 'Canada'],
  ['shaw', 'Shaw Mail (Canada)', HOSTS.shaw, '993', 'SSL/TLS', 'Canada'],
  ['telus', 'Telus (Canada)', HOSTS.telus, '993', 'SSL/TLS', 'Canada'],
  ['bt_internet', 'BT Mail / Yahoo', HOSTS.bt_internet, '993', 'SSL/TLS', 'UK'],
  ['virgin_media', 'Virgin Media', HOSTS.virgin_media, '993', 'SSL/TLS', 'UK'],
  ['talktalk', 'TalkTalk', HOSTS.talktalk, '993', 'SSL/TLS', 'UK'],
  ['sky_uk', 'Sky UK', HOSTS.sky_uk, '993', 'SSL/TLS', 'UK'],
  ['plusnet', 'Plusnet (UK)', HOSTS.plusnet, '993', 'SSL/TLS', 'UK'],
  ['gmx_com', 'GMX Mail (Global)', HOSTS.gmx_com, '993', 'SSL/TLS', 'Europe'],
  ['gmx_de', 'GMX Mail (Germany)', HOSTS.gmx_de, '993', 'SSL/TLS', 'Germany'],
  ['web_de', NAMES.web_de, HOSTS.web_de, '993', 'SSL/TLS', 'Germany'],
  ['tonline', 'T-Online (Deutsche Telekom)', HOSTS.tonline, '993', 'SSL/TLS', 'Germany'],
  ['freenet', NAMES.freenet, HOSTS.freenet, '993', 'SSL/TLS', 'Germany'],
  ['orange_fr', 'Orange Mail', HOSTS.orange_fr, '993', 'SSL/TLS', 'France'],
  ['sfr_fr', 'SFR Mail', HOSTS.sfr_fr, '993', 'SSL/TLS', 'France'],
  ['free_fr', NAMES.free_fr, HOSTS.free_fr, '993', 'SSL/TLS', 'France'],
  ['laposte_fr', 'La Poste', HOSTS.laposte_fr, '993', 'SSL/TLS', 'France'],
  ['ziggo', 'Ziggo Mail', HOSTS.ziggo, '993', 'SSL/TLS', 'Netherlands'],
  ['kpn', 'KPN Mail', HOSTS.kpn, '993', 'SSL/TLS', 'Netherlands'],
  ['swisscom', 'Bluewin / Swisscom', HOSTS.swisscom, '993', 'SSL/TLS', 'Switzerland'],
  ['sunrise', 'Sunrise Mail', HOSTS.sunrise, '993', 'SSL/TLS', 'Switzerland'],
  ['libero', 'Libero Mail (Italy)', HOSTS.libero, '993', 'SSL/TLS', 'Italy'],
  ['virgilio', 'Virgilio Mail (Italy)', HOSTS.virgilio, '993', 'SSL/TLS', 'Italy'],
  ['rediffmail_pro', 'Rediffmail Enterprise', HOSTS.rediffmail_pro, '993', 'SSL/TLS', 'India'],
  ['rediffmail', 'Rediffmail', HOSTS.rediffmail, '993', 'SSL/TLS', 'India'],
  ['yandex', 'Yandex Mail', HOSTS.yandex, '993', 'SSL/TLS', 'Asia / Russia'],
  ['mail_ru', NAMES.mail_ru, HOSTS.mail_ru, '993', 'SSL/TLS', 'Russia / Europe'],
  ['rambler', 'Rambler', HOSTS.rambler, '993', 'SSL/TLS', 'Russia'],
  ['telstra', 'Telstra / BigPond', HOSTS.telstra, '993', 'SSL/TLS', 'Australia'],
  ['optus', 'Optus', HOSTS.optus, '993', 'SSL/TLS', 'Australia'],
  ['iinet', 'iiNet', HOSTS.iinet, '993', 'SSL/TLS', 'Australia'],
  ['tpg', 'TPG Mail', HOSTS.tpg, '993', 'SSL/TLS', 'Australia'],
  ['spark_nz', 'Spark Mail', HOSTS.spark_nz, '993', 'SSL/TLS', 'New Zealand'],
].map(([id, name, host, port, security, region]) => Object.freeze({ id, name, host, port, security, region }));

export const presetById = (id) => IMAP_PRESETS.find((p) => p.id === id);

// The rows a search text shows, in table order.
export function searchPresets(text) {
  const q = String(text ?? '').toLowerCase();
  if (q === '') return IMAP_PRESETS;
  return IMAP_PRESETS.filter(
    (p) =>
      p.name.toLowerCase().includes(q) ||
      p.host.toLowerCase().includes(q) ||
      p.region.toLowerCase().includes(q) ||
      p.security.toLowerCase().includes(q) ||
      p.port.includes(q),
  );
}

// The preset found again from a restored server name: the first row other
// than "custom" whose host equals it in any letter case, else "custom".
export function presetForServer(serverName) {
  const s = String(serverName ?? '').toLowerCase();
  const row = s === '' ? null : IMAP_PRESETS.find((p) => p.id !== 'custom' && p.host.toLowerCase() === s);
  return row ? row.id : 'custom';
}

// What picking `preset` changes: presetId and, unless it is "custom", the
// server name, the port and the security.
export function pickImapPreset(preset) {
  if (preset.id === 'custom') return { presetId: 'custom' };
  const out = { presetId: preset.id, serverName: preset.host, serverPort: preset.port };
  if (preset.security) out.encryption = preset.security;
  return out;
}

// The port text after choosing the security `security` with port text `port`.
export function portForSecurity(security, port) {
  if (security === 'STARTTLS' && port === '993') return '143';
  if (security === 'SSL/TLS' && port === '143') return '993';
  if (security === 'None' && port === '993') return '143';
  return port;
}
