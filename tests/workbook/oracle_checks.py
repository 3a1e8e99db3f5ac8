# SPDX-License-Identifier: GPL-3.0-or-later
"""What every openpyxl check script beside these tests collects its findings with."""

failures = []


def check(cond, what):
    if not cond:
        failures.append(what)


def rgb(color):
    value = getattr(color, "rgb", None)
    return value[-6:].upper() if isinstance(value, str) else None
