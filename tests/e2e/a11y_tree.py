#!/usr/bin/python3
"""Prints the accessibility tree of one program's windows, as a screen reader reads it over AT-SPI.

    a11y_tree.py PID

Reads the accessibility bus of the session bus in DBUS_SESSION_BUS_ADDRESS and prints one JSON list: for
each accessible object, depth first, {"id", "parent", "role", "name", "states", "attrs", "text", "extents"}
(x, y, width and height on the screen, or null). A run of
its own per reading, so that the test that calls it never holds a connection to a bus it stops.
"""

import json
import sys

import pyatspi

MAX_NODES = 4000
MAX_TEXT = 300


def node_record(acc, index, parent):
    record = {"id": index, "parent": parent, "role": acc.getRoleName(), "name": acc.name or ""}
    try:
        states = acc.getState().getStates()
        record["states"] = sorted(pyatspi.stateToString(s) for s in states)
    except Exception:
        record["states"] = []
    try:
        record["attrs"] = dict(a.split(":", 1) for a in acc.getAttributes() if ":" in a)
    except Exception:
        record["attrs"] = {}
    try:
        text = acc.queryText()
        record["text"] = text.getText(0, min(text.characterCount, MAX_TEXT))
    except Exception:
        record["text"] = ""
    try:
        box = acc.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
        record["extents"] = [box.x, box.y, box.width, box.height]
    except Exception:
        record["extents"] = None
    return record


def main(argv):
    pid = int(argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    nodes = []
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        stack = [(app, None)]
        while stack and len(nodes) < MAX_NODES:
            acc, parent = stack.pop()
            if acc is None:
                continue
            index = len(nodes)
            try:
                nodes.append(node_record(acc, index, parent))
                children = [acc.getChildAtIndex(i) for i in range(acc.childCount)]
            except Exception:
                continue
            stack.extend((child, index) for child in reversed(children))
    json.dump(nodes, sys.stdout)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
