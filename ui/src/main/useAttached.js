// Attaches a listener once for the life of a component; `attach(live)`
// resolves with the function that detaches it, and wraps its handlers in
// `live`, which lets them act only while the component is mounted. Safe
// against the double mount of React's development checks: a listener that
// arrives after its effect was cleaned up is detached at once and hears
// nothing meanwhile.
import { useEffect } from 'react';

export function useAttached(attach, onFailure) {
  useEffect(() => {
    let detach = null;
    let gone = false;
    const live =
      (fn) =>
      (...args) => {
        if (!gone) fn(...args);
      };
    attach(live)
      .then((d) => {
        if (gone) d();
        else detach = d;
      })
      .catch(onFailure);
    return () => {
      gone = true;
      if (detach) detach();
    };
    // attach and onFailure are read once, at mount.
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
}
