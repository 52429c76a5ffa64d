"""Builds the extension squeeze._squeeze with CMake, from the source tree
that this folder is part of: the libraries, the extension, and the
libraries bundled beside the extension, which finds them there."""

import os
import shutil
import subprocess
import sys
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

TREE = Path(__file__).resolve().parent.parent


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        if not (TREE / "include" / "squeeze" / "api.h").is_file():
            sys.exit(f"{TREE} is not the squeeze source tree: build the package from python/ "
                     "of a checkout (pip install ./python)")
        build = Path(self.build_temp).resolve() / "cmake"
        package = Path(self.get_ext_fullpath(ext.name)).resolve().parent
        generator = ["-G", "Ninja"] if shutil.which("ninja") else []
        subprocess.run(["cmake", "-S", str(TREE), "-B", str(build), *generator,
                        "-DCMAKE_BUILD_TYPE=Release", "-DSQUEEZE_BUILD_TESTS=OFF",
                        "-DSQUEEZE_BUILD_BENCHMARKS=OFF", "-DSQUEEZE_BUILD_PYTHON=ON",
                        "-DSQUEEZE_PYTHON_BUNDLE=ON", "-DSQUEEZE_PYTHON_INSTALL_DIR=.",
                        f"-DPython3_EXECUTABLE={sys.executable}"], check=True)
        jobs = os.environ.get("CMAKE_BUILD_PARALLEL_LEVEL", str(min(os.cpu_count() or 1, 8)))
        subprocess.run(["cmake", "--build", str(build), "--target", "squeeze_python",
                        "--parallel", jobs], check=True)
        subprocess.run(["cmake", "--install", str(build), "--component", "python",
                        "--prefix", str(package)], check=True)


setup(ext_modules=[Extension("squeeze._squeeze", sources=[])],
      cmdclass={"build_ext": CMakeBuild})
