#!/usr/bin/env python3
"""Writes the seed corpora of the fuzz targets into fuzz/corpus/NAME/.

The RTCM 3 seeds are made by the small encoder below: frames laid out as recordings hold them
(observation messages around a station message, bytes between frames, a corrupted frame, the
longest frame). Run it from anywhere; it replaces the files it writes and leaves others alone.
"""
import os
import random
import struct

HERE = os.path.dirname(os.path.abspath(__file__))


def write(target, name, data):
    folder = os.path.join(HERE, "corpus", target)
    os.makedirs(folder, exist_ok=True)
    if isinstance(data, str):
        data = data.encode()
    with open(os.path.join(folder, name), "wb") as f:
        f.write(data)


# --- RTCM 3 ---------------------------------------------------------------------------------------

def crc24q(data):
    crc = 0
    for b in data:
        crc ^= b << 16
        for _ in range(8):
            crc <<= 1
            if crc & 0x1000000:
                crc ^= 0x1864CFB
    return crc & 0xFFFFFF


class Bits:
    def __init__(self):
        self.value, self.count = 0, 0

    def put(self, v, n):
        self.value = (self.value << n) | (v & ((1 << n) - 1))
        self.count += n

    def bytes(self):
        pad = (-self.count) % 8
        return (self.value << pad).to_bytes((self.count + pad) // 8, "big")


def frame(payload):
    head = bytes([0xD3, (len(payload) >> 8) & 3, len(payload) & 0xFF]) + payload
    return head + crc24q(head).to_bytes(3, "big")


def station(msg, sid, x, y, z, height=12345):
    b = Bits()
    b.put(msg, 12)
    b.put(sid, 12)
    b.put(0, 6)
    b.put(0b1101, 4)
    b.put(round(x * 10000), 38)
    b.put(1, 1)
    b.put(0, 1)
    b.put(round(y * 10000), 38)
    b.put(0, 2)
    b.put(round(z * 10000), 38)
    if msg == 1006:
        b.put(height, 16)
    return frame(b.bytes())


def observation(msg, n, rng):
    b = Bits()
    b.put(msg, 12)
    b.put(rng.randrange(4096), 12)
    return frame(b.bytes() + bytes(rng.randrange(256) for _ in range(n - 3)))


def rtcm_seeds():
    rng = random.Random(1005)
    st = station(1005, 2003, -2148744.3969, 4426641.2099, 4044655.8564)
    st6 = station(1006, 17, 4027894.0061, 307045.6023, 4919474.9072)
    # The first five bytes also give a bit position and count, the first sixteen piece lengths.
    write("rtcm3_fuzz", "station_1005", st)
    write("rtcm3_fuzz", "station_1006_between_observations",
          b"\x00\x01garbage" + observation(1077, 120, rng) + st6 + observation(1087, 90, rng))
    bad = bytearray(st)
    bad[10] ^= 0x40
    write("rtcm3_fuzz", "corrupt_then_good",
          bytes(bad) + b"\xd3\xd3\x00" + frame(b"") + st + b"\xd3\xff")
    write("rtcm3_fuzz", "longest_frame", frame(bytes(rng.randrange(256) for _ in range(1023))) + st)
    short = frame(Bits().bytes() + b"\x3e\xd0\x07\xd3\x00\x00\x00\x00\x00\x00")
    write("rtcm3_fuzz", "short_station", short + station(1005, 1, 0, 1, 2) + st6)
    # The same input is also read as chunks (a length byte, the payload) framed with correct CRCs:
    # a whole 1005 payload, then one cut two bytes short of its last field.
    payload = st[3:-3]
    write("rtcm3_fuzz", "chunks_station_and_short_station",
          bytes([len(payload)]) + payload + bytes([17]) + payload[:17])
    # A recording over three 4096-byte blocks: the station of the second block wins, the third's
    # is never read.
    rec = b""
    while len(rec) < 3900:
        rec += observation(rng.choice([1074, 1084, 1094, 1124, 1230, 1033]), rng.randrange(20, 300),
                           rng)
    rec += b"\x00" * (4096 - len(rec)) + observation(1074, 200, rng) + st
    rec += st6 + b"\x00" * (8192 - len(rec) - len(st6) - 10) + b"\xd3" * 10
    rec += station(1005, 9, 1.0, 2.0, 3.0)
    write("rtcm3_fuzz", "recording_three_blocks", rec)


def text_field(b, text):
    b.put(len(text), 8)
    for c in text:
        b.put(c, 8)


def antenna(msg, sid, descriptor, serial=b"", receiver=(b"", b"", b"")):
    b = Bits()
    b.put(msg, 12)
    b.put(sid, 12)
    text_field(b, descriptor)
    b.put(0, 8)
    if msg != 1007:
        text_field(b, serial)
    if msg == 1033:
        for text in receiver:
            text_field(b, text)
    return frame(b.bytes())


def msm(msg, sid, epoch, sats, sigs, rng):
    b = Bits()
    b.put(msg, 12)
    b.put(sid, 12)
    b.put(epoch, 30)
    b.put(0, 19)
    b.put(sats, 64)
    b.put(sigs, 32)
    cells = bin(sats).count("1") * bin(sigs).count("1")
    b.put((1 << cells) - 1, cells)
    return frame(b.bytes() + bytes(rng.randrange(256) for _ in range(20)))


def rtcminfo_seeds():
    import gzip
    rng = random.Random(1033)
    rec = (b"\x00" + station(1005, 1, -2148744.3969, 4426641.2099, 4044655.8564)
           + station(1006, 1, -2148744.3969, 4426641.2099, 4044655.8564, 15432)
           + antenna(1007, 1, b"TRM59800.00     NONE")
           + antenna(1008, 1, b"TRM59800.00     NONE", b"5000112233")
           + antenna(1033, 2, b"LEIAR25.R4\x1b", b"725123", (b"LEICA GR50", b"4.50", b"\xff\x00"))
           + b"".join(msm(first + 6, 1, 345600000 + i, 0b1011 << 30, 0b11 << 20, rng)
                      for i, first in enumerate(range(1071, 1141, 10)))
           + station(1005, 1, -2148744.3970, 4426641.2099, 4044655.8564)
           + station(1006, 7, 4027894.0061, 307045.6023, 4919474.9072, 0))
    write("rtcminfo_fuzz", "stations_antennas_msm", rec)
    write("rtcminfo_fuzz", "gzip", gzip.compress(rec, mtime=0))
    bad = bytearray(rec)
    bad[30] ^= 0x10
    write("rtcminfo_fuzz", "corrupt_and_cut", bytes(bad[:-7]))


# --- log.xml --------------------------------------------------------------------------------------

def filt(type_, level, props, levelmatch=None, enabled=None):
    attr = f' enabled="{enabled}"' if enabled is not None else ""
    match = f"<levelmatch>{levelmatch}</levelmatch>" if levelmatch else ""
    body = "".join(f'<property name="{n}">{v}</property>' for n, v in props)
    return (f"  <filter{attr}>\n    <tag>t</tag>\n    <type>{type_}</type>\n    <level>{level}</level>"
            f"{match}\n    {body}\n  </filter>\n")


def log_xml_seeds():
    head = '<?xml version="1.0" encoding="utf-8"?>\n<logging>\n'
    tail = "</logging>\n"
    write("log_xml_fuzz", "console", head + filt("console", "DEBUG", [("format", "[%D %T] [%L] %M")])
          + tail)
    write("log_xml_fuzz", "file_rotating", head + filt(
        "file", "INFO", [("filename", "logs/app%D.log"), ("maxsize", "1K"), ("cachesize", "0"),
                         ("format", "[%d %t] [%L] (%S) %M\r\n")]) + tail)
    write("log_xml_fuzz", "mixed", head
          + filt("console", "TRACE", [], levelmatch="EQ")
          + filt("file", "WARNING", [("filename", "  app.log \r\n"), ("cachesize", "4k"),
                                     ("colour", "red")], levelmatch="LT")
          + filt("file", "ERROR", [("filename", "err%Y.txt"), ("maxsize", "10MB")], enabled="false")
          + filt("socket", " INFO", [("endpoint", "x")])
          + filt("file", "CRITICAL", [("format", "%M")])
          + tail)
    # Configuration in the working folder may not write outside it.
    write("log_xml_fuzz", "escape_relative", head + filt(
        "file", "DEBUG", [("filename", "../../../escape.log")]) + tail)
    write("log_xml_fuzz", "not_xml", "<logging><filter><type>console</type>\n")
    write("log_xml_fuzz", "no_filters", "<config><other a='1'/></config>")


# --- flag set -------------------------------------------------------------------------------------

def flag_seeds():
    seeds = {
        "all_kinds": "-v\n-n=5\n--int64\n-9\n-u=0x1F\n-uint64=0b101\n-f\n1e3\n-d=1h30m\n-s\ntext\n"
                     "-level=high\n-b2=false\narg1\n-n\n7",
        "terminator": "-s=a=b\n--\n-n=1\nrest",
        "help": "-help",
        "errors": "-n=99999999999999999999\n-undefined",
        "bool_value": "-v=maybe",
        "missing_value": "-d",
        "bad_syntax": "---n=1",
        "octal_and_float": "-n=017\n-f=-0x1p-3\n-d=-1.5µs\n-u=-1",
    }
    for name, text in seeds.items():
        write("flag_set_fuzz", name, text)


# --- structured values ----------------------------------------------------------------------------

def svalue_seeds():
    def text(t):
        t = t.encode() if isinstance(t, str) else t
        return bytes([len(t)]) + t

    obj = (bytes([0x00]) + text("obj") + bytes([0x02]) + text("k") + text("v\"\\\n") +
           bytes([0x04]) + text("int") + struct.pack("<q", -42) +
           bytes([0x06]) + text("dbl") + struct.pack("<d", 0.1) +
           bytes([0x0F]))
    arr = (bytes([0x01]) + text("arr") + bytes([0x05]) + struct.pack("<f", 1.5) + bytes([0x0E]) +
           bytes([0x07]) + struct.pack("<d", 44927.5) + bytes([0x09, 0x19, 0x0A]) + bytes([0x0F]))
    write("svalue_json_fuzz", "nested", obj + arr)
    write("svalue_json_fuzz", "texts", bytes([0x02]) + text("中文") + text("\u00e9\U0001F600\x01") +
          bytes([0x13]) + text("esc") + text("\u00e9\t\"") + bytes([0x03]) + text("e2") +
          text(b"\xff\xfe ok"))
    write("svalue_json_fuzz", "binaries", bytes([0x18]) + text("oid") + text(bytes(range(12))) +
          bytes([0x28]) + text("dec") + text(bytes(range(16))) + bytes([0x08]) + text("bin") +
          text(b"\x00\xff") + bytes([0x05]))
    write("svalue_json_fuzz", "specials", bytes([0x06]) + text("nan") + struct.pack("<d", float("nan"))
          + bytes([0x06]) + text("inf") + struct.pack("<d", float("-inf")) + bytes([0x07]) +
          text("far") + struct.pack("<d", 1e300) + bytes([0x04]) + text("min") +
          struct.pack("<q", -2**63))


# --- date and time --------------------------------------------------------------------------------

def date_seeds():
    def seed(seconds, span, text, layout=None):
        data = struct.pack("<qq", seconds, span) + text.encode()
        if layout is not None:
            data += b"\x00" + layout.encode()
        return data

    seeds = {
        "span": seed(1700000000, 5400 * 10**9, "1h30m", "YYYY-MM-DD"),
        "time_of_day": seed(0, -1500, "08:30", "hh:mm"),
        "compact": seed(-62135596800, 1, "0830"),
        "datetime": seed(253402300799, 2**63 - 1, "2024-02-29 23:59:59.123456789",
                         "YYYY-MM-DD hh:mm:ss"),
        "tz_letters": seed(86400, -2**63, "2012-10-14T01:02:03Z", "YYYY-MM-DDThh:mm:ssZ"),
        "slashes": seed(1, 999, "2020/01/31 7:05:09", "YYYY/MM/DD hh:mm:ss"),
        "fraction_span": seed(5, 10**9 // 2, "-1.5µs.5ms", "ss,ss"),
        "feb30": seed(7, 7, "2023-02-30", "YYYY-MM-DD"),
    }
    for name, data in seeds.items():
        write("date_time_fuzz", name, data)


# --- printf-style formatting ----------------------------------------------------------------------

def sprintf_seeds():
    def arg(kind, payload=b""):
        return bytes([kind]) + payload

    def text(t):
        t = t.encode()
        return bytes([len(t)]) + t

    args = (arg(2, struct.pack("<q", -7)) + arg(3, struct.pack("<Q", 255)) +
            arg(4, struct.pack("<d", 3.14159)) + arg(5, text("中文\"q")) + arg(6, text("bad")) +
            arg(7) + arg(1, b"\x01"))
    write("sprintf_fuzz", "verbs", bytes([7]) + args + b"%v|%d|%x %X|%.3f %9.4e|%q|%s|%p|%t")
    write("sprintf_fuzz", "flags", bytes([3]) + args[:30] + b"%+08d %-5x| %#o %*d %.*s %[1]v")
    write("sprintf_fuzz", "missing", bytes([1]) + arg(5, text("x")) + b"%s %s %d %!")
    write("sprintf_fuzz", "extra", bytes([4]) + arg(0) + arg(8) + arg(9, struct.pack("<f", 0.5))
          + arg(2, struct.pack("<q", 1)) + b"plain %%")
    write("sprintf_fuzz", "widths", bytes([2]) + arg(2, struct.pack("<q", 5)) +
          arg(4, struct.pack("<d", 1e-7)) + b"%.4d %02d %.9f %c %U %b %o %g %G %E %F")


# --- the text readers -----------------------------------------------------------------------------

def nmea_sentence(body):
    check = 0
    for c in body.encode():
        check ^= c
    return f"${body}*{check:02X}\r\n"


def text_seeds():
    for i, t in enumerate(["a\\u00e9\\n\\\"b", "\\u", "\\uD800x", "\\U0001F600", "\\", "\\a\\v\\/"]):
        write("unescape_fuzz", f"seed{i}", t)
    for i, t in enumerate(["-9223372036854775808", "9223372036854775808", "0", "-0", "12a", "+1"]):
        write("parse_int64_fuzz", f"seed{i}", t)
    for i, t in enumerate(["1e308", "-0.5", "NaN", "inf", "0x1p-3", "4.9e-324", "1,5"]):
        write("str_to_float_fuzz", f"seed{i}", t)
    for i, t in enumerate(["2012-10-14 01:02:03", "2012/10/14 01:02:03", "2012-10-14/1:02:03.5",
                           "2012-10-14T01:02:03Z", "20121014010203", "2012/10/14", "2024-02-29"]):
        write("try_str_to_time_fuzz", f"seed{i}", t)
    gga = nmea_sentence("GPGGA,092750.000,5321.6802,N,00630.3372,W,1,8,1.03,61.7,M,55.2,M,,")
    gsv = nmea_sentence("GPGSV,3,1,11,10,63,137,17,07,61,098,15,05,59,290,20,08,54,157,30")
    write("nmea_fuzz", "gga", gga)
    write("nmea_fuzz", "mixed", "noise" + gsv + gga.replace("*", "*0") + gga + "$GPGGA,,,*00\r\n")


if __name__ == "__main__":
    text_seeds()
    rtcm_seeds()
    rtcminfo_seeds()
    log_xml_seeds()
    flag_seeds()
    svalue_seeds()
    date_seeds()
    sprintf_seeds()
