"""What the checks of a release set share: the folder it is in, and how they are started.

A check is started as  SCRIPT [--dist DIR] [unittest options]  (DIR: dist/ by default).
"""

import argparse
import json
import pathlib
import sys
import unittest

ROOT = pathlib.Path(__file__).resolve().parent.parent
# The release set's folder, set by main() before any test runs.
dist = ROOT / "dist"


def manifest():
    path = dist / "manifest.json"
    if not path.is_file():
        raise AssertionError(f"no {path}: make the release set first (scripts/release)")
    return json.loads(path.read_text())


def main():
    global dist
    parser = argparse.ArgumentParser(add_help=False)
    parser.add_argument("--dist", type=pathlib.Path, default=dist)
    options, rest = parser.parse_known_args()
    dist = options.dist.resolve()
    unittest.main(module="__main__", argv=[sys.argv[0]] + rest, verbosity=2)
