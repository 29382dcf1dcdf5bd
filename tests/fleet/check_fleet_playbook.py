#!/usr/bin/env python3
"""The fleet playbook of the documentation, run by ansible-playbook against simulated boxes.

Two show computers are aliases of this machine (a local connection each), each with its own
directory for the settings file and its own simulated boxes on pseudo-terminals, written by the
real torvikctl:
  1. every box answers: the play succeeds, each host's results file is valid against the output
     schema and says verified for each of its boxes, and the boxes then hold the file; the file
     switches the boxes into Companion Mode, so it goes through only with the playbook's
     allow-companion setting;
  2. one host has a box that stores nothing for one button and a box that is unplugged during
     the write: that host fails, naming both boxes and what became of them, and its results are
     still collected; the other host succeeds;
  3. the Companion Mode file without the allow-companion setting: the host fails, and its
     failure names the playbook's setting, not torvikctl's option.

Usage: check_fleet_playbook.py --ansible-playbook PROGRAM --torvikctl PROGRAM --simulator PROGRAM
           --playbook PLAYBOOK --schema OUTPUT_SCHEMA --settings SETTINGS_FILE
"""

import argparse
import json
import os
import re
import signal
import subprocess
import sys
import tempfile
import time
from pathlib import Path

import jsonschema

PLAY_TIMEOUT_S = 300


class Simulators:
    """Simulated boxes, each on its own pseudo-terminal, stopped with SIGTERM when done."""

    def __init__(self, program):
        self.program = program
        self.processes = []

    def start(self, *options):
        process = subprocess.Popen([self.program, *options], stdout=subprocess.PIPE, text=True)
        self.processes.append(process)
        port = process.stdout.readline().strip()
        if not port.startswith("/dev/"):
            raise RuntimeError(f"torvik-sim {' '.join(options)} printed {port!r}, not its port")
        return port

    def stop(self):
        for process in self.processes:
            if process.poll() is None:
                process.terminate()
        for process in self.processes:
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
            process.stdout.close()


def clean_environment(scratch):
    """Ansible with no configuration of the user's or the machine's, writing only in scratch."""
    config = scratch / "ansible.cfg"
    config.write_text("")
    env = {key: value for key, value in os.environ.items() if not key.startswith("ANSIBLE_")}
    env.update(
        HOME=str(scratch / "home"),
        ANSIBLE_CONFIG=str(config),
        ANSIBLE_LOCAL_TEMP=str(scratch / "ansible-local"),
        ANSIBLE_REMOTE_TEMP=str(scratch / "ansible-remote"),
        ANSIBLE_NOCOLOR="1",
        ANSIBLE_RETRY_FILES_ENABLED="0",
        ANSIBLE_LOCALHOST_WARNING="0",
    )
    (scratch / "home").mkdir()
    return env


def write_inventory(path, hosts):
    """hosts: {name: (directory for the settings file, [ports])}."""
    lines = ["[show_computers]"]
    for name, (host_dir, ports) in hosts.items():
        port_options = " ".join(f"--port {port}" for port in ports)
        lines.append(f'{name} torvik_host_dir={host_dir} torvik_ports="{port_options}"')
    lines += ["", "[show_computers:vars]", "ansible_connection=local",
              "ansible_python_interpreter=/usr/bin/python3", ""]
    path.write_text("\n".join(lines))


def run_playbook(args, env, inventory, settings, results_dir, *extra_vars):
    command = [args.ansible_playbook, "-i", str(inventory), args.playbook,
               "-e", f"torvik_settings_file={settings}", "-e", f"torvik_results_dir={results_dir}",
               "-e", f"torvikctl={args.torvikctl}"]
    for extra in extra_vars:
        command += ["-e", extra]
    started = time.monotonic()
    # A session of its own, so that a timeout or SIGTERM stops ansible-playbook's workers and the
    # torvikctl they run too, before the scratch directory they write in is removed.
    with subprocess.Popen(command, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, start_new_session=True) as play:
        try:
            output, _ = play.communicate(timeout=PLAY_TIMEOUT_S)
        except BaseException:
            os.killpg(play.pid, signal.SIGKILL)
            play.wait()
            raise
    print(output)
    print(f"ansible-playbook exited with {play.returncode} after {time.monotonic() - started:.1f} s")
    return play.returncode, output


class Checks:
    def __init__(self, schema):
        self.validator = jsonschema.Draft202012Validator(schema)
        self.failures = []

    def expect(self, condition, what):
        if not condition:
            self.failures.append(what)
            print(f"FAIL: {what}")

    def results(self, path, ports):
        """The host's collected results: one valid write document naming exactly these ports."""
        if not path.is_file():
            self.expect(False, f"{path.name} was not collected")
            return None
        try:
            document = json.loads(path.read_text())
        except json.JSONDecodeError as error:
            self.expect(False, f"{path.name} is not JSON: {error}")
            return None
        errors = [f"{'/'.join(map(str, e.absolute_path))}: {e.message}"
                  for e in self.validator.iter_errors(document)]
        self.expect(not errors, f"{path.name} is not valid against the schema: {errors}")
        self.expect(document.get("command") == "write", f"{path.name} is not from write")
        boxes = {box.get("port"): box for box in document.get("boxes", [])}
        self.expect(sorted(boxes) == sorted(ports),
                    f"{path.name} names the ports {sorted(boxes)}, not {sorted(ports)}")
        return boxes if not errors else None

    def recap(self, output, host, failed):
        line = re.search(rf"^{re.escape(host)}\s*:.*\bfailed=(\d+)", output, re.MULTILINE)
        self.expect(line is not None and (int(line.group(1)) > 0) == failed,
                    f"the play recap does not show {host} as {'failed' if failed else 'ok'}")


def main():
    parser = argparse.ArgumentParser()
    for option in ("--ansible-playbook", "--torvikctl", "--simulator", "--playbook", "--schema",
                   "--settings"):
        parser.add_argument(option, required=True)
    args = parser.parse_args()
    # CTest's timeout sends SIGTERM: stop the simulators on the way out.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped by SIGTERM"))

    checks = Checks(json.loads(Path(args.schema).read_text()))
    simulators = Simulators(args.simulator)
    with tempfile.TemporaryDirectory(prefix="fleet-playbook-") as scratch_name:
        scratch = Path(scratch_name)
        env = clean_environment(scratch)
        show = json.loads(Path(args.settings).read_text())
        plain_show = scratch / "show.json"
        plain_show.write_text(json.dumps(show))
        companion_show = scratch / "companion-show.json"
        companion_show.write_text(json.dumps({**show, "midi_mode": "Companion (Serial)"}))
        results_dir = scratch / "results"
        inventory = scratch / "inventory.ini"
        try:
            left = [simulators.start(), simulators.start()]
            right_good = simulators.start()
            right_unstored = simulators.start("--unstored-button", "GO")
            right_unplugged = simulators.start("--hang-up-after", "4")

            print("== Every box answers")
            write_inventory(inventory, {"stage-left": (scratch / "left", left),
                                        "stage-right": (scratch / "right", [right_good])})
            status, _ = run_playbook(args, env, inventory, companion_show, results_dir,
                                     "torvik_allow_companion=true")
            checks.expect(status == 0, "the play did not succeed")
            for host, ports in (("stage-left", left), ("stage-right", [right_good])):
                boxes = checks.results(results_dir / f"{host}.json", ports) or {}
                for port, box in boxes.items():
                    checks.expect(box["status"] == "verified" and box["exit_status"] == 0,
                                  f"{host} {port}: {box['status']}, not verified")
                for port in ports:
                    verify = subprocess.run([args.torvikctl, "verify", str(companion_show),
                                             "--port", port], capture_output=True, text=True,
                                            timeout=60, check=False)
                    checks.expect(verify.returncode == 0,
                                  f"{port} does not hold the file afterwards: {verify.stdout}")

            print("== One show computer with a box that stores nothing for GO, one that is "
                  "unplugged during the write, and a port name that a shell would run")
            injected = scratch / "INJECTED"
            shell_word = f";touch${{IFS}}{injected};"  # no space: one word of torvik_ports
            right = [right_good, right_unstored, right_unplugged, shell_word]
            write_inventory(inventory, {"stage-left": (scratch / "left", left),
                                        "stage-right": (scratch / "right", right)})
            status, output = run_playbook(args, env, inventory, plain_show, results_dir)
            # 2: a host failed (a playbook that ansible cannot run gives 1 or 4).
            checks.expect(status == 2, "the play did not fail a host")
            checks.recap(output, "stage-left", failed=False)
            checks.recap(output, "stage-right", failed=True)
            left_boxes = checks.results(results_dir / "stage-left.json", left) or {}
            checks.expect(all(box["status"] == "verified" for box in left_boxes.values()),
                          "stage-left's boxes were not all verified")
            right_boxes = checks.results(results_dir / "stage-right.json", right) or {}
            if right_boxes:
                expected = {right_good: "verified", right_unstored: "differs",
                            right_unplugged: "partial", shell_word: "not-found"}
                for port, status in expected.items():
                    checks.expect(right_boxes[port]["status"] == status,
                                  f"stage-right {port}: {right_boxes[port]['status']}, "
                                  f"not {status}")
                checks.expect([d["part"] for d in right_boxes[right_unstored]["differences"]]
                              == ["GO"], "the box that stores nothing for GO differs elsewhere")
            failure = re.search(r"^fatal: \[stage-right\]: FAILED! => (.*)$", output,
                                re.MULTILINE)
            message = "\n".join(json.loads(failure.group(1))["msg"]) if failure else ""
            checks.expect(failure is not None, "stage-right did not fail")
            for port, status in ((right_unstored, "differs"), (right_unplugged, "partial")):
                checks.expect(f"{port} {status}: " in message,
                              f"the failure does not name {port} {status}: {message!r}")
            checks.expect(f"{right_good} " not in message,
                          f"the failure names the box that was written: {message!r}")
            checks.expect(not injected.exists(), "a port name was run by the shell")

            print("== The Companion Mode file again, without the playbook's setting")
            write_inventory(inventory, {"stage-left": (scratch / "left", left)})
            status, output = run_playbook(args, env, inventory, companion_show, results_dir)
            checks.expect(status == 2, "the play did not fail the host")
            left_boxes = checks.results(results_dir / "stage-left.json", left) or {}
            checks.expect(all(box["status"] == "refused" for box in left_boxes.values()),
                          "stage-left's boxes were not all refused")
            failure = re.search(r"^fatal: \[stage-left\]: FAILED! => (.*)$", output,
                                re.MULTILINE)
            message = "\n".join(json.loads(failure.group(1))["msg"]) if failure else ""
            checks.expect("set torvik_allow_companion=true" in message
                          and "--allow-companion" not in message,
                          f"the failure does not name the playbook's setting: {message!r}")
        finally:
            simulators.stop()

    if checks.failures:
        print(f"{len(checks.failures)} check(s) failed")
        return 1
    print("The fleet playbook wrote, failed and collected as documented")
    return 0


if __name__ == "__main__":
    sys.exit(main())
