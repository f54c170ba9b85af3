#!/usr/bin/env python3
"""Writes the seed corpora of the harnesses (fuzz/corpus/<harness>/).

Each seed is a byte example of the wire formats, put into the layout its
harness reads: a mode byte, sometimes a parameter byte, then the bytes or
chunks (2-byte big-endian length + bytes) of the device's answers. Run it
after changing a harness's layout; the files it writes are checked in.
"""
import os
import struct
import subprocess
import sys

ROOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus")
WIRE_DATA = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "data")


def h(text):
    return bytes.fromhex(text.replace(" ", ""))


def hex_file(name):
    """The bytes of tests/data/<name>.hex (hex text, '#' comments)."""
    with open(os.path.join(WIRE_DATA, name + ".hex")) as f:
        return bytes.fromhex("".join(line.split("#", 1)[0] for line in f).replace(" ", "").replace("\n", ""))


def chunk(b):
    return struct.pack(">H", len(b)) + b


def chunks(*parts):
    return b"".join(chunk(p) for p in parts)


def crc16_kermit(data):
    crc = 0
    for byte in data:
        crc ^= byte
        for _ in range(8):
            crc = (crc >> 1) ^ 0x8408 if crc & 1 else crc >> 1
    return crc


def module_frame(body, flag=0):
    crc = crc16_kermit(body)
    return h("EF 01 FF FF 00") + bytes([flag]) + struct.pack(">H", len(body)) + body + bytes([crc >> 8, crc & 0xFF])


def krvn(payload):
    return b"KRVN\xc0" + struct.pack(">H", len(payload)) + payload


def hid_reports(payload, channel=0xC0, size=64):
    """The reports of a reply on the module record: KRVN, channel, R, data."""
    first_room = size - 4 - 1 - 2
    out = [b"KRVN" + bytes([channel]) + struct.pack(">H", len(payload)) + payload[:first_room]]
    rest = payload[first_room:]
    counter = 0
    while rest:
        out.append(b"KRVN" + bytes([counter]) + rest[: size - 5])
        rest = rest[size - 5:]
        counter += 1
    return [r.ljust(size, b"\0") for r in out]


def lock_packet(ptype, payload, address=h("FF FF FF FF")):
    length = len(payload) + 2
    s = ptype + (length >> 8) + (length & 0xFF) + sum(payload)
    return h("EF 01") + address + bytes([ptype]) + struct.pack(">H", length) + payload + struct.pack(">H", s & 0xFFFF)


def efas(tag, status, payload):
    head = b"EFAS" + struct.pack(">HH", tag, status) + struct.pack(">H", len(payload))
    checksum = (~(sum(head) + sum(payload))) & 0xFFFF
    return head + struct.pack(">H", checksum) + payload


def ccid(msg_type, data, slot=0, seq=0, status=0, error=0, extra=0):
    return bytes([msg_type]) + struct.pack("<I", len(data)) + bytes([slot, seq, status, error, extra]) + data


SEEDS = {
    "fuzz_module_frame": {
        # Replies of the module vocabulary: return byte, then data.
        "min_valid_plain_reply": b"\x00" + module_frame(h("00")),
        "min_valid_reply_a1": b"\x00" + hex_file("module/a1_frame"),
        "min_valid_reply_with_data": b"\x00" + h("EF 01 FF FF 00 00 00 03 00 12 34 D1 86"),
        "enciphered_flag_without_key": b"\x00" + module_frame(bytes(16), flag=1),
        "enciphered_flag_with_key": b"\x01" + module_frame(bytes(16), flag=1),
        "small_capacity": b"\x0c" + module_frame(h("00 01 02 03 04")),
        "mass_storage_data_in": b"\x02" + h("00 00") + chunk(module_frame(h("00 42 43")).ljust(1000, b"\xa5")),
        "mass_storage_read_length": b"\x06" + h("0D AC") + chunk(module_frame(h("00")).ljust(3500, b"\xa5")),
    },
    "fuzz_krvn_link": {
        "min_valid_wrapped_frame": b"\x00" + krvn(hex_file("module/a1_frame")),
        "min_valid_apdu_reply": b"\x00" + krvn(h("12 34 90 00")),
        "exchange_module_reply": b"\x02" + chunk(krvn(module_frame(h("00 42")))),
        "exchange_apdu_reply": b"\x04" + chunk(krvn(h("01 02 03 90 00"))),
        "exchange_other_magic": b"\x02" + chunk(h("4B 52 56 4E C1 00 00")),
        "exchange_bad_crc": b"\x02" + chunk(h("4B 52 56 4E C0 00 0B EF 01 FF FF 00 00 00 01 01 00 00")),
    },
    "fuzz_hid_reports": {
        "min_valid_first_report": b"\x00\x00" + hid_reports(h("90 00"))[0],
        "min_valid_next_report": b"\x00\x00" + h("4B 52 56 4E 00 01 02 03"),
        "exchange_apdu_two_reports": b"\x03\x10" + chunks(*hid_reports(b"hi" + h("90 00")), bytes(64)),
        "exchange_module_frame": b"\x01\x00" + chunks(*hid_reports(module_frame(h("00 11 22")))),
        "exchange_long_reply": b"\x01\x00" + chunks(*hid_reports(module_frame(bytes(200)))),
        "exchange_other_channel_first": b"\x01\x00"
        + chunks(hid_reports(h("00"), channel=0xC1)[0], *hid_reports(module_frame(h("00")))),
        "exchange_no_channel_byte": b"\x03\x01" + chunks(b"KRVN\x00\x04hi\x90\x00".ljust(64, b"\0")),
    },
    "fuzz_serial_link": {
        "min_valid_frame": b"\x00" + hex_file("module/a1_frame"),
        "stream_noise_then_frame": b"\x02" + chunk(h("00 EF 01 EF 01 FF FF 00 00 00 03 00 12 34 D1 86")),
        "stream_enciphered": b"\x03" + chunk(module_frame(bytes(16), flag=1)),
        "stream_cut_short": b"\x02" + chunk(h("EF 01 FF FF 00 00 00 10 00")),
        "command_crc_retry": b"\x06" + chunks(module_frame(h("01")), module_frame(h("00 55"))),
    },
    "fuzz_serial_lock": {
        # The acknowledgement with confirmation code 0 and no data.
        "min_valid_ack": b"\x00" + h("EF 01 FF FF FF FF 07 00 03 00 00 0A"),
        "ack_with_data": b"\x00" + lock_packet(7, h("00 12 34")),
        "read_ack": b"\x01" + chunk(h("EF 01 FF FF FF FF 07 00 03 00 00 0A")),
        "read_zero_length": b"\x01" + chunk(h("EF 01 FF FF FF FF 07 00 00")),
        "read_bad_start": b"\x01" + chunk(h("EF 02 FF FF FF FF 07 00 03 00 00 0A")),
    },
    "fuzz_apdu_replies": {
        "min_valid_status": b"\x00" + h("90 00"),
        "data_and_status": b"\x00" + h("01 02 03 04 90 00"),
        # 61 08, then GET RESPONSE with eight bytes and 90 00.
        "get_response_chain": b"\x01" + chunks(h("61 08"), bytes(range(8)) + h("90 00")),
        "get_response_twice": b"\x05" + chunks(h("61 02"), h("AA BB 61 02"), h("CC DD 90 00")),
        "wrong_length_repeat": b"\x03" + chunks(h("6C 04"), h("01 02 03 04 90 00")),
        "extended_wrong_length": b"\x0b" + chunks(h("6C 10"), bytes(16) + h("90 00")),
        "short_answer": b"\x01" + chunks(h("90")),
    },
    "fuzz_ccid_message": {
        "data_block": ccid(0x80, h("3B 02 14 50")),
        "data_block_time_extension": ccid(0x80, b"", status=0x80),
        "data_block_failed": ccid(0x80, b"", status=0x40, error=0xFE),
        "slot_status": ccid(0x81, b"", status=0x01),
        "length_beyond_received": ccid(0x80, h("90 00"))[:11],
        "notify_slot_change": h("50 03"),
        "notify_many_slots": h("50 FF FF"),
    },
    "fuzz_text_radio_links": {
        "framings_wexa_status": b"\x00" + h("55 39 30 30 30 0A"),
        "framings_efas": b"\x00" + efas(0x1234, 0, h("01 02 90 00")),
        "raw_serial_two_bytes": b"\x11" + h("12 34"),
        # U, the digits 9000, line feed; and the data byte 01 before 9000.
        "wexa_bin_status": b"\x02" + h("55 39 30 30 30 0A"),
        "wexa_bin_data": b"\x02" + h("55 30 31 39 30 30 30 0A"),
        "wexa_text_line": b"\x03" + b"UOK\n",
        "radio_apdu_answer": b"\x2c" + chunk(efas(0x1234, 0, h("AA BB 90 00")).ljust(512, b"\0")),
        "radio_stream_answer": b"\x15" + chunk(efas(0x1234, 0, h("01 02")).ljust(512, b"\0")),
        "radio_busy_then_answer": b"\x2c" + chunks(efas(0x1234, 4, b""), b"junk", efas(0x1234, 0, h("90 00"))),
        "spi_answer": b"\x5e" + b"\x00" + bytes([0x5A] * 64),
    },
}


def store_record(kind, ref, name=b"thumb", serial=b"SN0001", version=0x0B000002):
    rec = bytearray(30893)
    rec[4:8] = struct.pack("<I", version)
    rec[8:8 + len(serial)] = serial
    rec[40:40 + len(name)] = name
    rec[168] = kind
    rec[169:173] = struct.pack("<I", len(ref))
    rec[173:173 + len(ref)] = ref
    return bytes(rec)


# The built-in key and IV of the host file store's enciphered files.
FILE_KEY = "7be41c09d2a65f38c1e07b94a3d25e6f"
FILE_IV = "e29c5b71a04f86d3b75e0c1a94f2d863"


def sm4_cbc(plain, key=FILE_KEY, iv=FILE_IV):
    """SM4-CBC with PKCS#7 padding, by the openssl command."""
    return subprocess.run(["openssl", "enc", "-sm4-cbc", "-K", key, "-iv", iv], input=plain,
                          check=True, capture_output=True).stdout


CONFIG_USB = (b'{"hw_type": "usb", "support_pids": [1, 2], "usb_support_types": [37, 54], '
              b'"uart_baudrate": 115200, "uart_paths": ["/dev/ttyS0"]}')
KEY_HEX = b"00" * 32 + b"11" * 32

SEEDS.update({
    "fuzz_device_config": {
        "min_valid_usb": CONFIG_USB,
        "uart_moh_without_types": b'{"hw_type": "uart_moh", "support_pids": [], "uart_baudrate": 57600, "uart_paths": []}',
        "usb_without_types": b'{"hw_type": "usb", "support_pids": [], "uart_baudrate": 1, "uart_paths": []}',
        "other_case_hw_type": b'{"hw_type": "USB", "support_pids": [], "usb_support_types": [3], '
                              b'"uart_baudrate": 9600, "uart_paths": ["/dev/ttyUSB0", "/dev/ttyS1"]}',
        "pid_as_string": b'{"hw_type": "usb", "support_pids": ["7"], "usb_support_types": [3], '
                         b'"uart_baudrate": 9600, "uart_paths": []}',
        "with_keys": b'{"hw_type": "uart_moc", "support_pids": [], "uart_baudrate": 115200, "uart_paths": ["/dev/ttyS0"], '
                     b'"device_verify_pubkey": "' + KEY_HEX + b'", "module_pubkey": "' + KEY_HEX + b'"}',
        "path_with_escapes": b'{"hw_type": "uart_mos", "support_pids": [], "uart_baudrate": 115200, '
                             b'"uart_paths": ["/dev/a\\"b\\\\c\\n"]}',
    },
    "fuzz_finger_record": {
        # Kind 1: index 01 02 03 04 stored most significant first, length 4.
        "min_valid_index_record": b"\x05" + store_record(1, bytes.fromhex("01020304")),
        "data_record": b"\x07" + store_record(2, bytes.fromhex("01020304"), serial=b"\x02SN"),
        "other_device": b"\x04" + store_record(1, bytes.fromhex("00000009"), serial=b"\x01SN"),
        "rename_target": b"\x09" + store_record(1, bytes.fromhex("00000007"), name=b"index"),
        "delete_by_content": b"\x0d" + store_record(1, bytes.fromhex("00000001")),
        "short_file": b"\x01" + store_record(1, bytes.fromhex("00000001"))[:200],
        "overlong_file": b"\x01" + store_record(1, b"") + b"\x00",
        "length_beyond_field": b"\x05" + store_record(2, b"\x01")[:169] + struct.pack("<I", 0xFFFFFFFF),
        "name_without_terminator": b"\x09" + store_record(1, bytes(4), name=b"n" * 128),
    },
    "fuzz_local_storage": {
        "min_valid_built_in_key": b"\x00" + sm4_cbc(b"template bytes"),
        "empty_content": b"\x00" + sm4_cbc(b""),
        "whole_block_of_padding": b"\x00" + sm4_cbc(bytes(16)),
        "not_a_block": b"\x00" + bytes(15),
        # Key file text, then (second half of the input) the enciphered file.
        "key_file_and_file": b"\x01" + chunk(b"key=" + b"00" * 16 + b"\niv=" + b"11" * 16 + b"\n")
        + sm4_cbc(b"0123456789abcdef0123456789", "00" * 16, "11" * 16),
        "key_file_with_comment": b"\x01" + chunk(b"# store key\n\nkey=" + b"ab" * 16 + b"\niv=" + b"cd" * 16 + b"\n")
        + sm4_cbc(b"x", "ab" * 16, "cd" * 16),
        "key_file_repeated_key": b"\x01" + chunk(b"key=" + b"00" * 16 + b"\nkey=" + b"00" * 16 + b"\n") + bytes(16),
        "key_file_bad_hex": b"\x01" + chunk(b"key=" + b"0g" * 16 + b"\niv=" + b"11" * 16 + b"\n") + bytes(16),
    },
    "fuzz_fp_replies": {
        # Enrolment accepted, then polls: waiting, then stored.
        "enrol_polls": b"\x00" + chunks(h("00"), h("26"), h("00")),
        "verify_match": b"\x01" + chunks(h("00"), h("00 00 05 00 64")),
        "verify_short_reply": b"\x01" + chunks(h("00"), h("00 00 05")),
        "slot_list": b"\x02" + chunks(h("00") + bytes([0x0F]) + bytes(31), h("00") + bytes([0x0F]) + bytes(31)),
        "index_table": b"\x03" + chunks(h("00") + bytes([0xFF] * 32)),
        "system_parameters": b"\x04" + chunks(h("00") + bytes(range(38))),
        "sensor_image": b"\x05" + chunks(h("00 00 00 10 00"), h("00") + bytes(4096)),
        "compare_delete_calibrate": b"\x06" + chunks(h("00"), h("00"), h("00")),
        # An empty image answer followed by a non-empty one (a harness fault once:
        # the empty buffer was a null pointer).
        "regression_empty_image_then_image": h("05 00 01 00 9A 54 00 00 20 60 00 00 60 00 00 64"),
        "regression_empty_list_then_list": h("32 00 01 00 02 01 00 F9 01 00"),
        "raw_wrapped_answer": b"\x80" + chunks(bytes.fromhex("4B52564EC0000B") + h("EF 01 FF FF 00 00 00 01 00 00 00")),
    },
})


def csw(tag, status, residue=0):
    return b"USBS" + struct.pack("<III", tag, residue, 0)[:8] + bytes([status])


SEEDS["fuzz_mass_storage"] = {
    # Layout: tag (low then high 16 bits, big-endian each), data length,
    # SCSI status, info byte, then the bytes received.
    "status_passed": h("00 01 00 00 00 00 00 00") + csw(1, 0),
    "status_failed": h("00 02 00 00 00 00 00 00") + csw(2, 1),
    "status_phase_error": h("00 03 00 00 00 00 00 00") + csw(3, 2),
    "other_tag": h("00 04 00 00 00 00 00 00") + csw(5, 0),
    "data_in_then_status": h("00 06 00 00 00 10 00 00") + bytes(range(16)) + csw(6, 0),
    "data_in_cut_short": h("00 07 00 00 00 10 00 00") + bytes(8) + csw(7, 0),
    "scsi_check_condition": h("00 01 00 00 00 00 02 01") + csw(1, 0),
}


def aes256cbc_nopad(plain, key, iv):
    return subprocess.run(["openssl", "enc", "-aes-256-cbc", "-nopad", "-K", key, "-iv", iv], input=plain,
                          check=True, capture_output=True).stdout


WALLET_KEY = "603deb1015ca71be2b73aef0857d77811f352c073b6108d72d9810a30914dff4"
WALLET_IV = "000102030405060708090a0b0c0d0e0f"


def envelope_plain(payload):
    n = len(payload)
    p = (-(n + 2)) % 16
    return struct.pack(">H", n) + payload + bytes([p]) * p


def envelope(payload):
    return aes256cbc_nopad(envelope_plain(payload), WALLET_KEY, WALLET_IV)


def sector_reply(echo, status, payload):
    body = h("55 AA 00") + bytes([echo]) + h("00") + bytes([status]) + struct.pack(">H", len(payload)) + payload
    crc = crc16_kermit(body)
    return body + bytes([crc >> 8, crc & 0xFF])


SEEDS["fuzz_sector_disk"] = {
    # The plain reply 55 AA 00 7E 00 00 00 02 12 34 3B 1F unpacks to echo 7E,
    # status 00, data 12 34.
    "min_valid_marrow_reply": b"\x00" + h("55 AA 00 7E 00 00 00 02 12 34 3B 1F").ljust(512, b"\0"),
    "apdu_reply": b"\x00" + sector_reply(0x00, 0x00, h("AA BB 90 00")).ljust(512, b"\0"),
    "idle_reply": b"\x00" + h("00 D0 00 01").ljust(512, b"\0"),
    "command_marrow": b"\x02" + chunk(h("55 AA 00 7E 00 00 00 02 12 34 3B 1F").ljust(512, b"\0")),
    "command_idle_then_reply": b"\x82"
    + chunks(h("00 D0 00 01").ljust(512, b"\0"), h("55 AA 00 7E 00 00 00 02 12 34 3B 1F").ljust(512, b"\0")),
    "command_apdu_secure_disk": b"\x46" + chunk(sector_reply(0x00, 0x00, h("90 00")).ljust(512, b"\0")),
    "command_raw_data_in": b"\x22" + chunk(bytes(range(64))),
}

SEEDS["fuzz_ewallet"] = {
    # Plain envelope contents: 14 bytes fill one block; 15 bytes pad with 0F; 1 byte pads with 0D.
    "envelope_14": b"\x00" + envelope_plain(bytes(range(14))),
    "envelope_15": b"\x00" + envelope_plain(bytes(range(15))),
    "envelope_1": b"\x00" + envelope_plain(b"\x42"),
    "envelope_bad_pad": b"\x00" + envelope_plain(b"\x42")[:-1] + b"\x0c",
    "framing_plain_apdu": b"\x01" + h("01 02 90 00"),
    "framing_enveloped_apdu": b"\x05" + envelope(h("01 02 90 00")),
    "exchange_plain": b"\x02" + chunks(b"KRVN\xd0\x00\x04\x01\x02\x90\x00".ljust(64, b"\0"), bytes(64)),
    "exchange_refused_channel": b"\x02"
    + chunks(b"KRVN\xbf\x00\x00".ljust(64, b"\0"), b"KRVN\xc0\x00\x02\x90\x00".ljust(64, b"\0"), bytes(64)),
    "exchange_enveloped": b"\x06"
    + chunks((b"KRVN\xc1\x00\x10" + envelope(h("90 00"))).ljust(64, b"\0"), bytes(64)),
}


def img(b):
    """An image as the loader harness reads it: 3-byte big-endian length, bytes."""
    return struct.pack(">I", len(b))[1:] + b


def apdu_record(ins, data, reserved=0):
    return bytes([0x80, ins, 0x01, 0x02, reserved]) + struct.pack("<H", len(data)) + data


def ee_record(function, payload):
    return bytes([0xE0, function, 0, 0, 0]) + struct.pack("<H", len(payload)) + payload


def hid_host_reports(message):
    """The device's 64-byte reports of a reply, joined, and the closing report."""
    return b"".join(hid_reports(message)) + (b"KRVN\xc0\x00\x00").ljust(64, b"\0")


R517_FRAMES = b"".join(module_frame(bytes([0x50 + i]) + bytes(range(i + 1))) for i in range(5))

SEEDS["fuzz_firmware_image"] = {
    # Layout: mode byte (low 4 bits the loader operation, bit 7 raw answers),
    # the image, then the answers (return byte or status word and data),
    # which the harness puts into the link's wire form.
    "hid_one_record_without_data": b"\x00" + img(apdu_record(0xD1, b"")) + chunks(h("90 00")),
    "hid_records_7_9_and_7_1": b"\x01" + img(apdu_record(0xD2, bytes([0x11] * 9)) + apdu_record(0xD3, b"\x22"))
    + chunks(h("90 00"), h("90 00")),
    "hid_reserved_byte_set": b"\x00" + img(apdu_record(0xD3, b"\x22", reserved=0x5A)) + chunks(h("90 00")),
    "hid_record_over_reports": b"\x01" + img(apdu_record(0xD4, bytes([0x33] * 300))) + chunks(h("6A 82")),
    "hid_record_past_end": b"\x00" + img(apdu_record(0xD2, bytes(9))[:12]),
    "hid_raw_reports": b"\x80" + img(apdu_record(0xD1, b"")) + chunks(hid_host_reports(h("90 00"))),
    "hid_pass_through": b"\x12" + chunks(h("01 02 90 00"), h("01 02 90 00")),
    # Payload lengths 3 and 0: EE with 10 and then 7 data bytes.
    "serial_ee_records_3_and_0": b"\x03" + img(ee_record(0x10, h("AA BB CC")) + ee_record(0x11, b""))
    + chunks(h("00"), h("00")),
    "serial_ee_record_past_end": b"\x03" + img(ee_record(0x10, h("AA BB CC"))[:8]),
    "serial_version_ff": b"\x14" + chunks(h("00 FF"), h("00 01 02"), h("00 01 02")),
    # The loader holds 2 of 5 frames: frames 3 to 5 are sent.
    "r517_resume_after_two": b"\x05" + img(R517_FRAMES) + chunks(h("00 00 02 00 00"), h("00"), h("00"), h("00")),
    "r517_holds_more_frames": b"\x05" + img(R517_FRAMES) + chunks(h("00 00 09 00 00")),
    "r517_frame_empty_body": b"\x05" + img(h("EF 01 FF FF 00 00 00 00 00 00")),
    "r517_text_two_lines": b"\x06" + img(b"UAB\nUCD\n") + chunks(h("90 00"), h("90 00")),
    "r517_text_other_line": b"\x06" + img(b"UAB\nXCD\n") + chunks(h("90 00")),
    "r517_text_no_line_feed": b"\x06" + img(b"UAB"),
    "r517_text_raw_answer": b"\x86" + img(b"UAB\r\n") + chunks(b"U9000\n"),
    "r517_version": b"\x37" + chunks(h("00 01 02 03 04")),
    "r517_rate_switch": b"\x07" + chunks(h("90 00")),
    "disk_handshake_and_serial": b"\x08" + chunks(b"V408", (b"\x06SN0001").ljust(32, b"\0")),
    "disk_short_handshake_serial_32": b"\x08" + chunks(b"V40", b"\x20" + bytes(31)),
    # 40000 bytes at 0: a 32768-byte piece and one of 7232 bytes.
    "disk_download_40000_at_0": b"\x09" + h("00 00 00 00") + img(bytes(40000)) + h("00 01 00 00") + img(b"\x01")
    + h("00 02 00 00") + img(b"\x02"),
    "disk_download_image_from_file": b"\x49" + h("00 00 80 00") + img(bytes(range(256)) * 4) + h("00 01 00 00")
    + img(b"") + h("00 02 00 00") + img(b"\x02"),
    "disk_download_beyond_address_space": b"\x09" + h("FF FF FF 00") + img(bytes(512)) + h("00 00 00 00") + img(b"")
    + h("00 00 00 00") + img(b""),
    # 65536 bytes at 0x10000: two 32768-byte pieces.
    "disk_update_65536_at_10000": b"\x0a" + h("00 01 00 00") + img(bytes(65536)) + h("00 02 00 00") + img(b"\x01"),
    # 8192 bytes: two whole blocks and a header-only one; 5000 bytes: 4096 + 904.
    "zora_8192": b"\x0b" + img(bytes(8192)) + chunks(*[h("00 00")] * 6),
    "zora_5000": b"\x0b" + img(bytes(5000)) + chunks(*[h("00 00")] * 5),
    "zora_first_refused": b"\x0b" + img(bytes(100)) + chunks(h("00 01")),
    "wbf_text_line_crlf": b"\x0c" + img(b"0A0B\r\n") + chunks(h("00")),
    "wbf_text_lines_then_empty": b"\x0c" + img(b"01a1\n\n0203\n") + chunks(h("00")),
    "wbf_text_odd_digits": b"\x0c" + img(b"0A0\n"),
    "wbf_text_raw_short_reply": b"\x8c" + img(b"0A0B\n") + chunks(b"KRVN\xc0\x00\x02\xef\x01"),
    "wbf_block_4096_of_01": b"\x0d" + img(bytes([1] * 4096)) + chunks(*[h("90 00")] * 4),
    "wbf_block_4097": b"\x0d" + img(bytes(4097)) + chunks(*[h("90 00")] * 5),
    "wbf_block_refused": b"\x0d" + img(bytes(10)) + chunks(h("90 00"), h("6A 80")),
    "wbf_block_serial_and_version": b"\x0e" + chunks(b"SN0000001" + h("90 00"), h("01 02 03 04 90 00")),
    "wbf_block_short_serial": b"\x1e" + chunks(b"SN" + h("90 00")),
    "wbf_pass_through_frame": b"\x1f" + chunks(h("00 11 22"), h("00 11 22")),
    "wbf_pass_through_stream": b"\x4f" + chunks(h("01 02 90 00"), h("01 02 90 00")),
}


def moc(link, op, choice=0, raw=False):
    """Mode byte of the match-on-card links harness."""
    return bytes([link | op << 2 | choice << 5 | (0x80 if raw else 0)])


SLOTS = h("00") + bytes([0x0F]) + bytes(31)
CHUNKED = [h("00"), h("00 02"), h("00") + bytes(range(100)), h("00") + bytes(50), h("00")]

SEEDS["fuzz_moc_links"] = {
    # Layout: mode byte (link, operation, choices, raw answers), then each
    # module answer as return byte and data; the harness frames them.
    "serial_enrol_waiting_then_stored": moc(0, 0) + chunks(h("00"), h("F0"), h("00")),
    "serial_verify_match": moc(0, 1) + chunks(h("00"), h("00 00 05 00 64")),
    "serial_verify_short_reply": moc(0, 1) + chunks(h("00"), h("00 00 05")),
    "serial_verify_list": moc(0, 2) + chunks(h("00"), h("00 00 07 00 50")),
    "serial_slot_list": moc(0, 3) + chunks(SLOTS, SLOTS),
    "serial_slot_list_short": moc(0, 3) + chunks(h("00") + bytes(31)),
    "serial_crc_error_then_parameters": moc(0, 4) + chunks(h("FF"), h("00") + bytes(range(38)), SLOTS),
    "serial_sensor_image": moc(0, 5) + chunks(h("00") + bytes(200), h("00") + bytes(200)),
    "serial_chunked_image": moc(0, 7) + chunks(*CHUNKED, *CHUNKED),
    "serial_chunked_image_not_ready": moc(0, 7) + chunks(h("00"), h("F0"), h("00 01"), h("00") + bytes(10), h("00")),
    "serial_chunk_too_long": moc(0, 7) + chunks(h("00"), h("00 01"), h("00") + bytes(3401), h("00")),
    "serial_delete_calibrate_abort": moc(0, 6) + chunks(h("00"), h("00"), h("00"), h("00")),
    "hid_enrol_polls": moc(1, 0) + chunks(h("00"), h("F0"), h("00")),
    "hid_verify_match": moc(1, 1) + chunks(h("00"), h("00 00 05 00 64")),
    "hid_slot_list": moc(1, 3) + chunks(SLOTS, SLOTS),
    "hid_sensor_image_over_reports": moc(1, 5, choice=1) + chunks(h("00") + bytes(300), h("00") + bytes(300)),
    "hid_raw_reports": moc(1, 1, raw=True)
    + chunks(*[b"".join(hid_reports(module_frame(b))) + b"KRVN\xc0\x00\x00".ljust(64, b"\0")
               for b in (h("00"), h("00 00 05 00 64"))]),
    "mass_storage_enrol_refused": moc(2, 0) + chunks(h("F2"), h("00")),
    "mass_storage_poll_crc_repeats": moc(2, 1) + chunks(h("00"), h("FF"), h("FF"), h("00 00 05 00 64")),
    "mass_storage_chunked_image": moc(2, 7) + chunks(*CHUNKED, *CHUNKED),
    "mass_storage_raw_data_in": moc(2, 4, raw=True) + chunks(module_frame(h("00") + bytes(38)).ljust(1000, b"\xa5")),
    "pushed_enrol_state": moc(3, 0) + chunks(h("00"), h("F0"), h("00")),
    "pushed_verify_state": moc(3, 1) + chunks(h("00"), h("00 00 05 00 64")),
    "pushed_verify_state_short": moc(3, 2) + chunks(h("00"), h("00 01")),
}


def skf(op, room=0x2000):
    return bytes([op]) + struct.pack(">H", room)


# Each chunk is one answer of the token, data then SW1 SW2, as every link
# unwraps it.
SEEDS["fuzz_skf_replies"] = {
    "gen_ext_rsa_1024": skf(0) + chunks(bytes(range(256)) * 2 + bytes(68) + h("90 00")),
    "gen_ext_rsa_short": skf(0) + chunks(bytes(579) + h("90 00")),
    "export_session_key": skf(1) + chunks(h("00 07") + bytes(128) + h("90 00")),
    "export_session_key_one_byte": skf(1) + chunks(h("07 90 00")),
    "import_session_key_handle": skf(2) + chunks(h("00 03 90 00")),
    "set_symm_key_short": skf(4) + chunks(h("03 90 00")),
    "digest_sm3": skf(5) + chunks(bytes(32) + h("90 00")),
    "mac_refused": skf(6) + chunks(h("6A 8C")),
    "sign_size_query": skf(0x88) + chunks(bytes(128) + h("90 00")),
    "raw_pass_through": skf(12, 4) + chunks(h("6A 82")),
    "dev_info": skf(13) + chunks(bytes(234) + h("90 00")),
    "dev_info_short": skf(13) + chunks(bytes(233) + h("90 00")),
    "verify_pin": skf(17) + chunks(bytes(8) + h("90 00"), h("63 C2")),
    "change_pin": skf(18) + chunks(bytes(8) + h("90 00"), h("90 00")),
    "pin_info": skf(21) + chunks(h("06 05 00 90 00")),
    "enum_applications": skf(22) + chunks(b"APP1\0\0" + h("90 00")),
    "open_application": skf(23) + chunks(h("00 00 01 02 03 04 00 05 00 06 90 00")),
    "file_info": skf(25) + chunks(bytes(12) + h("90 00")),
    "read_file_chunks": skf(26, 0x1800) + chunks(bytes(4096) + h("90 00"), bytes(2047) + h("90 00")),
    "container_id": skf(28) + chunks(h("00 07 FF 90 00")),
    "container_info": skf(31) + chunks(bytes(11) + h("90 00")),
    "export_certificate": skf(32) + chunks(h("00 00 00 03 01 02 03 90 00")),
    "export_certificate_long_field": skf(32) + chunks(h("00 00 10 00 01 02 03 90 00")),
    "ecc_cipher_reply": skf(33) + chunks(h("00 00 01 00") + bytes(96) + h("00 00 00 10") + bytes(16) + h("00 07 90 00")),
    "ecc_cipher_reply_long_c2": skf(35) + chunks(h("00 00 01 00") + bytes(96) + h("FF FF FF F0 90 00")),
    "ecc_public_key": skf(36) + chunks(h("00 00 01 00") + bytes(64) + h("90 00")),
    "ecc_agreement": skf(38) + chunks(h("00 00 01 00") + bytes(64) + h("00 01 00 02 90 00")),
    "ecc_decrypt_plain": skf(41) + chunks(h("00 00 00 04 01 02 03 04 90 00")),
    # Replies that declare one byte more than they carry.
    "ecc_cipher_reply_long_m": skf(33) + chunks(h("00 00 01 04") + bytes(97) + h("00 00 00 10") + bytes(16) + h("00 90 00")),
    "ecc_cipher_reply_no_key_id": skf(33) + chunks(h("00 00 01 00") + bytes(96) + h("00 00 00 10") + bytes(16) + h("00 90 00")),
    "ecc_cipher_reply_ex_long_l": skf(34) + chunks(h("00 00 01 00") + bytes(96) + h("00 00 00 11") + bytes(16) + h("90 00")),
    "ecc_decrypt_long_l": skf(41) + chunks(h("00 00 00 05 01 02 03 04 90 00")),
    "ecc_agreement_long_m": skf(39) + chunks(h("00 00 01 04") + bytes(64) + h("00 01 00 90 00")),
    "ecc_key_with_ecc_short": skf(40) + chunks(h("00 01 00 90 00")),
    "ecc_sign_long_m": skf(37) + chunks(h("00 00 01 04") + bytes(64) + h("90 00")),
    "ecc_public_key_three_bytes": skf(36) + chunks(h("00 00 01 90 00")),
    "ecc_ext_sign": skf(42) + chunks(bytes(64) + h("90 00")),
    "ecc_key_pair": skf(43) + chunks(bytes(64) + h("90 00")),
    # The digest rules of the HID, serial and radio classes (room word top bit).
    "digest_final_zero_filled": skf(44, 0x8005) + chunks(bytes(32) + h("90 00")),
    "digest_final_refused": skf(44, 0x0005) + chunks(bytes(32) + h("90 00")),
    "digest_binding_rules": skf(5, 0x8020) + chunks(bytes(20) + h("90 00")),
    "import_session_key_sm2": skf(45) + chunks(h("00 09 90 00")),
    "gen_rsa_key_pair": skf(46) + chunks(bytes(132) + h("90 00")),
    "rsa_export_session_key_ex": skf(47) + chunks(bytes(128) + h("90 00")),
    "ext_rsa_public": skf(48) + chunks(bytes(128) + h("90 00")),
    "decrypt_update": skf(49) + chunks(bytes(16) + h("90 00")),
    "ecc_verify_refused": skf(50) + chunks(h("6A 98")),
    "import_ecc_key_pair": skf(51) + chunks(h("90 00")),
    "digest_init_identity": skf(52) + chunks(h("90 00")),
}


def image_detect(routine, w, h, params=b"", pixels=b""):
    """Routine index, width and height (stored + 2), 16 parameter bytes, pixels."""
    return bytes([routine]) + struct.pack(">HH", w + 2, h + 2) + params.ljust(16, b"\0")[:16] + pixels


def ramp(n):
    return bytes((i * 37) & 0xFF for i in range(n))


SEEDS["fuzz_image_detect"] = {
    "images_5x3": image_detect(0, 5, 3, pixels=ramp(15)),
    "images_negative": image_detect(0, -2, 4),
    "stddev": image_detect(1, 6, 6, h("00 24"), ramp(36)),
    "put_block": image_detect(2, 20, 20, h("05 03 04"), ramp(400)),
    "mask_area": image_detect(3, 8, 8, pixels=bytes(64)),
    "coverage_120x25": image_detect(4, 120, 25, h("01 01 00 80 01"), ramp(3000)),
    "coverage_5x40": image_detect(4, 5, 40, h("01 00 00 5A 00"), ramp(200)),
    "sum_block": image_detect(5, 16, 16, h("02 03 79"), ramp(256)),
    "avg_delta": image_detect(6, 48, 32, h("00 FF 10 FF 00 00"), ramp(48 * 32)),
    "corners_64": image_detect(7, 64, 64, h("00 20"), ramp(4096)),
    "visit_dark": image_detect(8, 24, 24, h("00 00 00 00 00 80 05"), bytes(576)),
    "black_groups": image_detect(9, 64, 48, pixels=ramp(64 * 48)),
    "min_max": image_detect(10, 16, 1, h("01 08"), ramp(16)),
    "ridges": image_detect(11, 120, 25, h("00 0C 05 28"), ramp(3000)),
    "vdm": image_detect(12, 3, 3, h("00 64 00 00"), h("FF FF 00 FF FF 00 00 00 00")),
    "otsu": image_detect(13, 20, 20, h("01"), ramp(400)),
    "entropy": image_detect(14, 2, 10, h("00 02 01"), bytes([4, 4])),
    "resample_down": image_detect(15, 100, 100, h("00 0A 00 0A"), ramp(10000)),
    "band_statistics": image_detect(16, 12, 12, h("00 0A 00 64"), ramp(144)),
    "gray_stretch": image_detect(17, 32, 8, h("00 05 00 C8 00 64"), ramp(256)),
    "min_filter": image_detect(18, 40, 30, h("0C 02"), ramp(1200)),
    "otsu_float": image_detect(19, 16, 16, h("00 10"), ramp(256)),
    "smooth_64": image_detect(20, 64, 48, h("00 40 01"), ramp(3072)),
    "normalize2": image_detect(21, 60, 20, h("00 04 01 00 03"), ramp(1200)),
    "roots": image_detect(22, 16, 8, h("00 10 00 01 00 03"), ramp(128)),
    "bad_points": image_detect(23, 40, 30, h("00 14 00 0F 10 00 0A 0A 40 02"), ramp(1200)),
    "blocked_orientation": image_detect(24, 64, 48, h("10 80"), ramp(3072)),
    "orientation_field": image_detect(25, 40, 30, h("01 00 03 32 00 02 00 40 00 01"), ramp(1200)),
    "smooth_along_codes": image_detect(25, 30, 14, h("00 00 01 00 00 00 01"), ramp(420)),
    "presence_lite_core": image_detect(26, 64, 48, h("01 00 01 01"), ramp(3072)),
    "presence_area": image_detect(26, 40, 30, h("00 01"), ramp(1200)),
    "presence_raw": image_detect(26, 48, 32, h("00 02 05"), ramp(1536)),
    "presence_helpers": image_detect(26, 12, 9, h("00 03 64 00 32"), ramp(108)),
    "resample_57x46": image_detect(27, 160, 96, h("00 39 00 2E"), ramp(160 * 96)),
    "resample_up": image_detect(27, 7, 5, h("00 20 00 11"), ramp(35)),
    "finger_blocks_5x3": image_detect(28, 160, 96, h("05 03 00 00 00 00"), ramp(160 * 96)),
    "finger_blocks_one": image_detect(28, 20, 20, h("05 03 00 00 01 00"), bytes([200]) * 400),
    "finger_blocks_shipped": image_detect(28, 100, 50, h("05 03 00 00 00 01"), ramp(5000)),
    "dark_percentage": image_detect(29, 60, 24, h("00 01 03 80 0A 00 02"), ramp(1440)),
    "wet_entropy": image_detect(29, 108, 21, h("01"), ramp(108 * 21)),
    "quality_617": image_detect(29, 132, 32, h("02"), ramp(132 * 32)),
    "quality_616": image_detect(29, 160, 40, h("02"), ramp(160 * 40)),
    "navigation": image_detect(29, 60, 40, h("03"), ramp(2400)),
    "edge_ratio": image_detect(29, 60, 40, h("04"), ramp(2400)),
    "background": image_detect(30, 30, 20, h("00 04 03 03"), ramp(600)),
    "histogram": image_detect(31, 16, 16, h("00 40 00 01 00 80 00 10 01 00 00"), ramp(256)),
    "separable_filter": image_detect(32, 20, 12, h("04 00 48 00 86 00 C3 00 DD 00 00 00 00 00"), ramp(240)),
    "reconstruct": image_detect(33, 40, 30, h("02"), ramp(1200)),
    "generator": image_detect(34, 24, 10, h("01"), ramp(240)),
    "super_resolution": image_detect(35, 120, 25, h("00"), ramp(3000)),
    "super_resolution_sizes": image_detect(35, 9, 7, h("01 01 00 0D 00 12"), ramp(63)),
    # The VDM coverage check: mask flag, two method codes, the block net's steps.
    "vdm_check_network": image_detect(43, 120, 25, h("01 09 01 0B 0B"), bytes(b & 63 for b in ramp(3000))),
    "vdm_check_27_rows": image_detect(43, 120, 27, h("00 08 05 0B 0B"), bytes(b & 63 for b in ramp(3240))),
    "vdm_check_small": image_detect(43, 5, 203, h("01 07 0C 00 01"), ramp(1015)),
}


# The algorithm's records. 'G': magic, version|flags, N, width, height (u16
# LE), kind, coverage, quality; N entries of x, y, angle low bytes, a packed
# u32 and the reference count, then D descriptor bytes (kind x 162 + 7) / 8,
# or 16 under a network-descriptor sensor.
def g_record(points, kind=1, width=120, height=40, coverage=100, quality=80, version=2,
             descriptor_bytes=None, extras=b""):
    d = (kind * 162 + 7) // 8 if descriptor_bytes is None else descriptor_bytes
    out = b"G" + bytes([version]) + struct.pack("<HHHBBB", len(points), width, height, kind, coverage,
                                                quality)
    for i, (x, y, angle, response, polarity) in enumerate(points):
        packed = (response & 0x1FFF) | ((angle >> 8) & 1) << 13 | ((y >> 8) & 7) << 14 | \
            (1 if y < 0 else 0) << 17 | ((x >> 8) & 7) << 18 | (1 if x < 0 else 0) << 21 | polarity << 22
        out += bytes([x & 0xFF, y & 0xFF, angle & 0xFF]) + struct.pack("<I", packed) + bytes([i & 0x7F])
        out += bytes((i * 13 + b) & 0xFF for b in range(d))
    return out + extras


def e_record(g_records, learning=0):
    return b"E\x02" + struct.pack("<H", len(g_records)) + bytes(9) + bytes([learning]) + bytes(26) + \
        b"".join(g_records)


# The test keys of fuzz_algo_records: enrol 20..3F, verify 40..5F.
ENROLL_KEY = bytes(range(0x20, 0x40)).hex()
VERIFY_KEY = bytes(range(0x40, 0x60)).hex()


def envelope(payload, key):
    """'D', L = len + 1 big-endian in 3 bytes, then 'E' + payload under
    AES-256-ECB over whole blocks, the tail plain."""
    body = b"E" + payload
    whole = len(body) // 16 * 16
    enc = subprocess.run(["openssl", "enc", "-aes-256-ecb", "-nopad", "-K", key], input=body[:whole],
                         check=True, capture_output=True).stdout if whole else b""
    return b"D" + struct.pack(">I", len(body))[1:] + enc + body[whole:]


POINTS = [(10 * i - 20, 2047 - 300 * i, 59 * i % 360, 1000 * i + 7, i & 1) for i in range(7)]
POINTS_EDGE = [(-1, 2047, 359, 8191, 1), (300, -2048, 0, 0, 0), (-2048, 5, 256, 4096, 1)]
MAPS_3X3 = bytes([3, 3, 0x0D, 0x01]) + bytes([3, 3]) + bytes(range(9))
G_PLAIN = g_record(POINTS)
G_FULL = g_record(POINTS, width=4, height=2, version=0xE2, extras=bytes(range(8)) + MAPS_3X3)
E_TWO = e_record([g_record(POINTS), g_record(POINTS_EDGE * 2, kind=3)], learning=3)



# The matcher's records. A match detail: count, score (i32), rotation, dx,
# dy, repeat score and count (i16), count distances (i32), count index pairs
# (i16 reference, i16 probe).
def match_detail(pairs, score=700, rotation=359, dx=-4, dy=3):
    out = struct.pack("<iihhhhh", len(pairs), score, rotation, dx, dy, 12, 1)
    out += b"".join(struct.pack("<i", 10 * i + 1) for i in range(len(pairs)))
    return out + b"".join(struct.pack("<hh", r, p) for r, p in pairs)


def match_detail_list(clones, details, pair_total=5, overlap=60):
    return struct.pack("<iii", len(clones), pair_total, overlap) + b"".join(clones) + b"".join(details)


# An enrolment environment ('R'): a 42-byte header, then the sections used,
# link_matrix, views, link_refs, images, last_view, images2, quick_features,
# template (i32 prefix) and link_details, each absent one a zero prefix.
def r_record(n, view_count=0, views=None, refs=None, images=(), width=0, height=0, last=b"",
             images2=None, image2_count=0, quick=None, template=None, details=None):
    out = b"R" + struct.pack("<hhiiiiiiii", 0, 0, view_count, width, height, n, 0, 0, len(images),
                             image2_count) + bytes(5)
    out += struct.pack("<h", n) + bytes(range(n))
    out += struct.pack("<h", n * n) + bytes(n * n)
    entries = lambda sets: struct.pack("<h", n) + b"".join(struct.pack("<h", len(g)) + g for g in sets)
    out += entries(views) if views is not None else struct.pack("<h", 0)
    if refs is None:
        out += struct.pack("<h", 0)
    else:
        out += struct.pack("<H", n ** 3 & 0xFFFF) + b"".join(struct.pack("<h", len(c)) + c for c in refs)
    out += b"".join(struct.pack("<h", len(image)) + image for image in images)
    out += struct.pack("<h", len(last)) + last
    out += entries(images2) if images2 is not None else struct.pack("<h", 0)
    out += struct.pack("<h", 2208) + bytes(i * 7 & 0xFF for i in range(2208)) if quick else struct.pack("<h", 0)
    out += struct.pack("<i", len(template) + 8) + template + bytes(8) if template else struct.pack("<i", 0)
    if details is None:
        out += struct.pack("<h", 0)
    else:
        out += struct.pack("<H", (view_count ** 2 % 8192) * 56 & 0xFFFF)
        for d in details:
            out += struct.pack("<h", 0) if d is None else struct.pack("<h", 56) + \
                struct.pack("<i", d[0]) + bytes(12) + struct.pack("<ihhh", d[1], d[2], d[3], d[4]) + \
                bytes(22) + struct.pack("<hhi", 0, 0, d[1])
    return out


G_EIGHT = g_record([(10 * i, 5 * i, 30 * i, 100 + i, i & 1) for i in range(8)])
R_FULL = r_record(2, view_count=2, views=[G_EIGHT, G_PLAIN],
                  refs=[b"", bytes(range(7)), bytes(range(8)), b""], images=[bytes(range(6)), b""],
                  width=3, height=2, last=G_PLAIN, images2=[G_EIGHT, b""], image2_count=1, quick=True,
                  template=E_TWO, details=[None, (5, 400, 2, -3, 1), (5, 410, 358, 3, -1), None])

SEEDS["fuzz_algo_records"] = {
    "min_valid_feature_record": b"\x00" + G_PLAIN,
    "feature_record_image_and_maps": b"\x00" + G_FULL,
    "feature_record_version3_image": b"\x00" + g_record(POINTS_EDGE, width=2, height=2, version=3,
                                                        extras=bytes(4)),
    "feature_record_network_descriptor": b"\x08" + g_record(POINTS, descriptor_bytes=16),
    "feature_record_all_revoked": b"\x00" + g_record([]),
    "enroll_record_two_sets": b"\x01" + E_TWO,
    "enroll_record_zero_sets": b"\x01" + e_record([]),
    "envelope_probe": b"\x02" + envelope(G_PLAIN, VERIFY_KEY),
    "envelope_template_tail_15": b"\x06" + envelope(bytes(range(30)), ENROLL_KEY),
    "packed_template_no_checksum": b"\x03" + envelope(E_TWO, ENROLL_KEY),
    "packed_template_image_and_maps": b"\x03" + envelope(e_record([G_FULL]), ENROLL_KEY),
    "match_detail_three_pairs": b"\x10" + match_detail([(0, 7), (1, 6), (7, 0)]),
    "match_detail_no_pairs": b"\x10" + match_detail([]),
    "match_detail_list_two_views": b"\x11" + match_detail_list(
        [G_PLAIN, G_EIGHT], [match_detail([(0, 0), (1, 1), (2, 2)]), match_detail([(7, 7), (3, 6)])]),
    "environment_empty": b"\x12" + r_record(2),
    "environment_all_sections": b"\x12" + R_FULL,
}


def quick_match(flags, w, h, ww, wh, pixels=b"", record=b""):
    """Option flags, width and height (stored + 2), window size, pixels, raw record."""
    return bytes([flags]) + struct.pack(">HH", w + 2, h + 2) + bytes([ww, wh]) + pixels + record


def stripes(w, h, period=6):
    return bytes(40 if ((x + y) // (period // 2)) % 2 else 220 for y in range(h) for x in range(w))


SEEDS["fuzz_quick_match"] = {
    "blur_120x25": quick_match(0x18, 120, 25, 255, 255, stripes(120, 25)),
    "gaussian_window_64x48": quick_match(0x05, 64, 48, 40, 30, stripes(64, 48)),
    "flat_low_contrast": quick_match(0x09, 30, 30, 30, 30, bytes([100]) * 900),
    "narrow_4x40": quick_match(0x19, 4, 40, 4, 40, ramp(160)),
    "negative_size": quick_match(0x01, -2, 10, 8, 8),
    "raw_record_overcount": quick_match(0x01, 32, 32, 32, 32, stripes(32, 32),
                                        struct.pack("<i", 1000) + bytes(4) + ramp(2200)),
}


def main():
    only = set(sys.argv[1:])
    for harness, seeds in SEEDS.items():
        if only and harness not in only:
            continue
        d = os.path.join(ROOT, harness)
        os.makedirs(d, exist_ok=True)
        for old in os.listdir(d):
            os.remove(os.path.join(d, old))
        for name, data in seeds.items():
            with open(os.path.join(d, name), "wb") as f:
                f.write(data)


if __name__ == "__main__":
    main()
