#!/usr/bin/env python3
"""Writes a release archive for the updater tests, hostile ones included.

Usage: make_archive.py FORMAT OUT ENTRIES, FORMAT one of tar.gz, tar.xz, tar, zip;
ENTRIES a JSON list of entries: {"name", "type": file|dir|symlink|hardlink|chr|fifo,
"data": text, "data_file": path, "target": link target}. Names are written
exactly as given (absolute, with "..", whatever the test needs).
"""
import io
import json
import sys
import tarfile
import zipfile


def data_of(entry):
    if "data_file" in entry:
        with open(entry["data_file"], "rb") as f:
            return f.read()
    return entry.get("data", "").encode("latin-1")


def write_tar(out, mode, entries):
    with tarfile.open(out, mode, format=tarfile.GNU_FORMAT) as tar:
        for e in entries:
            info = tarfile.TarInfo(e["name"])
            info.mtime = 1700000000
            kind = e.get("type", "file")
            body = None
            if kind == "file":
                body = data_of(e)
                info.size = len(body)
                info.mode = 0o755
            elif kind == "dir":
                info.type = tarfile.DIRTYPE
                info.mode = 0o755
            elif kind == "symlink":
                info.type = tarfile.SYMTYPE
                info.linkname = e["target"]
            elif kind == "hardlink":
                info.type = tarfile.LNKTYPE
                info.linkname = e["target"]
            elif kind == "chr":
                info.type = tarfile.CHRTYPE
                info.devmajor, info.devminor = 1, 3
            elif kind == "fifo":
                info.type = tarfile.FIFOTYPE
            tar.addfile(info, io.BytesIO(body) if body is not None else None)


def write_zip(out, entries):
    with zipfile.ZipFile(out, "w", zipfile.ZIP_DEFLATED) as z:
        for e in entries:
            kind = e.get("type", "file")
            info = zipfile.ZipInfo(e["name"], date_time=(2024, 5, 1, 12, 0, 0))
            info.create_system = 3
            info.compress_type = zipfile.ZIP_DEFLATED
            if kind == "file":
                info.external_attr = 0o100755 << 16
                z.writestr(info, data_of(e))
            elif kind == "dir":
                info.external_attr = (0o040755 << 16) | 0x10
                z.writestr(info, b"")
            elif kind == "symlink":
                info.external_attr = 0o120777 << 16
                z.writestr(info, e["target"].encode())
            else:
                raise SystemExit("zip has no " + kind + " entries")


def main():
    fmt, out, entries = sys.argv[1], sys.argv[2], json.loads(sys.argv[3])
    if fmt == "zip":
        write_zip(out, entries)
    else:
        write_tar(out, {"tar.gz": "w:gz", "tar.xz": "w:xz", "tar": "w"}[fmt], entries)


if __name__ == "__main__":
    main()
