# The driver of tools/bench-pages: runs the test build of the program and
# talks to its control hook (JSON commands on standard input, "QMTEST"
# answers and window events on standard output).
import json, os, shutil, statistics, subprocess, tempfile, time

PROGRAM = os.environ["QM_BENCH_PROGRAM"]
ROUNDS = int(os.environ.get("QM_BENCH_ROUNDS", "3"))
FOLDERS = 20000
MESSAGES = 100000


class Program:
    def __init__(self, **environment):
        self.data = tempfile.mkdtemp(prefix="qm-bench-data-")
        env = dict(os.environ, QM_DATA_DIR=self.data, **environment)
        self.p = subprocess.Popen([PROGRAM], stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                  stderr=subprocess.DEVNULL, env=env, text=True, bufsize=1)
        self.seq = 0
        self.events = set()

    def _read(self, want_seq=None, want_event=None, limit=300):
        end = time.time() + limit
        while time.time() < end:
            line = self.p.stdout.readline()
            if not line:
                raise RuntimeError("the program ended")
            if not line.startswith("QMTEST "):
                continue
            msg = json.loads(line[7:])
            if "event" in msg:
                self.events.add(msg["window"] + ":" + msg["event"])
                if want_event and want_event in self.events:
                    return msg
            elif want_seq is not None and msg.get("seq") == want_seq:
                return msg
        raise RuntimeError("no answer")

    def wait_event(self, what):
        if what not in self.events:
            self._read(want_event=what)

    def command(self, cmd):
        self.seq += 1
        cmd = dict(cmd, seq=self.seq)
        self.p.stdin.write(json.dumps(cmd) + "\n")
        self.p.stdin.flush()
        return self._read(want_seq=self.seq)

    def eval(self, js):
        answer = self.command({"op": "eval", "window": "main", "js": js})
        if "error" in answer:
            raise RuntimeError(answer["error"])
        return answer["reply"]

    def close(self):
        self.p.kill()
        self.p.wait()
        shutil.rmtree(self.data, ignore_errors=True)


FRAMES = """
window.__maxFrame = 0;
let last = performance.now();
const tick = (t) => { window.__maxFrame = Math.max(window.__maxFrame, t - last); last = t;
  if (!window.__stopFrames) requestAnimationFrame(tick); };
requestAnimationFrame(tick);
return true;
"""

DRAWN = "await new Promise(r => requestAnimationFrame(() => requestAnimationFrame(r)));"

# What the page shows, read from its own elements: the folder pane's extent
# (a virtualised list is as tall as all its rows) and the list's item count.
SHOWN = f"""
const treeDrawn = () => {{
  const body = document.querySelector('[data-testid=folder-pane] .overflow-y-auto > div');
  const rows = body ? [...body.children] : [];
  if (rows.length < 2) return false;
  return body.offsetHeight >= rows[0].offsetHeight + {FOLDERS - 1} * rows[1].offsetHeight;
}};
const listed = () => parseInt(document.querySelector('[data-testid=list-count]')?.textContent ?? '0', 10);
const folderRow = (name) => [...document.querySelectorAll('[data-testid=folder-row]')].find(r => r.textContent.startsWith(name));
"""


def streamed(folder):
    prog = Program()
    try:
        prog.wait_event("main:shown")
        prog.wait_event("splashscreen:closed")
        prog.eval(FRAMES)
        prog.command({"op": "drop", "window": "main", "paths": [folder + "/bulk.pst"]})
        elapsed = prog.eval(SHOWN + f"""
          const t0 = performance.now();
          // The tree shows them all: its rows take their whole height.
          while (!treeDrawn()) await new Promise(r => setTimeout(r, 5));
          const inbox = () => folderRow('Inbox');
          while (!inbox()) await new Promise(r => setTimeout(r, 2));
          {DRAWN}
          window.__folderPhase = [performance.now() - t0, window.__maxFrame];
          window.__maxFrame = 0;
          // Load More is clicked as soon as the page shows its button ready
          // again (a watcher of the page's changes rather than a poll, so the
          // driver adds no waiting of its own to each page).
          const trace = window.__pageTrace = [];
          await new Promise((resolve) => {{
            let asked = -1, clicked = 0, first = 0;
            const check = () => {{
              const n = listed();
              if (first === 0 && n > asked && asked >= 0) first = performance.now();
              const label = document.querySelector('[data-testid=list-count]');
              if (n >= {MESSAGES} && label && label.textContent === '{MESSAGES} Items') {{
                watcher.disconnect(); clearInterval(backstop); resolve(); return;
              }}
              const more = document.querySelector('[data-testid=load-more]');
              if (more && !more.disabled && n > 0 && n % 500 === 0 && n !== asked) {{
                const now = performance.now();
                if (asked >= 0) trace.push([first - clicked, now - clicked]);
                asked = n; clicked = now; first = 0;
                more.click();
              }}
            }};
            const watcher = new MutationObserver(check);
            watcher.observe(document.body, {{ subtree: true, childList: true, attributes: true, characterData: true }});
            const backstop = setInterval(check, 50);
            inbox().click();
          }});
          {DRAWN}
          return performance.now() - t0;
        """)
        longest = prog.eval("window.__stopFrames = true; return window.__maxFrame;")
        phase = prog.eval("return window.__folderPhase;")
        trace = prog.eval("return window.__pageTrace;")
        if trace:
            firsts = sorted(t[0] for t in trace)
            alls = sorted(t[1] for t in trace)
            mid = len(trace) // 2
            print(f"  per page (median / 90th): click to first rows {firsts[mid]:.1f} / {firsts[len(trace) * 9 // 10]:.1f} ms, "
                  f"click to next click {alls[mid]:.1f} / {alls[len(trace) * 9 // 10]:.1f} ms", flush=True)
        print(f"  folder phase: {phase[0]:.0f} ms, longest frame {phase[1]:.0f} ms; rows phase longest frame {longest:.0f} ms", flush=True)
        longest = max(longest, phase[1])
        return elapsed, longest
    finally:
        prog.close()


def at_once():
    # An engine that never answers: the listing of the Inbox stays in flight,
    # so the rows handed in are the list's, as a listing's rows are.
    prog = Program(QM_ENGINE_SCENARIO="hang")
    try:
        prog.wait_event("main:shown")
        prog.wait_event("splashscreen:closed")
        return prog.eval(SHOWN + f"""
          const path = '/bench/bulk-at-once.pst';
          const lines = [];
          const rec = (f) => lines.push('PROGRESS_JSON:' + JSON.stringify({{ pstPath: path, folder: f }}));
          rec({{ entry_id: 'Q3-R', name: 'Bulk', is_root: true, parent_id: '', count: 0 }});
          rec({{ entry_id: 'Q3-BIG', name: 'Inbox', is_root: false, parent_id: 'Q3-R', count: {MESSAGES} }});
          let made = 2;
          for (let g = 0; made < {FOLDERS}; g++) {{
            const gid = 'Q3-G' + g;
            rec({{ entry_id: gid, name: 'Group ' + g, is_root: false, parent_id: 'Q3-R', count: 0 }}); made++;
            for (let k = 0; k < 99 && made < {FOLDERS}; k++, made++)
              rec({{ entry_id: gid + '-' + k, name: 'Folder ' + k, is_root: false, parent_id: gid, count: 0 }});
          }}
          for (let i = 0; i < {MESSAGES}; i++) {{
            const id = 'Q3-M' + String(i).padStart(6, '0');
            lines.push('PROGRESS_JSON:' + JSON.stringify({{ type: 'message', message: {{
              entry_id: id, sender: 'Sender ' + (i % 97), subject: 'Bulk message ' + i,
              date: '2024-05-06T07:08:09Z', has_attachments: false }} }}));
          }}
          // Handed to the page as the shell hands it engine lines: one batch
          // of "sidecar-log" events, in one script evaluation.
          const folders = lines.splice(0, {FOLDERS});
          const t0 = performance.now();
          window.__QM__._batch([0, 'sidecar-log', folders]);
          while (!treeDrawn() || !folderRow('Inbox')) await new Promise(r => setTimeout(r, 2));
          folderRow('Inbox').click();
          await new Promise(r => setTimeout(r, 0));
          window.__QM__._batch([0, 'sidecar-log', lines]);
          while (listed() !== {MESSAGES}) await new Promise(r => setTimeout(r, 2));
          {DRAWN}
          return performance.now() - t0;
        """)
    finally:
        prog.close()


def main():
    folder = tempfile.mkdtemp(prefix="qm-bench-files-")
    with open(folder + "/bulk.pst", "w") as f:
        f.write("not read by the test engine")
    streams, frames, onces = [], [], []
    try:
        for _ in range(ROUNDS):
            s, fr = streamed(folder)
            streams.append(s)
            frames.append(fr)
            onces.append(at_once())
    finally:
        shutil.rmtree(folder, ignore_errors=True)
    s = statistics.median(streams)
    o = statistics.median(onces)
    print(f"streamed by the engine (20,000 folders, 100,000 rows in 200 pages): {s:9.1f} ms")
    print(f"handed in at once in one evaluation:                             {o:9.1f} ms")
    print(f"ratio at once / streamed (goal >= 0.5):                           {o / s:9.2f}")
    print(f"longest frame while streaming (goal < 100 ms):                    {max(frames):9.1f} ms")


main()
