#!/usr/bin/env python3
"""Reads the launcher window's accessible tree from the desktop accessibility
bus (AT-SPI), as a screen reader would, and presses its buttons as a screen
reader user does.

    atspi_tree.py PID                     prints the tree of process PID's
                                          application as JSON lines
    atspi_tree.py PID press NAME          does the default action of the one
                                          push button called NAME

The web page's nodes live in the web process, embedded under the window's
own; the walk follows them there. Exits 2 when no application of that
process is on the bus, 3 when the node to act on is not found.
"""
import json
import sys

import gi

gi.require_version("Atspi", "2.0")
from gi.repository import Atspi  # noqa: E402

MAX_DEPTH = 80


def application(pid):
    desktop = Atspi.get_desktop(0)
    for index in range(desktop.get_child_count()):
        app = desktop.get_child_at_index(index)
        if app is not None and app.get_process_id() == pid:
            return app
    return None


def walk(node, depth=0):
    """Yields (depth, node) for node and everything below it."""
    yield depth, node
    if depth >= MAX_DEPTH:
        return
    try:
        count = node.get_child_count()
    except Exception:  # a node gone while walking
        return
    for index in range(count):
        try:
            child = node.get_child_at_index(index)
        except Exception:
            continue
        if child is not None:
            yield from walk(child, depth + 1)


def describe(node):
    try:
        states = node.get_state_set()
        return {
            "role": node.get_role_name(),
            "name": node.get_name() or "",
            "showing": states.contains(Atspi.StateType.SHOWING),
        }
    except Exception:
        return None


def find(app, role, name):
    """The one showing node of that role and name; exits 3 without one."""
    matches = [n for _, n in walk(app) if (d := describe(n)) and d["role"] == role and d["name"] == name and d["showing"]]
    if len(matches) != 1:
        print(f"{len(matches)} showing nodes of role {role!r} named {name!r}", file=sys.stderr)
        sys.exit(3)
    return matches[0]


def main(argv):
    pid = int(argv[1])
    app = application(pid)
    if app is None:
        print(f"no application of process {pid} on the accessibility bus", file=sys.stderr)
        return 2
    if len(argv) == 2:
        for depth, node in walk(app):
            found = describe(node)
            if found:
                print(json.dumps({"depth": depth, **found}))
        return 0
    if argv[2] == "press":
        node = find(app, "push button", argv[3])
        Atspi.Action.do_action(node, 0)
        return 0
    print(f"unknown command {argv[2]!r}", file=sys.stderr)
    return 64


if __name__ == "__main__":
    sys.exit(main(sys.argv))
