"""Builds marbex._marbex with CMake (see CMakeLists.txt beside this file).

The library is compiled by the top-level project with its own flags, which
the compressed format depends on, and the module is linked against it
statically, so the installed package needs no Marbex library on the system.
Building needs the source tree: this directory and the project around it.
"""

import os
import re
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = Path(__file__).resolve().parent
SOURCE_TREE = HERE.parent


def project_version() -> str:
    """The release version, which lives in the top-level project() call alone."""
    cmake_lists = SOURCE_TREE / "CMakeLists.txt"
    if not cmake_lists.is_file():
        sys.exit(f"marbex: {cmake_lists} not found; build the package from the Marbex source tree")
    text = cmake_lists.read_text(encoding="utf-8")
    match = re.search(r"\bproject\s*\(\s*Marbex\b[^)]*?\bVERSION\s+([0-9]+(?:\.[0-9]+)*)", text)
    if not match:
        sys.exit(f"marbex: no project(Marbex VERSION ...) in {cmake_lists}")
    return match.group(1)


class CMakeBuild(build_ext):
    def build_extension(self, ext: Extension) -> None:
        import pybind11  # Debian's python3-pybind11; without build isolation it is the system's

        if shutil.which("cmake") is None:
            sys.exit("marbex: building needs CMake (bash scripts/setup.sh installs it)")
        build_dir = Path(self.build_temp).resolve() / "cmake"
        module = Path(self.get_ext_fullpath(ext.name)).resolve()
        configure = [
            "cmake",
            "-S",
            str(HERE),
            "-B",
            str(build_dir),
            "-DCMAKE_BUILD_TYPE=Release",
            f"-DPython_EXECUTABLE={sys.executable}",
            f"-Dpybind11_DIR={pybind11.get_cmake_dir()}",
            f"-DMARBEX_EXT_SUFFIX={sysconfig.get_config_var('EXT_SUFFIX')}",
            f"-DMARBEX_MODULE_DIR={module.parent}",
        ]
        if not (build_dir / "CMakeCache.txt").exists() and shutil.which("ninja"):
            configure += ["-G", "Ninja"]
        build = ["cmake", "--build", str(build_dir), "--target", "_marbex"]
        jobs = os.environ.get("MARBEX_JOBS") or (self.parallel and str(self.parallel))
        if jobs:
            build += ["-j", str(jobs)]
        subprocess.run(configure, check=True)
        subprocess.run(build, check=True)
        if not module.is_file():
            sys.exit(f"marbex: CMake did not write {module}")


setup(
    version=project_version(),
    ext_modules=[Extension("marbex._marbex", sources=[])],
    cmdclass={"build_ext": CMakeBuild},
)
