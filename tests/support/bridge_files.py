"""The files a cash register and a shop give the bridge: its settings file Fisk.ini
and sales files dropped whole into the watched directory. Shared by the Python
tests (tests/e2e, tests/wine) and the benchmarks. Standard library only."""

import os
import time


def write_fisk_ini(path, values):
    """Fisk.ini with the section FiscPrint holding `values` ({key: value}, in that
    order), in code page 1251 with CR LF line ends."""
    lines = ["[FiscPrint]"] + ["%s=%s" % (k, v) for k, v in values.items()]
    with open(path, "wb") as f:
        f.write(("\r\n".join(lines) + "\r\n").encode("cp1251"))


def drop_file(data, directory, name, temporary):
    """Puts a file whole into `directory` as a cash register should: `data` (bytes)
    is written at the path `temporary` first, outside the directory, then renamed in.
    Returns the wall-clock time (time.time()) taken just before the rename."""
    with open(temporary, "wb") as f:
        f.write(data)
    renamed_at = time.time()
    os.rename(temporary, os.path.join(directory, name))
    return renamed_at
