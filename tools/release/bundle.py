#!/usr/bin/env python3
"""The release bundle for DOS PCs: a ZIP and a 1.44 MB FAT12 floppy image
holding README.TXT, LIESMICH.TXT (its German counterpart), CARDREAD.EXE,
BAUDCFG.EXE, KVKREAD.BAT, KVKLOG.BAT (the same with the record of each run)
and SHA256.TXT.

    bundle.py EXE_DIR OUT_DIR      (run from the repository root)

The version is the file VERSION. Every date in the ZIP and on the image is
SOURCE_DATE_EPOCH if set, else the commit time of HEAD, so the same commit
gives the same bytes wherever it is built. Prints the files it wrote.
"""

import hashlib
import os
import re
import subprocess
import sys
import tempfile
import time
import zipfile
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))

from readme_txt import LAYOUTS, ReadmeError, read_sources, readme_txt  # noqa: E402

PROGRAMS = ("CARDREAD.EXE", "BAUDCFG.EXE")
BATCH_NAME = "KVKREAD.BAT"
LOG_BATCH_NAME = "KVKLOG.BAT"
# The integrator's manual's batch files, in the order they stand there.
BATCHES = (BATCH_NAME, LOG_BATCH_NAME)
# The order of the files in the ZIP, on the image and in SHA256.TXT.
ORDER = (*LAYOUTS, *PROGRAMS, *BATCHES, "SHA256.TXT")


class BundleError(Exception):
    pass


def read_version(repo):
    version = (repo / "VERSION").read_text(encoding="ascii").strip()
    if not re.fullmatch(r"\d+\.\d+\.\d+", version) or len(version.replace(".", "")) > 5:
        raise BundleError(f"VERSION {version!r} is not MAJOR.MINOR.PATCH with at most 5 digits")
    return version


def source_date(repo):
    """Seconds since 1970 (UTC), even: DOS dates count in 2 s steps."""
    if "SOURCE_DATE_EPOCH" in os.environ:
        seconds = int(os.environ["SOURCE_DATE_EPOCH"])
    else:
        log = subprocess.run(["git", "-C", str(repo), "log", "-1", "--format=%ct"], capture_output=True, text=True)
        if log.returncode != 0 or not log.stdout.strip():
            raise BundleError("no commit to take the date from: set SOURCE_DATE_EPOCH")
        seconds = int(log.stdout)
    if seconds < 315532800:  # 1980-01-01, the first DOS date
        raise BundleError(f"date {seconds} is before 1980")
    return seconds - seconds % 2


def example_batches(markdown):
    """A manual's batch files (its ```bat blocks), CR LF, by their names in
    the bundle."""
    blocks = re.findall(r"^```bat\n(.*?)^```$", markdown, re.M | re.S)
    if len(blocks) != len(BATCHES):
        raise BundleError(f"the manual has {len(blocks)} ```bat blocks, not one for each of {BATCHES}")
    return {name: block.replace("\n", "\r\n").encode("ascii") for name, block in zip(BATCHES, blocks)}


def sha256_list(files):
    lines = [f"{hashlib.sha256(files[name]).hexdigest()}  {name}\r\n" for name in ORDER if name in files]
    return "".join(lines).encode("ascii")


def write_zip(path, files, seconds):
    stamp = time.gmtime(seconds)[:6]
    with zipfile.ZipFile(path, "w") as archive:
        for name in ORDER:
            info = zipfile.ZipInfo(name, date_time=stamp)
            info.create_system = 0  # MS-DOS: the attributes below are DOS's
            info.external_attr = 0x20  # archive bit, as DOS sets it on a new file
            info.compress_type = zipfile.ZIP_DEFLATED
            archive.writestr(info, files[name], compresslevel=9)


def write_image(path, files, seconds, label, serial):
    """A FAT12 1.44 MB image by mtools; mformat's boot sector only hands on
    to the hard disk, so the diskette boots nothing of its own."""
    env = dict(os.environ, TZ="UTC", SOURCE_DATE_EPOCH=str(seconds), MTOOLS_NO_VFAT="1")
    path.unlink(missing_ok=True)
    subprocess.run(["mformat", "-i", str(path), "-C", "-f", "1440", "-v", label, "-N", serial, "::"],
                   env=env, check=True)
    with tempfile.TemporaryDirectory() as staging:
        sources = []
        for name in ORDER:
            source = Path(staging) / name
            source.write_bytes(files[name])
            os.utime(source, (seconds, seconds))
            sources.append(str(source))
        subprocess.run(["mcopy", "-m", "-i", str(path), *sources, "::"], env=env, check=True)


def bundle(repo, exe_dir, out_dir):
    version = read_version(repo)
    seconds = source_date(repo)
    files = {}
    for name, layout in LAYOUTS.items():
        files[name] = readme_txt(read_sources(repo, layout), f"Version {version}", layout)
    markdown = (repo / LAYOUTS["README.TXT"].batches).read_text(encoding="utf-8")
    for name in PROGRAMS:
        data = (exe_dir / name).read_bytes()
        mark = f"{name[:-4]} version {version}".encode("ascii")
        if mark not in data:
            raise BundleError(f"{exe_dir / name} does not say {mark.decode()!r}: built from another VERSION?")
        files[name] = data
    files.update(example_batches(markdown))
    files["SHA256.TXT"] = sha256_list(files)

    base = "KVK" + version.replace(".", "")
    out_dir.mkdir(parents=True, exist_ok=True)
    zip_path, image_path = out_dir / f"{base}.ZIP", out_dir / f"{base}.IMG"
    write_zip(zip_path, files, seconds)
    serial = hashlib.sha256(files["SHA256.TXT"]).hexdigest()[:8]
    write_image(image_path, files, seconds, base, serial)
    return [zip_path, image_path], files


def main():
    if len(sys.argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    try:
        written, files = bundle(Path.cwd(), Path(sys.argv[1]), Path(sys.argv[2]))
    except (BundleError, ReadmeError, OSError, subprocess.CalledProcessError) as error:
        print(f"bundle: {error}", file=sys.stderr)
        return 1
    for name in ORDER:
        print(f"  {name:12} {len(files[name]):6} bytes")
    for path in written:
        print(f"{path}: {path.stat().st_size} bytes")
    return 0


if __name__ == "__main__":
    sys.exit(main())
