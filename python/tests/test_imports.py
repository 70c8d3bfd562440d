"""The package's modules import one another without a circle, counting imports inside functions too, so
that any of them loads first without meeting another half-built."""

import ast
import os

import pytest

import quovex


def import_graph(package_dir, package):
    """Each module of the package (the package itself for its __init__.py) -> the package's modules it
    imports, at the top or inside a function."""
    modules = {}
    for name in sorted(os.listdir(package_dir)):
        if name.endswith(".py"):
            stem = name[:-3]
            modules[package if stem == "__init__" else package + "." + stem] = os.path.join(package_dir, name)
    return {module: _imported(path, package, modules) - {module} for module, path in modules.items()}


def _imported(path, package, modules):
    with open(path, encoding="utf-8") as f:
        tree = ast.parse(f.read(), path)
    found = set()
    for node in ast.walk(tree):
        if isinstance(node, ast.Import):
            found.update(alias.name for alias in node.names)
        elif isinstance(node, ast.ImportFrom):
            base = node.module or ""
            if node.level:
                # A flat package: every relative import starts from the package itself.
                base = package + ("." + base if base else "")
            for alias in node.names:
                # "from . import _convert" names a module; "from .errors import X" a name in one.
                submodule = base + "." + alias.name
                found.add(submodule if submodule in modules else base)
    return {name for name in found if name in modules}


def circle(graph):
    """A list of modules each importing the next, the last the first again; None when there is none."""
    done, path = set(), []

    def visit(module):
        if module in path:
            return path[path.index(module):] + [module]
        if module in done:
            return None
        path.append(module)
        for imported in sorted(graph[module]):
            found = visit(imported)
            if found:
                return found
        path.pop()
        done.add(module)
        return None

    for module in sorted(graph):
        found = visit(module)
        if found:
            return found
    return None


def test_the_package_imports_without_a_circle():
    graph = import_graph(os.path.dirname(quovex.__file__), "quovex")
    found = circle(graph)
    assert found is None, "the modules import one another in a circle: " + " -> ".join(found)


@pytest.mark.parametrize("files, members", [
    ({"a": "from .b import f\n", "b": "from .a import g\n"}, {"pkg.a", "pkg.b"}),
    ({"a": "from .b import f\n", "b": "def g():\n    from . import a\n"}, {"pkg.a", "pkg.b"}),
    ({"a": "import pkg.b\n", "b": "if True:\n    import pkg.c\n", "c": "from pkg import a\n"},
     {"pkg.a", "pkg.b", "pkg.c"}),
    ({"__init__": "from .a import f\n", "a": "from . import version\n"}, {"pkg", "pkg.a"}),
    ({"__init__": "from .a import f\n", "a": "from . import b\nfrom .b import g\n", "b": "import os\n"}, None),
], ids=["top level", "inside a function", "absolute", "through the package", "none"])
def test_a_circle_is_found_however_the_modules_import(tmp_path, files, members):
    for name, text in files.items():
        (tmp_path / (name + ".py")).write_text(text)
    found = circle(import_graph(str(tmp_path), "pkg"))
    assert (set(found) if found else None) == members
    if found:
        assert found[0] == found[-1]
