#!/usr/bin/env python3
"""Writes the seed corpus of the fuzz targets from the protocol's worked examples, the
example settings file and typical torvikctl command lines.

Run from anywhere; it rewrites fuzz/corpus/<target>/ next to this file. The input layouts
are described at the top of each fuzz_*.cpp.
"""

from pathlib import Path

CORPUS = Path(__file__).resolve().parent / "corpus"
SETTINGS_EXAMPLE = Path(__file__).resolve().parent.parent / "docs" / "settings-example.json"

CMD_GET_FULL_CONFIG, CMD_SET_DEBOUNCE, CMD_SET_COMMAND = 0x21, 0x22, 0x23
CMD_SET_MODE, CMD_SET_RAPID, CMD_FACTORY_RESET = 0x24, 0x25, 0x26
RSP_FULL_CONFIG, RSP_SET_COMMAND, RSP_SET_MODE = 0xA1, 0xA3, 0xA4
RSP_SET_RAPID, RSP_FACTORY_RESET, RSP_ERROR = 0xA5, 0xA6, 0xAF


def packet(code, payload=b""):
    checksum = 0xFF - ((code + len(payload) + sum(payload)) & 0xFF)
    return bytes([0xAA, 0x55, code, len(payload)]) + bytes(payload) + bytes([checksum])


def block(message, flags):
    return bytes([len(message)]) + bytes(message).ljust(32, b"\0") + bytes([flags])


def raw_block(length, message, flags):
    """A block as stored, whatever its length byte claims."""
    return bytes([length]) + bytes(message) + bytes([flags])


def full_config():
    blocks = [
        block([0x90, 0x3C, 0x7F], 0x02),                    # GO: Note On, ch 1, 60, 127
        block([0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7], 0x01),  # STOP: MMC Stop
        block([0xC1, 0x05], 0x00),                          # NEXT: Program Change, ch 2, 5
        block([0x93, 0x40, 0x64], 0x02),                    # LAST: Note On, ch 4, 64, 100
        block([0xF0, 0x7F, 0x01, 0x06, 0x02, 0xF7], 0x01),  # LOAD: MMC Play, device ID 1
        block([], 0x00),                                    # PAUSE: empty
    ]
    # Companion mode, Rapid Mode on (any non-zero), press 300 ms, scroll 500 ms.
    return bytes([0x00, 0x03, 0x02, 0x00, 0x2C, 0x01, 0xF4, 0x01]) + b"".join(blocks)


def segment(gap_ms, data):
    return bytes([gap_ms // 10, len(data)]) + bytes(data)


def exchange(cmd, budget_ms, *segments, payload=b"", fail_on_call=0, flush_ms=0):
    port_behaviour = 0xF0 + fail_on_call - 1 if fail_on_call else flush_ms
    head = bytes([cmd, budget_ms // 50, port_behaviour, len(payload)]) + bytes(payload)
    return head + b"".join(segments)


def send_packet_seeds():
    config = packet(RSP_FULL_CONFIG, full_config())
    return {
        "empty_reply": exchange(CMD_GET_FULL_CONFIG, 350, segment(20, packet(RSP_FULL_CONFIG))),
        "full_config": exchange(CMD_GET_FULL_CONFIG, 350,
                                segment(30, config[:64]), segment(10, config[64:])),
        "debounce_rsp_error": exchange(CMD_SET_DEBOUNCE, 350, segment(10, packet(RSP_ERROR)),
                                       payload=[0xFA, 0x00, 0x7D, 0x00]),
        "set_command": exchange(CMD_SET_COMMAND, 350, segment(10, packet(RSP_SET_COMMAND)),
                                payload=[0x00, 0x02, 0x90, 0x3C, 0x7F]),
        "set_command_mmc": exchange(CMD_SET_COMMAND, 350, segment(10, packet(RSP_SET_COMMAND)),
                                    payload=[0x01, 0x01, 0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7]),
        "set_mode_companion": exchange(CMD_SET_MODE, 350, segment(5, packet(RSP_SET_MODE)),
                                       payload=[0x03]),
        "set_rapid": exchange(CMD_SET_RAPID, 350, segment(5, packet(RSP_SET_RAPID, [0x01])),
                              payload=[0x01]),
        "factory_reset_silent": exchange(CMD_FACTORY_RESET, 250),
        "factory_reset_reply": exchange(CMD_FACTORY_RESET, 250,
                                        segment(100, packet(RSP_FACTORY_RESET))),
        "payload_holds_header": exchange(CMD_GET_FULL_CONFIG, 350,
                                         segment(10, packet(0x42, [0xAA, 0x55, 0xAA, 0x55]))),
        "junk_before_header": exchange(CMD_GET_FULL_CONFIG, 350,
                                       segment(0, [0x00]), segment(10, packet(RSP_FULL_CONFIG))),
        "header_late_byte": exchange(CMD_GET_FULL_CONFIG, 350,
                                     segment(200, packet(RSP_FULL_CONFIG)[:3]),
                                     segment(400, packet(RSP_FULL_CONFIG)[3:])),
        "header_at_450ms": exchange(CMD_GET_FULL_CONFIG, 350, segment(450, packet(RSP_FULL_CONFIG))),
        "short_payload": exchange(CMD_GET_FULL_CONFIG, 350,
                                  segment(10, packet(RSP_FULL_CONFIG, range(10))[:8])),
        "crc_mismatch": exchange(CMD_GET_FULL_CONFIG, 350,
                                 segment(10, packet(RSP_FULL_CONFIG, [1, 2, 3])[:-1] + b"\0")),
        "long_budget_trickle": exchange(CMD_GET_FULL_CONFIG, 1500,
                                        segment(600, [0xAA]), segment(600, [0x55]),
                                        segment(100, packet(RSP_SET_MODE)[2:])),
        "slow_flush_second_read": exchange(CMD_GET_FULL_CONFIG, 550,
                                           segment(700, packet(RSP_FULL_CONFIG)), flush_ms=100),
        "port_fails_on_read": exchange(CMD_GET_FULL_CONFIG, 350,
                                       segment(10, packet(RSP_FULL_CONFIG)), fail_on_call=4),
    }


def full_config_seeds():
    config = full_config()
    return {
        "full": config,
        "trailing_bytes": config + bytes(range(43)),
        "one_short": config[:-1],
        "header_only": config[:8],
        "mode_only": config[:2],
        "one_byte": config[:1],
        "long_lengths": bytes(8) + raw_block(0xFF, [0xF0] * 32, 0xFF)
                        + raw_block(33, range(0x80, 0xA0), 0x01),
    }


def row(type_index, channel, v1, v2, mmc_index, button):
    return bytes([type_index, channel - 1, v1, v2, mmc_index, button])


def row_roundtrip_seeds():
    stored_blocks = b"".join([
        block([0x93, 0x40, 0x64], 0x02),
        block([0xC5, 0x07], 0x00),
        block([0xF0, 0x7F, 0x01, 0x06, 0x02, 0xF7], 0x01),
        block([0xF0, 0x7F, 0x7F, 0x06, 0x44, 0xF7], 0x01),
        block([0xF0, 0x7F, 0x7F, 0x06, 0x01, 0xF7], 0x00),
        block([0xF0, 0x7E, 0x7F, 0x09, 0x01, 0xF7], 0x01),
        block([0x90], 0x00),
        block([0x75, 0x10, 0x20], 0x00),
        bytes([0x00]) + bytes(range(1, 33)) + bytes([0xFF]),
        bytes([0xFF]) + bytes(range(0xE0, 0x100)) + bytes([0x03]),
    ])
    return {
        "note_on": row(0, 1, 60, 127, 0, 0),
        "note_off_ch16": row(1, 16, 60, 0, 0, 1),
        "program_change": row(3, 2, 5, 99, 0, 2),
        "channel_pressure": row(5, 10, 100, 0, 0, 3),
        "pitch_bend": row(6, 1, 0, 64, 0, 4),
        "mmc_record_pause": row(7, 5, 10, 20, 7, 5),
        "stored_blocks": row(2, 3, 7, 8, 0, 0) + stored_blocks,
    }


def settings_file_seeds():
    example = SETTINGS_EXAMPLE.read_text(encoding="utf-8")

    def changed(*replacements):
        text = example
        for old, new in replacements:
            assert text.count(old) == 1, old
            text = text.replace(old, new)
        return text.encode()

    go = '{"type": "Note On", "channel": 1, "value1": 60, "value2": 127}'
    stop = '{"type": "MMC", "command": "Stop"}'
    next_ = '{"type": "Program Change", "channel": 2, "value1": 5}'
    last = '{"type": "Pitch Bend", "channel": 1, "value1": 0, "value2": 64}'
    return {
        "example": example.encode(),
        "stored_forms": changed(
            ('"Learn Mode"', "200"),
            (go, '{"raw": "", "flags": 0}'),
            (stop, '{"raw": "f0 7f 01 06 02 f7", "flags": 1}'),
            (next_, '{"raw": "' + " ".join(["7F"] * 32) + '", "flags": 255}'),
            (last, '{"raw": "90 3C 7F", "flags": 0}')),
        "every_type": changed(
            ('"Learn Mode"', '"Companion (Serial)"'), ('"rapid_mode": false', '"rapid_mode": true'),
            (go, '{"type": "Note Off", "channel": 16, "value1": 0, "value2": 0}'),
            (stop, '{"type": "Aftertouch Poly", "channel": 3, "value1": 60, "value2": 1}'),
            (next_, '{"type": "Channel Pressure", "channel": 2, "value1": 127}'),
            (last, '{"type": "MMC", "command": "Punch Out / Record Exit"}')),
        "many_problems": changed(
            ('"rapid_mode": false', '"rapid_mode": "no", "colour": null'),
            ("250", "2.5e2"), ("125", "1e400"),
            (go, '{"type": "Note On", "channel": 17, "value1": -1}'),
            (stop, '{"type": "MMC", "command": "Halt", "raw": ""}'),
            (next_, '{"type": "Program Change", "channel": 2.5, "value1": 5, "value2": 1}'),
            (last, '{"raw": "F0  F7", "flags": 256}')),
        "wrong_version": changed(('"version": 1', '"version": 2')),
        "missing_comma": changed(('"version": 1,', '"version": 1')),
        "duplicate_key": changed(('"STOP": ', '"GO": ')),
        "strings": rb'["\\\"\/\b\f\n\r\t\u00e9\uD83C\uDFB9", "\uDC00"]',
        "bad_utf8": b'{"format": "torvik2-settings\xC3(\xED\xA0\x80\xF4\x90"}',
        "numbers": b"[0, -0, 1.5e+3, 1E-2, 12345678901234567890, -1e999999999999999999999, 01]",
        "deep_nesting": b"[" * 70 + b"]" * 70,
        "byte_order_mark": b"\xEF\xBB\xBF" + example.encode() + b" \t\r\n",
        "trailing_comma": changed(('"value2": 100}\n', '"value2": 100},\n')),
        "comments": changed(('"version": 1,', '"version": 1, // one\n  /* two */')),
        "utf16": b"\xFF\xFE" + example.encode("utf-16-le"),
        "another_document": b'{"name": "show", "version": "1.0.0", "list": [1, [2, {}]]}',
    }


def command_line_seeds():
    """Arguments, each ended by a zero byte."""
    def line(*args):
        return b"".join(arg.encode() + b"\0" for arg in args)
    return {
        "write": line("write", "show.json", "--port", "/dev/ttyACM0", "-p/dev/ttyACM1"),
        "port_first": line("--port=/dev/ttyACM0", "--", "write", "-show.json"),
        "read_all": line("--all", "read", "-o", "boxes"),
        "reset_all": line("reset", "--all", "--yes"),
        "sheet": line("sheet", "--format", "markdown", "-oout.md", "show.json"),
        "diff": line("diff", "a.json", "b.json"),
        "ports": line("ports", "--json"),
        "help": line("help", "verify"),
        "version": line("--vers"),
        "double_dash": line("--"),
        "prefixes": line("write", "--al", "--allow", "f.json", "--po", "X"),
        "cluster": line("verify", "-hp", "X", "f.json"),
    }


def write(target, seeds):
    directory = CORPUS / target
    directory.mkdir(parents=True, exist_ok=True)
    for old in directory.iterdir():
        old.unlink()
    for name, data in seeds.items():
        (directory / name).write_bytes(data)


if __name__ == "__main__":
    write("fuzz_send_packet", send_packet_seeds())
    write("fuzz_full_config", full_config_seeds())
    write("fuzz_row_roundtrip", row_roundtrip_seeds())
    write("fuzz_settings_file", settings_file_seeds())
    write("fuzz_command_line", command_line_seeds())
