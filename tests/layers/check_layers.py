#!/usr/bin/env python3
"""Holds every include of the program's sources against its layers.

The layer orders are the build's own, written once there: the libraries in
the order src/CMakeLists.txt adds them, and the core library's module
folders in the order src/v2uvad/CMakeLists.txt adds them, bottom first.

  (1) A library of src/ includes only the libraries before it.
  (2) A module folder of src/v2uvad/ includes only the folders before it,
      and of those only their public headers; every file of the core lives
      in a module folder.
  (3) Code outside the core includes only the modules of its face (FACE),
      and only their public headers.
  (4) Tests, benchmarks, fuzz targets and tools may include any header of
      any module, internal ones too.

A header is public unless INTERNAL names it: those are for their own module.

Usage: check_layers.py [ROOT]   (default: the repository that holds this file)
Prints each include that runs against the layers as FILE:LINE: why, and
exits 1 when there is one.
"""
import os
import re
import sys

# Headers internal to their module.
INTERNAL = {
    "text": {"unicode_tables.h"},
    "image": {"image_codecs.h"},
    "index": {"arena_file.h"},
    "search": {"scan_filters.h"},
    "state": {"store_sync.h"},
    "store": {"store_access.h", "icons.h", "pinboards.h", "trash.h", "updates.h"},
}

# The modules of the core that each library outside it may include.
FACE = {
    "d2idu": {"common", "text", "image"},
    "roziv": {"common", "text", "image", "search", "clip", "store"},
}

INCLUDE = re.compile(r'^\s*#\s*include\s+"([^"]+)"')
SOURCES = (".h", ".cpp", ".inc")
SCANNED = ("src", "tests", "bench", "fuzz", "tools")


def read_order(path, pattern):
    """The names `pattern` finds in the CMake file at `path`, in order."""
    with open(path, encoding="utf-8") as f:
        text = f.read()
    names = []
    for match in re.finditer(pattern, text):
        for name in match.group(1).split():
            if name not in names:
                names.append(name)
    if not names:
        sys.exit(f"layers: no order found in {path}")
    return names


class Layers:
    def __init__(self, root):
        self.root = root
        self.libraries = read_order(os.path.join(root, "src", "CMakeLists.txt"), r"add_subdirectory\((\w+)\)")
        self.modules = read_order(os.path.join(root, "src", "v2uvad", "CMakeLists.txt"),
                                  r"foreach\(module ([\w ]+)\)")

    def check(self, source, included):
        """Why the file `source` (relative to the root) may not include
        `included`, or None."""
        if not os.path.isfile(os.path.join(self.root, "src", included)):
            return None  # a system or third-party header, or one of the tests' own
        parts = included.split("/")
        target = parts[0]
        if target not in self.libraries:
            return f"{included} is in no library of src/CMakeLists.txt"
        into_core = target == "v2uvad"
        if into_core and (len(parts) != 3 or parts[1] not in self.modules):
            return f"{included} is in no module folder of src/v2uvad"
        where = source.split("/")
        if where[0] != "src":
            return None  # (4)
        lib = where[1]
        if lib not in self.libraries:
            return f"src/{lib} is in no library of src/CMakeLists.txt"
        if self.libraries.index(target) > self.libraries.index(lib):
            return f"src/{lib} includes {included}, of src/{target}, a library above it"
        if not into_core:
            return None
        module, header = parts[1], parts[2]
        internal = header in INTERNAL.get(module, ())
        if lib == "v2uvad":
            own = where[2]
            if own == module:
                return None
            if self.modules.index(module) > self.modules.index(own):
                return f"{own}/ includes {included}, of {module}/, a module above it"
            if internal:
                return f"{own}/ includes {included}, internal to {module}/"
            return None
        if module not in FACE.get(lib, ()):
            return f"src/{lib} includes {included}, but {module}/ is not in its face of the core"
        if internal:
            return f"src/{lib} includes {included}, internal to {module}/"
        return None

    def faults(self):
        found = []
        for top in SCANNED:
            for folder, dirs, names in os.walk(os.path.join(self.root, top)):
                dirs.sort()
                for name in sorted(names):
                    if not name.endswith(SOURCES):
                        continue
                    path = os.path.join(folder, name)
                    rel = os.path.relpath(path, self.root).replace(os.sep, "/")
                    parts = rel.split("/")
                    if parts[:2] == ["src", "v2uvad"] and (len(parts) != 4 or parts[2] not in self.modules):
                        found.append(f"{rel}:1: the core's files live in its module folders")
                    with open(path, encoding="utf-8", errors="replace") as f:
                        for number, line in enumerate(f, 1):
                            match = INCLUDE.match(line)
                            if not match:
                                continue
                            why = self.check(rel, match.group(1))
                            if why:
                                found.append(f"{rel}:{number}: {why}")
        return found


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    root = sys.argv[1] if len(sys.argv) > 1 else os.path.dirname(os.path.dirname(here))
    faults = Layers(root).faults()
    for fault in faults:
        print(fault)
    if faults:
        print(f"layers: {len(faults)} include(s) run against the layers", file=sys.stderr)
        return 1
    print("layers: every include keeps to the layers")
    return 0


if __name__ == "__main__":
    sys.exit(main())
