#!/usr/bin/env python3
"""Checks torvikctl's --json output against its JSON Schema, for tests.

Reads requests from standard input, one per line: "document BASE64" (one JSON document) or
"lines BASE64" (a JSON object on each line, as the station prints them: a line per box, and
last, only there, its summary). Answers each with one
line: "ok", or "error " and what is wrong."""

import base64
import json
import sys

import jsonschema


def errors_of(validator, text, mode):
    texts = [text] if mode == "document" else text.splitlines()
    if mode == "lines" and not text.endswith("\n"):
        return ["the last line has no line break"]
    problems = []
    for number, part in enumerate(texts, 1):
        where = "" if mode == "document" else f"line {number}: "
        try:
            value = json.loads(part)
        except ValueError as error:
            problems.append(f"{where}not JSON ({error})")
            continue
        for error in validator.iter_errors(value):
            path = "/".join(str(step) for step in error.absolute_path)
            problems.append(f"{where}at /{path}: {error.message}")
        if mode == "lines" and isinstance(value, dict) and ("summary" in value) != (
                number == len(texts)):
            problems.append(where + ("a summary before the last line" if "summary" in value
                                     else "the last line is no summary"))
    return problems


def main():
    with open(sys.argv[1], encoding="utf-8") as schema_file:
        schema = json.load(schema_file)
    jsonschema.Draft202012Validator.check_schema(schema)
    validator = jsonschema.Draft202012Validator(schema)
    for request in sys.stdin:
        mode, _, encoded = request.strip().partition(" ")
        try:
            text = base64.b64decode(encoded).decode("utf-8")
            problems = errors_of(validator, text, mode)
        except UnicodeDecodeError as error:
            problems = [f"not UTF-8 ({error})"]
        answer = "ok" if not problems else "error " + "; ".join(problems)
        print(answer.replace("\n", " "), flush=True)


if __name__ == "__main__":
    main()
