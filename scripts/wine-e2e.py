#!/usr/bin/env python3
"""The Windows trelvik.exe under Wine against sockets and files on the Linux side.

Run with the Wine environment of scripts/wine-env.sh in force and its server started.
Usage: wine-e2e.py PATH/TO/trelvik.exe
"""

import json
import os
import re
import select
import socket
import struct
import subprocess
import sys
import tempfile
import zlib

EXE = os.path.abspath(sys.argv[1])
VERSION = "1.0.0.1"
TIMEOUT = 120
RECORD_MEMBERS = {"action", "cli_ip", "cli_location", "cli_time", "content", "offsettime",
                  "program", "program_duration", "session_no", "user_name"}

failures = []
checks = 0


def check(name, ok, detail=""):
    global checks
    checks += 1
    print(f"wine e2e: {'ok  ' if ok else 'FAIL'} {name}" + (f": {detail}" if detail and not ok else ""))
    if not ok:
        failures.append(name)


def windows_path(path):
    return "Z:" + os.path.abspath(path).replace("/", "\\")


def run(args, locale=None, stdin=None, stdout=subprocess.PIPE):
    env = dict(os.environ)
    if locale:
        env["LC_ALL"] = locale
    done = subprocess.run(["wine", EXE, *args], env=env,
                          input=stdin, stdin=None if stdin is not None else subprocess.DEVNULL,
                          stdout=stdout, stderr=subprocess.PIPE, timeout=TIMEOUT)
    out = (done.stdout or b"").replace(b"\r\n", b"\n")
    err = done.stderr.replace(b"\r\n", b"\n")
    return done.returncode, out, err


class Receiver:
    """A Linux UDP socket on 127.0.0.1 with a free port."""

    def __init__(self):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4 << 20)
        self.sock.bind(("127.0.0.1", 0))
        self.port = self.sock.getsockname()[1]

    def take(self, quiet_seconds=2.0, limit=100000):
        """Every datagram already queued or arriving until the line stays quiet."""
        got = []
        self.sock.settimeout(quiet_seconds)
        while len(got) < limit:
            try:
                data, source = self.sock.recvfrom(65536)
            except socket.timeout:
                break
            got.append((data, source))
        return got

    def close(self):
        self.sock.close()


def version_block_checks():
    def utf16(text):
        return text.encode("utf-16-le")

    # The block as the resource holds it: its key, then the fixed-size info on a 4-byte boundary.
    image = open(EXE, "rb").read()
    start = image.find(utf16("VS_VERSION_INFO") + b"\0\0")
    block = b""
    if start >= 6:
        start -= 6
        block = image[start:start + struct.unpack_from("<H", image, start)[0]]
    fixed_at = block.find(struct.pack("<I", 0xFEEF04BD))
    ok = fixed_at >= 0
    if ok:
        (_sig, _struc, file_ms, file_ls, prod_ms, prod_ls, mask, flags, os_, type_,
         subtype) = struct.unpack_from("<11I", block, fixed_at)
        fixed = (file_ms, file_ls, prod_ms, prod_ls, mask, flags, os_, type_, subtype)
        ok = fixed == (0x00010000, 0x00000001, 0x00010000, 0x00000001, 0x3F, 0, 0x00040004, 1, 0)
    check("version block: fixed-size info 1.0.0.1, mask 0x3F, NT/Win32, application", ok)

    def entry(key):
        at = block.find(utf16(key) + b"\0\0")
        if at < 0:
            return None
        at += len(utf16(key)) + 2
        while block[at:at + 2] == b"\0\0":
            at += 2
        end = block.find(b"\0\0", at)
        while end >= 0 and (end - at) % 2:
            end = block.find(b"\0\0", end + 1)
        return block[at:end].decode("utf-16-le")

    table_ok = block.find(utf16("080404B0")) >= 0
    expected = {"FileVersion": VERSION, "ProductVersion": VERSION, "FileDescription": "Trelvik",
                "InternalName": "Trelvik.exe", "OriginalFilename": "Trelvik.exe"}
    found = {key: entry(key) for key in expected}
    check("version block: string table 080404B0 with its five entries",
          table_ok and found == expected, str(found))
    translation = block.find(utf16("Translation") + b"\0\0")
    check("version block: translation 0x0804, code page 1200",
          translation >= 0 and struct.pack("<HH", 0x0804, 1200) in block[translation:translation + 40])
    manifest = re.search(rb"<assembly.*?</assembly>", image, re.S)
    text = manifest.group(0).decode() if manifest else ""
    check("manifest: common controls 6.0.0.0 x86, asInvoker, DPI-aware",
          'name="Microsoft.Windows.Common-Controls" version="6.0.0.0"' in text
          and 'processorArchitecture="x86"' in text
          and 'level="asInvoker" uiAccess="false"' in text
          and ">true</dpiAware>" in text)


def version_flag_checks():
    code, out, _ = run(["--version"])
    check("--version shows the version block's value",
          code == 0 and out.decode().strip() == f"Trelvik {VERSION}", repr(out))

    # A copy whose block says otherwise shows that --version reads the block, not the build.
    image = bytearray(open(EXE, "rb").read())
    key = "FileVersion".encode("utf-16-le") + b"\0\0"
    block = image.find("VS_VERSION_INFO".encode("utf-16-le"))
    at = image.find(key + b"\0\0" + VERSION.encode("utf-16-le"), block)
    if at < 0:
        at = image.find(key + VERSION.encode("utf-16-le"), block)
    value = image.find(VERSION.encode("utf-16-le"), at)
    ok = block >= 0 and at >= 0
    if ok:
        image[value:value + 2 * len(VERSION)] = "9.8.7.6".encode("utf-16-le")
        with tempfile.TemporaryDirectory() as folder:
            copy = os.path.join(folder, "trelvik.exe")
            open(copy, "wb").write(image)
            done = subprocess.run(["wine", copy, "--version"], stdin=subprocess.DEVNULL,
                                  capture_output=True, timeout=TIMEOUT)
            out = (done.stdout or b"").replace(b"\r\n", b"\n")
            ok = done.returncode == 0 and out.decode().strip() == "Trelvik 9.8.7.6"
    check("--version of a copy with another FileVersion shows that one", ok, repr(out))


def plain_send_check():
    receiver = Receiver()
    text = '{"user_name":"user007","action":"login","note":"a b\\tc"}'
    code, out, err = run(["send", "--port", str(receiver.port), text])
    got = receiver.take(limit=1)
    receiver.close()
    check("plain send: exact bytes from trelvik.exe to a Linux socket",
          code == 0 and len(got) == 1 and got[0][0] == text.encode()
          and got[0][1][0] == "127.0.0.1", f"exit {code}, {got!r}, {err!r}")


def ansi_code_page_checks():
    text = '{"cli_location":"南京","action":"登录"}'
    receiver = Receiver()
    code, _, err = run(["send", "--port", str(receiver.port), text], locale="zh_CN.UTF-8")
    got = receiver.take(limit=1)
    check("zh_CN: a single send goes out in GBK (code page 936)",
          code == 0 and len(got) == 1 and got[0][0] == text.encode("gbk"),
          f"exit {code}, {got!r}, {err!r}")
    code, _, err = run(["send", "--port", str(receiver.port), text], locale="en_US.UTF-8")
    got = receiver.take(limit=1)
    receiver.close()
    expected = text.encode("cp1252", errors="replace")
    check("en_US: characters code page 1252 lacks go out as '?'",
          code == 0 and len(got) == 1 and got[0][0] == expected, f"exit {code}, {got!r}, {err!r}")


def gzip_save_check():
    receiver = Receiver()
    text = '{"content":"' + "select * from t where id = 1; " * 20 + '"}'
    with tempfile.TemporaryDirectory() as folder:
        code, out, err = run(["send", "--port", str(receiver.port), "--gzip",
                              "--save=" + windows_path(folder), text])
        got = receiver.take(limit=1)
        names = os.listdir(folder)
        saved = open(os.path.join(folder, names[0]), "rb").read() if len(names) == 1 else None
    receiver.close()
    stream = got[0][0] if len(got) == 1 else b""
    inflated = None
    try:
        inflated = zlib.decompress(stream)
    except zlib.error:
        pass
    check("gzip: the zlib stream reaches Linux and inflates to the text",
          code == 0 and stream[:2] == b"\x78\x9c" and inflated == text.encode(),
          f"exit {code}, {len(got)} datagrams, {err!r}")
    check("gzip: the saved file is GZIPyyyymmddhhmmss.mlog with the sent bytes",
          len(names) == 1 and re.fullmatch(r"GZIP\d{14}\.mlog", names[0]) is not None
          and saved == stream, f"{names!r}")


def saves_never_replace_check():
    """Names taken for the next seconds: each save must take its -1 and leave them alone."""
    import time
    receiver = Receiver()
    text = '{"action":"login"}'
    with tempfile.TemporaryDirectory() as folder:
        start = time.time()
        taken = {time.strftime("GZIP%Y%m%d%H%M%S.mlog", time.localtime(start + s))
                 for s in range(-2, 300)}
        for name in taken:
            with open(os.path.join(folder, name), "wb") as f:
                f.write(b"earlier")
        code, out, err = run(["send", "--port", str(receiver.port), "--gzip",
                              "--save=" + windows_path(folder), text])
        got = receiver.take(limit=1)
        names = set(os.listdir(folder))
        new = sorted(names - taken)
        kept = all(open(os.path.join(folder, n), "rb").read() == b"earlier" for n in taken)
        saved = open(os.path.join(folder, new[0]), "rb").read() if len(new) == 1 else None
    receiver.close()
    check("gzip: a taken name is kept and the stream goes to GZIPyyyymmddhhmmss-1.mlog",
          code == 0 and kept and len(new) == 1
          and re.fullmatch(r"GZIP\d{14}-1\.mlog", new[0]) is not None
          and len(got) == 1 and saved == got[0][0], f"exit {code}, {new!r}, {err!r}")


def stdin_and_stdout_checks():
    receiver = Receiver()
    text = b'{"from":"a pipe"}\r\n'
    code, out, err = run(["send", "--port", str(receiver.port), "-"], stdin=text)
    got = receiver.take(limit=1)
    check("send -: standard input from a pipe goes out byte for byte",
          code == 0 and len(got) == 1 and got[0][0] == text, f"exit {code}, {got!r}, {err!r}")
    code, _, err = run(["send", "--port", str(receiver.port), "-"], stdin=b"x" * 70000)
    got = receiver.take(quiet_seconds=0.5, limit=1)
    check("send -: an input over one datagram is refused and nothing goes out",
          code == 1 and not got and b"over 65507" in err, f"exit {code}, {got!r}, {err!r}")
    with open("/dev/full", "wb") as full:
        code, _, err = run(["send", "--port", str(receiver.port), "{}"], stdout=full)
    receiver.take(quiet_seconds=0.5)
    receiver.close()
    check("send: a result that cannot be written to standard output is a failure",
          code == 1 and b"standard output" in err, f"exit {code}, {err!r}")


def batch_check():
    receiver = Receiver()
    count = 60
    code, out, err = run(["batch", "--port", str(receiver.port), "--threads", "2",
                          "--count", str(count), "--json"])
    got = receiver.take()
    receiver.close()
    good = 0
    for data, _ in got:
        try:
            record = json.loads(data.decode("utf-8"))
        except (UnicodeDecodeError, ValueError):
            continue
        if (b"\n" not in data and isinstance(record, dict) and len(record) == 10
                and RECORD_MEMBERS <= set(record)
                and all(isinstance(v, str) for v in record.values())
                and record["cli_location"] == "南京"):
            good += 1
    check(f"batch: {count} one-line UTF-8 records from the Windows workers",
          code == 0 and len(got) == count and good == count,
          f"exit {code}, {len(got)} datagrams, {good} good records, {err[-300:]!r}")


def listen_check():
    """The other way round: a Linux sender, trelvik.exe listen as the receiver."""
    proc = subprocess.Popen(["wine", EXE, "listen", "--port", "0", "--count", "3", "--json"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE)
    port = None
    seen = b""
    try:
        while port is None and select.select([proc.stderr], [], [], TIMEOUT)[0]:
            line = proc.stderr.readline()
            if not line:
                break
            seen += line
            found = re.search(rb"listening on 127\.0\.0\.1:(\d+)", line)
            if found:
                port = int(found.group(1))
        summary = {}
        if port:
            sender = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            for payload in (b'{"a":1}', zlib.compress(b'{"b":"\xe5\x8d\x97"}'), b"not json"):
                sender.sendto(payload, ("127.0.0.1", port))
            sender.close()
            out, _ = proc.communicate(timeout=TIMEOUT)
            lines = out.replace(b"\r\n", b"\n").decode().strip().splitlines()
            summary = json.loads(lines[-1]) if lines else {}
    finally:
        if proc.poll() is None:
            proc.kill()
            proc.wait()
    check("listen: trelvik.exe counts what a Linux socket sends it",
          proc.returncode == 0 and summary.get("received") == 3
          and summary.get("zlib_inflated") == 1 and summary.get("json_objects") == 2
          and summary.get("invalid") == 1, f"port {port}, {summary!r}, {seen!r}")


def main():
    version_block_checks()
    version_flag_checks()
    plain_send_check()
    ansi_code_page_checks()
    gzip_save_check()
    saves_never_replace_check()
    stdin_and_stdout_checks()
    batch_check()
    listen_check()
    if failures:
        print(f"wine e2e: {len(failures)} of {checks} checks failed: {', '.join(failures)}")
        return 1
    print(f"wine e2e: all {checks} checks passed")
    return 0


if __name__ == "__main__":
    sys.exit(main())
