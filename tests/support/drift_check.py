"""What the tree checks share: the check on the tree as it is, then on copies
of it that drifted on purpose, each of which the check must notice (so that
a check that passes because it looks at nothing fails)."""
import sys


def check_and_drift(subject, problems_of, drifted, label, tried):
    """Exits 1 when `problems_of(subject)` lists problems (printed after
    `label`) or when a copy out of `drifted` (pairs of what was changed and
    the copy) gives none; `tried` names the copies in the summary."""
    failures = problems_of(subject)
    for problem in failures:
        print(f"{label}:", problem)
    if failures:
        # Copies of a subject that drifted already tell nothing.
        sys.exit(1)
    cases = missed = 0
    for what, changed in drifted:
        cases += 1
        if not problems_of(changed):
            missed += 1
            print("UNNOTICED:", what)
    print(f"{cases} {tried}, {missed} unnoticed")
    if missed:
        sys.exit(1)
