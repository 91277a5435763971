#!/usr/bin/env python3
"""Every test that runs in the desktop rig names Qt's platform, one that
its rig offers.

CTest passes its own environment on, so a test that leaves
QT_QPA_PLATFORM to chance runs offscreen under an inherited
QT_QPA_PLATFORM=offscreen instead of on the rig's display, and still
passes. Each test whose command is with-desktop.sh (those of
kestrovia_add_desktop_test, which sets the rig's platform unless told
another, and those that call the rig themselves) must set it in its
ENVIRONMENT: xcb needs the rig's X server (not --no-display or --wayland),
wayland needs --wayland; offscreen goes anywhere.

It also checks copies of the test list with one test's platform taken
away or made one its rig lacks, each of which must be noticed.
Usage: rig_platform_test.py CTEST BUILD_DIR
"""

import copy
import json
import subprocess
import sys

from drift_check import check_and_drift

RIG = "with-desktop.sh"


def rig_tests(listing):
    """(name, the rig's options, ENVIRONMENT) of each test run in the rig."""
    for test in listing["tests"]:
        command = test.get("command") or []
        if command and command[0].endswith("/" + RIG):
            options = command[1:command.index("--")] if "--" in command else []
            environment = next((p["value"] for p in test.get("properties", []) if p["name"] == "ENVIRONMENT"), [])
            yield test["name"], options, [environment] if isinstance(environment, str) else environment


def platforms_of(options):
    if "--no-display" in options:
        return {"offscreen"}
    if "--wayland" in options:
        return {"wayland", "offscreen"}
    return {"xcb", "offscreen"}


def problems_of(listing):
    problems, seen = [], 0
    for name, options, environment in rig_tests(listing):
        seen += 1
        named = [e.split("=", 1)[1] for e in environment if e.startswith("QT_QPA_PLATFORM=")]
        if not named:
            problems.append(f"{name} runs in the rig ({' '.join(options) or 'X'}) without naming QT_QPA_PLATFORM")
        elif named[-1] not in platforms_of(options):
            problems.append(f"{name} runs on {named[-1]} in a rig ({' '.join(options) or 'X'}) that offers "
                            f"{', '.join(sorted(platforms_of(options)))}")
    if not seen:
        problems.append(f"no test runs in {RIG}")
    return problems


def drifted_listings(listing):
    for index, test in enumerate(listing["tests"]):
        for name, options, environment in rig_tests({"tests": [test]}):
            for platform in [None] + sorted({"xcb", "wayland"} - platforms_of(options)):
                changed = copy.deepcopy(listing)
                kept = [e for e in environment if not e.startswith("QT_QPA_PLATFORM=")]
                if platform:
                    kept.append(f"QT_QPA_PLATFORM={platform}")
                properties = [p for p in changed["tests"][index].get("properties", []) if p["name"] != "ENVIRONMENT"]
                changed["tests"][index]["properties"] = properties + [{"name": "ENVIRONMENT", "value": kept}]
                yield f"{name} {'on ' + platform if platform else 'without a platform'}", changed


def main():
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    ctest, build_dir = sys.argv[1:]
    listing = json.loads(subprocess.run([ctest, "--test-dir", build_dir, "--show-only=json-v1"], check=True,
                                        capture_output=True, text=True).stdout)
    check_and_drift(listing, problems_of, drifted_listings(listing), "PLATFORM",
                    "tests with their platform taken away or changed")
    print(f"the {sum(1 for _ in rig_tests(listing))} tests in the rig each name a platform the rig offers")


if __name__ == "__main__":
    main()
