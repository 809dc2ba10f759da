#!/usr/bin/python3
# The viewer as a screen reader gets it, read through AT-SPI (Debian's python3-pyatspi): every
# control with a name unique in its window, each button's press action doing what a click does,
# the bars' values as their read-outs show them, and the drawing's description naming the star
# under the pointer. Run by scripts/desktop_test.sh on its virtual desktop, with the viewer
# already showing its windows; prints the tree it read and one line per check.
# Usage: accessibility_check.py PID TREE-FILE
import subprocess
import sys
import time

import pyatspi
from gi.repository import GLib

pid = int(sys.argv[1])
tree_file = sys.argv[2]
passed = 0
failed = 0


def check(what, ok, detail=""):
    global passed, failed
    if ok:
        passed += 1
        print("ok     " + what)
    else:
        failed += 1
        print("FAILED " + what + (": " + detail if detail else ""))


def wait_for(condition, seconds=5.0):
    end = time.time() + seconds
    while time.time() < end:
        value = condition()
        if value:
            return value
        time.sleep(0.1)
    return condition()


def application():
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        try:
            if app is not None and app.get_process_id() == pid:
                return app
        except Exception:
            continue
    return None


def walk(node, depth=0):
    yield node, depth
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


def showing(node):
    return node.getState().contains(pyatspi.STATE_SHOWING)


CONTROL_ROLES = {
    pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_TEXT, pyatspi.ROLE_ENTRY,
    pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_CHECK_BOX, pyatspi.ROLE_IMAGE, pyatspi.ROLE_CANVAS,
}


def controls(window):
    # The window's own controls: an editable list's edit field and a bar's parts belong to
    # their control.
    found = []
    for node, _ in walk(window):
        if node is window or not showing(node) or node.getRole() not in CONTROL_ROLES:
            continue
        parent = node.parent
        if parent is not None and parent is not window and parent.getRole() in CONTROL_ROLES:
            continue
        found.append(node)
    return found


def value_of(node):
    try:
        return node.queryValue().currentValue
    except NotImplementedError:
        return None


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return None


def by_name(window, name):
    for node in controls(window):
        if node.name == name:
            return node
    return None


def press(node):
    action = node.queryAction()
    for i in range(action.nActions):
        if action.getName(i) in ("press", "Press", "click"):
            return action.doAction(i)
    return action.doAction(0)


def shot(node):
    # The node's pixels on the screen, as the X server has them.
    x, y, w, h = node.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return subprocess.run(
        ["import", "-window", "root", "-crop", "%dx%d+%d+%d" % (w, h, x, y), "rgb:-"],
        check=True, capture_output=True).stdout


app = wait_for(application, 15)
check("the viewer is listed on the accessibility bus", app is not None)
if app is None:
    print("accessibility: %d passed, %d failed" % (passed, failed + 1))
    sys.exit(1)

windows = {}
for i in range(app.childCount):
    w = app.getChildAtIndex(i)
    if w is not None and showing(w):
        windows[w.name] = w
control = next((w for n, w in windows.items() if n.startswith("BtnToMove")), None)
display = windows.get("3D Display")
check("both windows are listed by their captions (got %s)" % sorted(windows), control is not None
      and display is not None)
if control is None or display is None:
    print("accessibility: %d passed, %d failed" % (passed, failed))
    sys.exit(1)

with open(tree_file, "w") as out:
    for window in (display, control):
        for node, depth in walk(window):
            if node is not window and not showing(node):
                continue
            line = "%s%s \"%s\"" % ("  " * depth, node.getRoleName(), node.name)
            value = value_of(node)
            if value is not None:
                line += " value=%g" % value
            if node.description:
                line += " -- " + node.description.replace("\n", " | ")
            out.write(line + "\n")

for title, window in (("display", display), ("control", control)):
    found = controls(window)
    names = [c.name for c in found]
    nameless = [c.getRoleName() for c in found if not c.name]
    doubled = sorted({n for n in names if n and names.count(n) > 1})
    check("every control of the %s window has a name (%d controls, nameless: %s)" %
          (title, len(found), nameless or "none"), not nameless)
    check("every name is unique in the %s window (doubled: %s)" % (title, doubled or "none"),
          not doubled)
    undescribed = [c.name for c in found if not c.description]
    check("every control of the %s window says what it does (without: %s)" %
          (title, undescribed or "none"), not undescribed)

for name in ["Auto %s %s %s" % (a, m, d) for a in "XYZ" for m in ("Slide", "Roll")
             for d in ("Plus", "Minus")] + ["Slide step", "Roll step", "Timer interval",
                                            "Catalogue file", "Auto Stop", "Exit"]:
    check("the control window lists \"%s\"" % name, by_name(control, name) is not None)
for name in ("Zoom", "Scene drawing", "Roll Mode", "StarGuide", "EquReset"):
    check("the display window lists \"%s\"" % name, by_name(display, name) is not None)

# The bars report what their read-outs show.
roll = by_name(control, "Roll step")
roll_text = by_name(control, "Roll step read-out")
timer = by_name(control, "Timer interval")
check("\"Roll step\" reports 5 degrees as its read-out does (got %s, read-out \"%s\")" %
      (value_of(roll), text_of(roll_text)), value_of(roll) == 5 and
      text_of(roll_text) == "Roll Step/degree = 5")
check("\"Timer interval\" reports 0.5 s (got %s)" % value_of(timer), value_of(timer) == 0.5)
roll.queryValue().currentValue = 10
changed = wait_for(lambda: text_of(roll_text) == "Roll Step/degree = 10", 3)
check("setting \"Roll step\" to 10 through AT-SPI moves the bar as a click would (read-out \"%s\")"
      % text_of(roll_text), changed)
roll.queryValue().currentValue = 5
wait_for(lambda: text_of(roll_text) == "Roll Step/degree = 5", 3)

# A step button's press action moves the scene, as a click does.
drawing = by_name(display, "Scene drawing")
step = by_name(control, "X Roll Plus")
before = shot(drawing)
press(step)
moved = wait_for(lambda: shot(drawing) != before, 3)
check("the press action of \"X Roll Plus\" moves the scene (the picture changed)", moved)
# "Auto" repeats the step on the timer until "Auto Stop".
press(by_name(control, "Auto Y Roll Plus"))
time.sleep(0.2)
first = shot(drawing)
repeated = wait_for(lambda: shot(drawing) != first, 3)
check("the press action of \"Auto Y Roll Plus\" repeats the step on the timer", repeated)
press(by_name(control, "Auto Stop"))
time.sleep(1.0)
stopped = shot(drawing)
time.sleep(1.2)
check("the press action of \"Auto Stop\" stops the repetition", shot(drawing) == stopped)
# A display switch says whether it is on.
guide = by_name(display, "StarGuide")
was_on = "Now on" in guide.description
press(guide)
switched = wait_for(lambda: ("Now on" in guide.description) != was_on, 3)
check("the press action of \"StarGuide\" switches it (\"%s\")" % guide.description, switched)
press(guide)
wait_for(lambda: ("Now on" in guide.description) == was_on, 3)

# The drawing's description follows the pointer: the details of the star under it, each change
# told to the screen reader as an event.
description_events = []


def on_description(event):
    try:
        if event.source is not None and event.source.name == "Scene drawing":
            description_events.append(event.source.description)
    except Exception:
        pass


pyatspi.Registry.registerEventListener(on_description,
                                       "object:property-change:accessible-description")


def pump(seconds):
    # The events arrive through the main loop that pyatspi runs on.
    context = GLib.MainContext.default()
    end = time.time() + seconds
    while time.time() < end:
        while context.pending():
            context.iteration(False)
        time.sleep(0.05)


x, y, w, h = drawing.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
details = None
descriptions = []
for fx, fy in ((0.5, 0.5), (0.3, 0.35), (0.7, 0.6)):
    subprocess.run(["xdotool", "mousemove", "--sync", str(int(x + w * fx)), str(int(y + h * fy))],
                   check=True)
    pump(0.6)
    details = by_name(control, "Star details")
    shown = text_of(details) if details is not None else None
    # The first line of the details ("Stella:<tab>Ursa Major"), as it is read aloud.
    first_line = " ".join(shown.strip().splitlines()[0].split()) if shown and shown.strip() else ""
    description = drawing.description
    descriptions.append(description)
    check("at %.1f, %.1f of the drawing its description names the star the details show "
          "(\"%s\")" % (fx, fy, first_line), bool(first_line) and first_line in description,
          "description \"%s\"" % description)
check("the description changes with the star under the pointer",
      len(set(descriptions)) > 1, str(descriptions))
pump(0.5)
told = [d for d in descriptions if d in description_events]
check("each new description was told as an event (%d events)" % len(description_events),
      len(told) == len(descriptions) and len(description_events) >= len(set(descriptions)))
with open(tree_file, "a") as out:
    out.write("\nScene drawing's descriptions while the pointer moved:\n")
    for d in descriptions:
        out.write("  " + d.replace("\n", " | ") + "\n")

# Last, "Exit": the caller checks that the program ends with status 0.
press(by_name(control, "Exit"))

print("accessibility: %d passed, %d failed" % (passed, failed))
sys.exit(1 if failed else 0)
