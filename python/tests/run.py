"""Runs the package's suite with pytest, or exits with 77 (skipped) and
the reason where a module that the suite needs is not installed."""

import importlib.util
import sys

# The Debian packages that hold them.
NEEDED = {"pytest": "python3-pytest", "hypothesis": "python3-hypothesis",
          "distributed": "python3-distributed"}

missing = [f"{name} ({package})" for name, package in NEEDED.items()
           if importlib.util.find_spec(name) is None]
if missing:
    print(f"skipped: {sys.executable} lacks " + ", ".join(missing))
    sys.exit(77)

import pytest  # noqa: E402

sys.exit(pytest.main(sys.argv[1:]))
