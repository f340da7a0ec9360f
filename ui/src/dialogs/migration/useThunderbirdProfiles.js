// The Thunderbird profiles of this system, asked of the engine each time the
// target becomes "thunderbird", and the chosen profile path. A stored
// sign-in's profile stays chosen while the listing still holds it.
import { useCallback, useRef, useState } from 'react';
import { executeEngine } from '../../platform/index.js';
import { listThunderbirdProfilesRequest } from '../../protocol/requests.js';
import { readProfilesReply } from '../../protocol/replies.js';
import { isTermination } from '../../protocol/runs.js';

export function useThunderbirdProfiles() {
  const [list, setList] = useState([]);
  const [path, setPath] = useState('');
  const [loading, setLoading] = useState(false);
  // Set when the last listing failed (the engine ended, the call failed, or
  // the engine answered with an error and no list): that is no empty
  // listing. The engine's reason, when it gave one.
  const [failed, setFailed] = useState(false);
  const [reason, setReason] = useState('');
  const stored = useRef('');

  const load = useCallback(async () => {
    // A listing that failed offers no profile, not the last listing's.
    const fail = () => {
      setFailed(true);
      setList([]);
      setPath('');
    };
    setLoading(true);
    setFailed(false);
    setReason('');
    // An engine that ended by itself while listing is asked once more (a
    // new one starts), as a listing a kill of the page ended is.
    for (let attempt = 0; attempt < 2; attempt += 1) {
      try {
        const reply = readProfilesReply(await executeEngine(listThunderbirdProfilesRequest(), { again: true }));
        if (reply.error) console.log('Sidecar returned error:', reply.error);
        if (reply.error && !reply.profiles) {
          fail();
          setReason(String(reply.error));
        }
        if (reply.profiles) {
          setList(reply.profiles);
          if (reply.profiles.length > 0) {
            const kept = stored.current && reply.profiles.some((p) => p.path === stored.current);
            setPath(kept ? stored.current : reply.profiles[0].path);
          }
        }
        break;
      } catch (e) {
        console.log('Failed to load the Thunderbird profiles', e);
        if (attempt === 1 || !isTermination(e)) fail();
        else continue;
        break;
      }
    }
    setLoading(false);
  }, []);

  // The profile of a restored sign-in ('' when none).
  const remember = useCallback((profilePath) => {
    stored.current = profilePath || '';
    if (stored.current) setPath(stored.current);
  }, []);

  return { list, path, setPath, loading, failed, reason, load, remember };
}
