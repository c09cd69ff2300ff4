#!/usr/bin/python3
"""Quitting the window while a transfer runs, under a private Xvfb.

    window_transfer_quit_test.py CASE --pelko PATH --xhelper PATH

The page's calls go through the window's own bridge (PELKO_TEST_SCRIPT, see window_test.py);
the session is a throwaway sshd's.
"""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from window_test import cases_of, run_cases, check, probe, start_logged_sshd  # noqa: E402


# Opens a session, starts a folder upload and quits once the upload has sent
# %(progress)d progress events (0: as soon as the upload was taken, while it walks its tree).
UPLOAD_QUIT = r"""
(async () => {
  const h = window.webkit.messageHandlers.pelko;
  const say = (k, v) => console.log('PROBE ' + k + ' ' + JSON.stringify(v));
  // The page's own scripts may still be starting when this runs; once they have, every
  // event passes through its one-event entry.
  for (let i = 0; i < 400 && typeof window.__api === 'undefined'; i++) await new Promise((r) => setTimeout(r, 50));
  let progress = 0;
  const inner = window.__pelkoEvent;
  window.__pelkoEvent = (n, p) => {
    if (n === 'sftp_progress') progress++;
    if (typeof inner === 'function') inner(n, p);
  };
  await h.postMessage({cmd: 'plugin:event|listen', args: {event: 'sftp_progress', handler: 996}});
  try {
    const info = await h.postMessage({cmd: 'session_open', args: {req: {id: 'u1', host: '127.0.0.1',
        port: %(port)d, user: 'pelko-pw', auth: {kind: 'password', password: '%(password)s'}}}});
    say('opened', info.state);
  } catch (e) { say('opened', 'err ' + String(e && e.message || e)); return; }
  h.postMessage({cmd: 'sftp_upload_dir', args: {id: 'u1', local: '%(local)s', remote: '%(remote)s', task: 'q'}})
    .catch(() => {});
  await h.postMessage({cmd: 'app_ping', args: {}});
  while (progress < %(progress)d) await new Promise((r) => setTimeout(r, 10));
  say('quitting', progress);
  h.postMessage({cmd: 'app_quit', args: {}});
})();
"""


def case_quit_during_folder_upload(env):
    # 15,000 small files: walking them takes a while, and the copy runs them several at a
    # time as jobs of the session's lane, which stops taking jobs while the program ends.
    tree = os.path.join(env.tmp, "tree")
    for d in range(150):
        os.makedirs(os.path.join(tree, "d%d" % d))
        for f in range(100):
            with open(os.path.join(tree, "d%d" % d, "f%d" % f), "wb") as out:
                out.write(b"x" * (200 + f))
    for n, (phase, progress) in enumerate([("walking", 0), ("copying", 2)]):
        server, port, _ = start_logged_sshd(env, "sshd-%d" % n)
        remote = tempfile.mkdtemp(prefix="remote-", dir=env.tmp)
        os.chmod(env.tmp, 0o755)
        os.chmod(remote, 0o777)
        app = env.start(name="app-%s" % phase, PELKO_LOG="app=info", script=UPLOAD_QUIT % {
            "port": port, "password": "pelko-test-password", "local": tree, "remote": remote + "/copy",
            "progress": progress})
        check(probe(app, "opened") == "connected", "%s: session opened" % phase)
        probe(app, "quitting")
        code = app.wait_exit()
        check("terminate called" not in app.text(), "%s: the program aborted:\n%s" % (phase, app.text()[-3000:]))
        check(code == 0, "%s: quitting ends the program with 0 (got %s)" % (phase, code))
        check("shutdown did not finish" not in app.text(), "%s: the end finished in time" % phase)
        server.terminate()


if __name__ == "__main__":
    sys.exit(run_cases(cases_of(globals())))
