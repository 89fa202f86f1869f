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
    def parameters(args, defaults, kind):
        # A default of None in `defaults` is no default; None itself is a node.
        return [
            inspect.Parameter(arg.arg, kind, default=inspect.Parameter.empty if d is None else ast.literal_eval(d))
            for arg, d in zip(args, defaults)
        ]

    positional = node.args.posonlyargs + node.args.args
    defaults = [None] * (len(positional) - len(node.args.defaults)) + node.args.defaults
    split = len(node.args.posonlyargs)
    return inspect.Signature(
        parameters(node.args.posonlyargs, defaults[:split], inspect.Parameter.POSITIONAL_ONLY)
        + parameters(node.args.args, defaults[split:], inspect.Parameter.POSITIONAL_OR_KEYWORD)
        + parameters(node.args.kwonlyargs, node.args.kw_defaults, inspect.Parameter.KEYWORD_ONLY)
    )


def test_stub_matches_the_module():
    # The signatures in the docstrings are what inspect and help() show; the
    # stub must declare the same functions and classes with the same
    # parameters, methods and properties.
    stub = ast.parse((Path(_marbex.__file__).parent / "_marbex.pyi").read_text())
    functions = {node.name: node for node in stub.body if isinstance(node, ast.FunctionDef)}
    classes = {node.name: node for node in stub.body if isinstance(node, ast.ClassDef)}
    public = {name: value for name, value in vars(_marbex).items() if callable(value) and not name.startswith("_")}
    assert set(functions) | set(classes) == set(public)
    for name, node in functions.items():
        assert inspect.signature(public[name]) == stub_signature(node), name
    for name, node in classes.items():
        cls = public[name]
        members = {item.name: item for item in node.body if isinstance(item, ast.FunctionDef)}
        properties = {
            n for n, item in members.items() if any(getattr(d, "id", None) == "property" for d in item.decorator_list)
        }
        methods = {
            n for n, value in vars(cls).items() if callable(value) and (not n.startswith("__") or n == "__init__")
        }
        assert set(members) - properties == methods, name
        assert properties == {n for n, value in vars(cls).items() if isinstance(value, property)}, name
        for method in methods:
            assert inspect.signature(getattr(cls, method)) == stub_signature(members[method]), f"{name}.{method}"
