#!/usr/bin/env python3
"""The layering rules, read off the include lines of the program's sources.

- X headers (<X11/...>, and every X extension's) are included only under platform/x11/.
- Outside platform/x11/, a project header from there is included only when it is X-free:
  neither it nor anything it includes, transitively, includes an X header.
- Nothing includes a header of a part above its own. From the bottom: platform/base and the
  screen-source interface, platform/x11, platform/gdi, then platform/forms and
  platform/screencast, platform/a11y, ui, app. core/ stands apart: the standard library only.
- The window (ui/) sees the platform through the forms only: it includes core/, platform/base/,
  platform/gdi.h, platform/screen_source.h, platform/forms/ and its own headers; app/ may
  include whatever it wires together.

Usage: include_rules.py SOURCE_ROOT, or --self-test (the rules catch what they must).
Exit code 0 when every rule holds; otherwise each broken rule is named with its file and line.
"""
import os
import re
import sys
import tempfile

INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')
X_HEADER = re.compile(r'^(X11/|xcb/)')
FOLDERS = ("core", "platform", "ui", "app")

# Part of a file by its path; a lower rank may never include a higher one.
def part(path):
    if path.startswith("core/"):
        return "core"
    if path.startswith("platform/base/") or path == "platform/screen_source.h":
        return "base"
    for name in ("x11", "forms", "screencast", "a11y"):
        if path.startswith("platform/%s/" % name):
            return name
    if path.startswith("platform/gdi."):
        return "gdi"
    if path.startswith("ui/"):
        return "ui"
    if path.startswith("app/"):
        return "app"
    return None

RANK = {"base": 0, "x11": 1, "gdi": 2, "forms": 3, "screencast": 3, "a11y": 4, "ui": 5, "app": 6}
# What ui/ may include of the project, by path prefix.
UI_MAY_INCLUDE = ("core/", "platform/base/", "platform/gdi.h", "platform/screen_source.h", "platform/forms/", "ui/")
# Parts of the same rank stay apart: the forms and the stream know nothing of each other.
APART = {("forms", "screencast"), ("screencast", "forms")}


def sources(root):
    for folder in FOLDERS:
        for base, _, files in os.walk(os.path.join(root, folder)):
            for name in sorted(files):
                if name.endswith((".h", ".cpp")):
                    full = os.path.join(base, name)
                    yield os.path.relpath(full, root).replace(os.sep, "/")


def includes(root, path):
    with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
        for number, line in enumerate(f, 1):
            m = INCLUDE.match(line)
            if m:
                yield number, m.group(1) == "<", m.group(2)


def check(root):
    files = set(sources(root))
    direct_x = {}
    project = {}
    for path in files:
        direct_x[path] = False
        project[path] = []
        for number, system, name in includes(root, path):
            if system and X_HEADER.match(name):
                direct_x[path] = True
            elif not system and name in files:
                project[path].append((number, name))

    x_level = {}

    def is_x_level(path, seen=()):
        if path in x_level:
            return x_level[path]
        if path in seen:
            return False
        result = direct_x[path] or any(is_x_level(h, seen + (path,)) for _, h in project[path])
        x_level[path] = result
        return result

    problems = []
    for path in sorted(files):
        mine = part(path)
        for number, system, name in includes(root, path):
            where = "%s:%d" % (path, number)
            if system and X_HEADER.match(name) and mine != "x11":
                problems.append("%s: X header <%s> outside platform/x11" % (where, name))
        for number, name in project[path]:
            where = "%s:%d" % (path, number)
            theirs = part(name)
            if mine == "ui" and not name.startswith(UI_MAY_INCLUDE):
                problems.append("%s: %s includes %s: the window sees the platform through the forms" % (where, path, name))
                continue
            if mine == "core" or theirs == "core":
                if mine != theirs and mine not in ("ui", "app"):
                    problems.append("%s: %s includes %s across the core's boundary" % (where, path, name))
                continue
            if mine is None or theirs is None:
                continue
            if RANK[theirs] > RANK[mine] or (mine, theirs) in APART:
                problems.append("%s: %s (%s) includes %s from above (%s)" % (where, path, mine, name, theirs))
            elif mine != "x11" and theirs == "x11" and is_x_level(name):
                problems.append("%s: %s includes %s, which brings in X" % (where, path, name))
    return problems


def self_test():
    cases = {
        "clean": ({"platform/x11/a.h": "#include <X11/Xlib.h>\n",
                   "platform/x11/b.h": "#include <cstdint>\n",
                   "platform/forms/c.cpp": '#include "platform/x11/b.h"\n'}, False),
        "X header in the forms": ({"platform/forms/c.cpp": "#include <X11/Xlib.h>\n"}, True),
        "X through an x11 header": ({"platform/x11/a.h": "#include <X11/Xlib.h>\n",
                                     "platform/x11/b.h": '#include "platform/x11/a.h"\n',
                                     "ui/d.cpp": '#include "platform/x11/b.h"\n'}, True),
        "x11 including the forms": ({"platform/forms/c.h": "\n",
                                     "platform/x11/a.cpp": '#include "platform/forms/c.h"\n'}, True),
        "core including the platform": ({"platform/base/t.h": "\n",
                                         "core/m.cpp": '#include "platform/base/t.h"\n'}, True),
        "the window including x11": ({"platform/x11/k.h": "#include <cstdint>\n",
                                      "ui/w.cpp": '#include "platform/x11/k.h"\n'}, True),
        "the window including the forms": ({"platform/forms/f.h": "\n", "platform/gdi.h": "\n",
                                            "ui/w.cpp": '#include "platform/forms/f.h"\n#include "platform/gdi.h"\n'}, False),
        "forms including the stream": ({"platform/screencast/s.h": "\n",
                                        "platform/forms/c.cpp": '#include "platform/screencast/s.h"\n'}, True),
    }
    failed = False
    for name, (tree, broken) in cases.items():
        with tempfile.TemporaryDirectory() as root:
            for path, text in tree.items():
                os.makedirs(os.path.dirname(os.path.join(root, path)), exist_ok=True)
                with open(os.path.join(root, path), "w") as f:
                    f.write(text)
            found = bool(check(root))
            if found != broken:
                print("self-test '%s': expected %s, got %s" % (name, "a problem" if broken else "none", check(root)))
                failed = True
    return 1 if failed else 0


def main():
    if sys.argv[1:] == ["--self-test"]:
        return self_test()
    problems = check(sys.argv[1])
    for problem in problems:
        print(problem)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
