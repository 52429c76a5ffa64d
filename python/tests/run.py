"""Runs the package's suite with pytest, or exits with 77 (skipped) and
the reason where a module that the suite needs is not installed."""

import importlib.util
import sys

# The Debian packages that hold them.
NEEDED = {"pytest": "python3-pytest", "hypothesis": "python3-hypothesis",
          "distributed": "python3-distributed"}


def main() -> int:
    missing = [f"{name} ({package})" for name, package in NEEDED.items()
               if importlib.util.find_spec(name) is None]
    if missing:
        print(f"skipped: {sys.executable} lacks " + ", ".join(missing))
        return 77
    import pytest
    return pytest.main(sys.argv[1:])


# Worker processes that the suite spawns import this module again as
# their main module, and must not run the suite once more.
if __name__ == "__main__":
    sys.exit(main())
