#!/usr/bin/env python3
"""The settings file's documentation against the tool's reader.

The example must validate against the JSON Schema and be read by settings_file_check; each
invalid file of the table must be refused by the reader with the expected problem line, and by
the schema too wherever JSON Schema can state the rule. Valid variants must pass both.

Usage: check_settings_docs.py --schema SCHEMA --example EXAMPLE --checker SETTINGS_FILE_CHECK
"""

import argparse
import copy
import json
import subprocess
import sys
import tempfile
from pathlib import Path

import jsonschema


def setting(path, value):
    def change(doc):
        for key in path[:-1]:
            doc = doc[key]
        doc[path[-1]] = value
    return change


def removing(path):
    def change(doc):
        for key in path[:-1]:
            doc = doc[key]
        del doc[path[-1]]
    return change


def both(*changes):
    def change(doc):
        for one in changes:
            one(doc)
    return change


def button(name, value):
    return setting(["buttons", name], value)


NOT_BYTES = ('is not bytes as hex pairs separated by single spaces, such as '
             '"F0 7F 7F 06 01 F7"')

VALID = [
    ("mode code without a name", setting(["midi_mode"], 200)),
    ("Companion Mode with Rapid Mode",
     both(setting(["midi_mode"], "Companion (Serial)"), setting(["rapid_mode"], True))),
    ("Companion Mode without Rapid Mode",
     both(setting(["midi_mode"], "Companion (Serial)"), setting(["rapid_mode"], False))),
    ("every message type", both(
        button("GO", {"type": "Note Off", "channel": 16, "value1": 0, "value2": 0}),
        button("STOP", {"type": "Aftertouch Poly", "channel": 3, "value1": 60, "value2": 1}),
        button("NEXT", {"type": "Channel Pressure", "channel": 2, "value1": 127}),
        button("LAST", {"type": "MMC", "command": "Punch Out / Record Exit"}))),
    ("stored forms", both(
        button("GO", {"raw": "", "flags": 0}),
        button("STOP", {"raw": "f0 7f 01 06 02 f7", "flags": 1}),
        button("NEXT", {"raw": " ".join(["7F"] * 32), "flags": 255}))),
    ("whole number with a fraction", setting(["buttons", "GO", "channel"], 1.0)),
]

# (name, change, the reader's problem line, whether JSON Schema can state the rule)
INVALID = [
    ("another format", setting(["format"], "torvik-settings"),
     'not a TORVIK 2 settings file (its "format" is "torvik-settings", not '
     '"torvik2-settings")', True),
    ("another version", setting(["version"], 2),
     "version: 2 is not understood: this program reads version 1", True),
    ("mode missing", removing(["midi_mode"]), "midi_mode: missing", True),
    ("unknown key", setting(["colour"], "red"), 'top level: unknown key "colour"', True),
    ("unknown mode name", setting(["midi_mode"], "Learn"),
     'midi_mode: "Learn" is not a MIDI mode (MSC, Program Change, Learn Mode, Companion '
     '(Serial))', True),
    ("mode code with a name", setting(["midi_mode"], 3),
     'midi_mode: 3 is Companion (Serial); write "Companion (Serial)"', True),
    ("mode code too large", setting(["midi_mode"], 256),
     "midi_mode: 256 is not a mode code from 0 to 255", True),
    ("rapid_mode as text", setting(["rapid_mode"], "yes"),
     'rapid_mode: expected true or false, found "yes"', True),
    ("time too long", setting(["debounce_press_ms"], 65536),
     "debounce_press_ms: 65536 is not a time from 0 to 65535 ms", True),
    ("negative time", setting(["debounce_scroll_ms"], -1),
     "debounce_scroll_ms: -1 is not a time from 0 to 65535 ms", True),
    ("time not whole", setting(["debounce_press_ms"], 2.5),
     "debounce_press_ms: 2.5 is not a whole number; expected a time from 0 to 65535 ms", True),
    ("button missing", removing(["buttons", "GO"]), "buttons.GO: missing", True),
    ("unknown button", setting(["buttons", "PLAY"], {"raw": "", "flags": 0}),
     'buttons: unknown key "PLAY" (the buttons are GO, STOP, NEXT, LAST, LOAD, PAUSE)', True),
    ("channel 17", setting(["buttons", "GO", "channel"], 17),
     "buttons.GO.channel: 17 is not a channel from 1 to 16", True),
    ("channel 0", setting(["buttons", "GO", "channel"], 0),
     "buttons.GO.channel: 0 is not a channel from 1 to 16", True),
    ("value1 128", setting(["buttons", "GO", "value1"], 128),
     "buttons.GO.value1: 128 is not a value from 0 to 127", True),
    ("value2 missing", removing(["buttons", "GO", "value2"]), "buttons.GO.value2: missing", True),
    ("value2 on Program Change", setting(["buttons", "NEXT", "value2"], 0),
     "buttons.NEXT.value2: Program Change has no value2", True),
    ("value2 on Channel Pressure",
     button("NEXT", {"type": "Channel Pressure", "channel": 1, "value1": 1, "value2": 1}),
     "buttons.NEXT.value2: Channel Pressure has no value2", True),
    ("unknown type", setting(["buttons", "NEXT", "type"], "Program"),
     'buttons.NEXT.type: "Program" is not a message type (Note On, Note Off, Control Change, '
     'Program Change, Aftertouch Poly, Channel Pressure, Pitch Bend, MMC)', True),
    ("channel on MMC", setting(["buttons", "STOP", "channel"], 1),
     "buttons.STOP.channel: MMC has no channel", True),
    ("unknown MMC command", setting(["buttons", "STOP", "command"], "Halt"),
     'buttons.STOP.command: "Halt" is not an MMC command (Stop, Play, Deferred Play, Fast '
     'Forward, Rewind, Record, Punch Out / Record Exit, Record Pause, Pause)', True),
    ("unknown key in a button", setting(["buttons", "STOP", "colour"], "red"),
     'buttons.STOP: unknown key "colour"', True),
    ("empty button", button("STOP", {}),
     'buttons.STOP: expected "type" with its values, or "raw" and "flags"', True),
    ("both forms", setting(["buttons", "STOP", "flags"], 1),
     'buttons.STOP: mixes the two forms of a message: either "type" with its values, or "raw" '
     'and "flags"', True),
    ("half a byte", setting(["buttons", "LOAD", "raw"], "F0 4"),
     'buttons.LOAD.raw: "F0 4" ' + NOT_BYTES, True),
    ("two spaces", setting(["buttons", "LOAD", "raw"], "F0  F7"),
     'buttons.LOAD.raw: "F0  F7" ' + NOT_BYTES, True),
    ("trailing space", setting(["buttons", "LOAD", "raw"], "F0 F7 "),
     'buttons.LOAD.raw: "F0 F7 " ' + NOT_BYTES, True),
    ("33 bytes", setting(["buttons", "LOAD", "raw"], " ".join(["00"] * 33)),
     "buttons.LOAD.raw: 33 bytes; a button holds at most 32", True),
    ("flags 256", setting(["buttons", "LOAD", "flags"], 256),
     "buttons.LOAD.flags: 256 is not a flags byte from 0 to 255", True),
    ("flags missing", removing(["buttons", "LOAD", "flags"]), "buttons.LOAD.flags: missing", True),
]


def key_twice(text):
    """The same button twice: Python's json module keeps the last one, the reader refuses."""
    first = text.index('    "GO"')
    line = text[first:text.index("\n", first) + 1]
    return text.replace(line, line + line, 1)


class Checker:
    def __init__(self, schema_file, checker):
        schema = json.loads(Path(schema_file).read_text(encoding="utf-8"))
        jsonschema.Draft202012Validator.check_schema(schema)
        self.validator = jsonschema.Draft202012Validator(schema)
        self.checker = checker
        self.failures = []
        self.files = 0

    def reader(self, text):
        with tempfile.NamedTemporaryFile("w", suffix=".json", encoding="utf-8") as file:
            file.write(text)
            file.flush()
            done = subprocess.run([self.checker, file.name], capture_output=True, text=True,
                                  check=False)
        if done.returncode == 2:
            raise RuntimeError(done.stderr)
        return done.returncode == 0, done.stdout.splitlines()

    def schema_errors(self, text):
        return [error.message for error in self.validator.iter_errors(json.loads(text))]

    def expect_valid(self, name, text):
        self.files += 1
        errors = self.schema_errors(text)
        if errors:
            self.failures.append(f"{name}: the schema refuses it: {errors}")
        valid, problems = self.reader(text)
        if not valid:
            self.failures.append(f"{name}: the reader refuses it: {problems}")

    def expect_invalid(self, name, text, problem, schema_can_say):
        self.files += 1
        schema_refuses = bool(self.schema_errors(text))
        if schema_refuses != schema_can_say:
            said = "refuses" if schema_refuses else "accepts"
            self.failures.append(f"{name}: the schema {said} it")
        valid, problems = self.reader(text)
        if valid or problems != [problem]:
            self.failures.append(f"{name}: the reader says {problems}, expected [{problem!r}]")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--schema", required=True)
    parser.add_argument("--example", required=True)
    parser.add_argument("--checker", required=True)
    args = parser.parse_args()

    checker = Checker(args.schema, args.checker)
    example_text = Path(args.example).read_text(encoding="utf-8")
    example = json.loads(example_text)

    checker.expect_valid("the example", example_text)
    for name, change in VALID:
        doc = copy.deepcopy(example)
        change(doc)
        checker.expect_valid(name, json.dumps(doc, indent=2))
    for name, change, problem, schema_can_say in INVALID:
        doc = copy.deepcopy(example)
        change(doc)
        checker.expect_invalid(name, json.dumps(doc, indent=2), problem, schema_can_say)
    checker.expect_invalid("a key twice", key_twice(example_text),
                           'line 10, column 5: the key "GO" appears twice', False)

    for failure in checker.failures:
        print(failure)
    print(f"{checker.files} files, {len(checker.failures)} disagreements")
    return 1 if checker.failures else 0


if __name__ == "__main__":
    sys.exit(main())
