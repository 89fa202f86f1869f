"""What pip installed: the version, the metadata and the typing files."""

from __future__ import annotations

import ast
import importlib.metadata
import inspect
from pathlib import Path

import pytest

import marbex
from marbex import _marbex

SOURCE_TREE = Path(__file__).resolve().parents[2]


def test_version_is_the_projects():
    # Two ways from CMakeLists.txt: the metadata reads it when building, the
    # library has it compiled in from CMake's project version.
    assert importlib.metadata.version("marbex") == marbex.__version__
    assert marbex.__version__.count(".") == 2


def test_licence_is_named_and_shipped():
    metadata = importlib.metadata.metadata("marbex")
    assert metadata["License"] == "MIT"
    assert "License :: OSI Approved :: MIT License" in metadata.get_all("Classifier")
    licence = SOURCE_TREE / "LICENSE"
    if not licence.is_file():
        pytest.skip("the source tree has no LICENSE yet")
    shipped = [f for f in importlib.metadata.files("marbex") if f.name == "LICENSE"]
    assert len(shipped) == 1
    assert Path(shipped[0].locate()).read_text() == licence.read_text()


def test_typing_files_are_installed():
    package = Path(marbex.__file__).parent
    assert (package / "py.typed").is_file()
    assert (package / "_marbex.pyi").is_file()


def stub_signature(node: ast.FunctionDef) -> inspect.Signature:
    kinds = [(arg, inspect.Parameter.POSITIONAL_ONLY) for arg in node.args.posonlyargs]
    kinds += [(arg, inspect.Parameter.POSITIONAL_OR_KEYWORD) for arg in node.args.args]
    defaults = [inspect.Parameter.empty] * (len(kinds) - len(node.args.defaults))
    defaults += [ast.literal_eval(value) for value in node.args.defaults]
    return inspect.Signature(
        [inspect.Parameter(arg.arg, kind, default=default) for (arg, kind), default in zip(kinds, defaults)]
    )


def test_stub_matches_the_module():
    # The signatures in the docstrings are what inspect and help() show; the
    # stub must declare the same functions with the same parameters.
    stub = ast.parse((Path(_marbex.__file__).parent / "_marbex.pyi").read_text())
    declared = {node.name: stub_signature(node) for node in stub.body if isinstance(node, ast.FunctionDef)}
    public = {name for name, value in vars(_marbex).items() if callable(value) and not name.startswith("_")}
    assert set(declared) == public
    for name, signature in declared.items():
        assert inspect.signature(getattr(_marbex, name)) == signature, name
