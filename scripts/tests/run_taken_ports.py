#!/usr/bin/env python3
"""scripts/run stops at once, before set-up and build, when an address it would listen on is taken,
and names the port and the setting that moves it."""
import os
import socket
import subprocess
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
SETTINGS = ["TOVEK_LISTEN", "TOVEK_MAIL_STANDIN_LISTEN", "TOVEK_PAYMENT_STANDIN_LISTEN"]


def free_address():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return "127.0.0.1:%d" % s.getsockname()[1]


failures = 0
for taken_setting in SETTINGS:
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen()
        port = listener.getsockname()[1]
        env = {k: v for k, v in os.environ.items()
               if k not in SETTINGS and k not in ("TOVEK_RESEND_API_URL", "TOVEK_STRIPE_API_URL")}
        for setting in SETTINGS:
            env[setting] = "127.0.0.1:%d" % port if setting == taken_setting else free_address()
        run = subprocess.run(["bash", os.path.join(ROOT, "scripts/run")], env=env, cwd=ROOT,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=120)
    problems = []
    if run.returncode != 1:
        problems.append("exit status %d, not 1" % run.returncode)
    if "port %d on 127.0.0.1 is already in use" % port not in run.stderr:
        problems.append("the message does not name the taken port")
    if "set %s to another address" % taken_setting not in run.stderr:
        problems.append("the message does not name %s" % taken_setting)
    if "setup:" in run.stdout + run.stderr:
        problems.append("set-up ran before the check")
    status = "ok" if not problems else "FAILED: " + "; ".join(problems)
    print("%s taken: %s" % (taken_setting, status))
    if problems:
        print(run.stdout + run.stderr)
        failures += 1
sys.exit(1 if failures else 0)
