#!/usr/bin/env python3
"""Checks that every source file under a source root includes only from its own layer or below.

Layers, top to bottom (folders under the root; the same rank may include one another):
  app > ui > (playlist, preview, system, engine) > (video, dsp, filters) > platform
Also: nothing below ui/ includes a Qt Widgets header, and dsp/ includes no Qt header at all.

Usage: check_layers.py ROOT [--widgets-dir DIR ...] [--expect FILE]
Prints one line per violation ("path:line: message", path relative to ROOT) and exits 1 when
there is any. With --expect, exits 0 only when the violations found are exactly the lines of
FILE, so the check itself can be tested against a tree with known faults.
"""
import argparse
import os
import re
import sys

RANK = {
    "platform": 0,
    "video": 1, "dsp": 1, "filters": 1,
    "playlist": 2, "preview": 2, "system": 2, "engine": 2,
    "ui": 3,
    "app": 4,
}
UI_RANK = RANK["ui"]
SOURCE_EXT = (".h", ".hpp", ".cpp", ".cc", ".inl")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
# Qt's own headers: class headers (<QWidget>), module paths (<QtCore/...>), and <q*.h> files.
QT_HEADER = re.compile(r"^(Q[A-Z]\w*|Qt\w*/.*|Qt\w*|q\w+\.h)$")
# Fallback when no Qt Widgets include directory is given.
WIDGETS_FALLBACK = {"QWidget", "QApplication", "QMainWindow", "QDialog", "QMessageBox",
                    "QLabel", "QPushButton", "QVBoxLayout", "QHBoxLayout", "QMenu",
                    "QOpenGLWidget", "QtWidgets", "QtOpenGLWidgets"}


def widget_headers(dirs):
    names = set()
    for d in dirs:
        names.add(os.path.basename(os.path.normpath(d)))  # <QtWidgets>, <QtOpenGLWidgets>
        # Class headers only: a few lower-case q*.h files there just forward to Qt Gui.
        names.update(e for e in os.listdir(d) if e.startswith("Q"))
    return names or WIDGETS_FALLBACK


def is_widgets(header, widgets, widget_modules):
    if header.split("/")[0] in widget_modules:
        return True  # <QtWidgets/qwidget.h>
    return header in widgets


def check(root, widgets, widget_modules):
    found = []
    for dirpath, dirnames, filenames in os.walk(root):
        dirnames.sort()
        for name in sorted(filenames):
            if not name.endswith(SOURCE_EXT):
                continue
            path = os.path.join(dirpath, name)
            rel = os.path.relpath(path, root).replace(os.sep, "/")
            layer = rel.split("/")[0]
            if "/" not in rel:
                found.append(f"{rel}:0: file outside any layer folder")
                continue
            if layer not in RANK:
                found.append(f"{rel}:0: folder {layer}/ has no layer; add it to check_layers.py")
                continue
            with open(path, encoding="utf-8", errors="replace") as f:
                for lineno, line in enumerate(f, 1):
                    m = INCLUDE.match(line)
                    if not m:
                        continue
                    kind, header = m.groups()
                    if kind == '"':
                        target = header.split("/")[0]
                        if "/" in header and target in RANK and RANK[target] > RANK[layer]:
                            found.append(f"{rel}:{lineno}: {layer}/ includes {header} "
                                         f"from the higher layer {target}/")
                        continue
                    if layer == "dsp" and QT_HEADER.match(header):
                        found.append(f"{rel}:{lineno}: dsp/ includes the Qt header <{header}>")
                    elif RANK[layer] < UI_RANK and is_widgets(header, widgets, widget_modules):
                        found.append(f"{rel}:{lineno}: {layer}/ includes the Qt Widgets "
                                     f"header <{header}>")
    return found


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("root")
    ap.add_argument("--widgets-dir", action="append", default=[])
    ap.add_argument("--expect")
    args = ap.parse_args()
    dirs = [d for d in args.widgets_dir if os.path.isdir(d)]
    widgets = widget_headers(dirs)
    modules = {os.path.basename(os.path.normpath(d)) for d in dirs} or {"QtWidgets",
                                                                         "QtOpenGLWidgets"}
    found = check(args.root, widgets, modules)
    for v in found:
        print(v)
    if args.expect is None:
        if found:
            print(f"{len(found)} layer violation(s)", file=sys.stderr)
        return 1 if found else 0
    with open(args.expect, encoding="utf-8") as f:
        expected = [l.rstrip("\n") for l in f if l.strip() and not l.startswith("#")]
    missing = sorted(set(expected) - set(found))
    extra = sorted(set(found) - set(expected))
    for v in missing:
        print(f"not reported: {v}", file=sys.stderr)
    for v in extra:
        print(f"reported, not expected: {v}", file=sys.stderr)
    return 1 if missing or extra else 0


if __name__ == "__main__":
    sys.exit(main())
