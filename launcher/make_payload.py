#!/usr/bin/env python3
"""Zips a staged folder into the launcher's payload archive: make_payload.py STAGE_DIR OUT_ZIP.

Entries come in the order the launcher unpacks them: each folder right before its
contents, names in byte order, and at the top level the folders first, then the
programs OrvaneUpdater and libcurl.so.4 (OrvaneUpdater.exe and libcurl.dll
on Windows) last. Every entry is deflated. File entries
carry the archive bit 0x20 and Unix permission bits: r--r--r-- for data,
r-xr-xr-x for the two programs and rw-r--r-- for config/local.xml (the client state
the updater saves); folders carry the folder bit 0x10 with rwxr-xr-x. Times are
stored as UTC in the DOS field and exactly in a "UT" block. The output is rewritten
only when its bytes change, so an unchanged stage does not relink the launcher.
"""
import io
import os
import stat
import struct
import sys
import time
import zipfile

PROGRAMS = ["OrvaneUpdater", "libcurl.so.4", "OrvaneUpdater.exe", "libcurl.dll"]
WRITABLE = {"config/local.xml"}


def walk(stage, rel):
    """Yields (name, path, is_dir) below stage/rel, each folder before its contents."""
    folder = os.path.join(stage, rel)
    for name in sorted(os.listdir(folder), key=lambda n: n.encode()):
        path = os.path.join(folder, name)
        entry = rel + name
        if os.path.isdir(path):
            yield entry + "/", path, True
            yield from walk(stage, entry + "/")
        else:
            yield entry, path, False


def entries(stage):
    top = sorted(os.listdir(stage), key=lambda n: n.encode())
    for name in top:
        path = os.path.join(stage, name)
        if os.path.isdir(path):
            yield name + "/", path, True
            yield from walk(stage, name + "/")
    for name in top:
        path = os.path.join(stage, name)
        if not os.path.isdir(path) and name not in PROGRAMS:
            yield name, path, False
    for name in PROGRAMS:
        path = os.path.join(stage, name)
        if os.path.isfile(path):
            yield name, path, False


def info_for(name, path, is_dir):
    mtime = int(os.stat(path).st_mtime)
    dos = time.gmtime(max(mtime, 315532800))[:6]
    info = zipfile.ZipInfo(name, date_time=dos)
    info.create_system = 3
    if is_dir:
        mode = stat.S_IFDIR | 0o755
        info.external_attr = (mode << 16) | 0x10
    else:
        if name in PROGRAMS:
            perms = 0o555
        elif name in WRITABLE:
            perms = 0o644
        else:
            perms = 0o444
        info.external_attr = ((stat.S_IFREG | perms) << 16) | 0x20
    info.compress_type = zipfile.ZIP_DEFLATED
    info.extra = struct.pack("<2sHBI", b"UT", 5, 1, mtime & 0xFFFFFFFF)
    return info


def main():
    stage, out = sys.argv[1], sys.argv[2]
    buf = io.BytesIO()
    with zipfile.ZipFile(buf, "w", compression=zipfile.ZIP_DEFLATED, compresslevel=9) as z:
        for name, path, is_dir in entries(stage):
            info = info_for(name, path, is_dir)
            if is_dir:
                z.writestr(info, b"")
            else:
                with open(path, "rb") as f:
                    z.writestr(info, f.read())
    data = buf.getvalue()
    try:
        with open(out, "rb") as f:
            if f.read() == data:
                return
    except OSError:
        pass
    tmp = out + ".tmp"
    with open(tmp, "wb") as f:
        f.write(data)
    os.replace(tmp, out)


if __name__ == "__main__":
    main()
