#!/usr/bin/python3
# SPDX-License-Identifier: GPL-3.0-or-later
# Independent reader of a written calendar file: python3-icalendar parses it, and the raw lines
# are checked for what a parser forgives (line ends, folding width, characters cut by a fold).
# Prints one JSON object.
import json
import sys

from icalendar import Calendar


def main(path):
    raw = open(path, "rb").read()
    physical = raw.split(b"\r\n")
    trailing = physical[-1]
    physical = physical[:-1]
    lines_utf8 = True
    for line in physical:
        try:
            line.decode("utf-8")
        except UnicodeDecodeError:
            lines_utf8 = False
    cal = Calendar.from_ical(raw.decode("utf-8"))
    events = []
    for ev in cal.walk("VEVENT"):
        alarms = [a for a in ev.subcomponents if a.name == "VALARM"]
        events.append({
            "uid": str(ev.get("uid")),
            "summary": str(ev.get("summary")),
            "description": str(ev.get("description")),
            "start": ev.get("dtstart").dt.isoformat(),
            "end": ev.get("dtend").dt.isoformat(),
            "alarm_seconds": [a.get("trigger").dt.total_seconds() for a in alarms],
        })
    print(json.dumps({
        "calname": str(cal.get("x-wr-calname")),
        "version": str(cal.get("version")),
        "events": events,
        "ends_with_crlf": trailing == b"",
        "bare_lf": b"\n" in raw.replace(b"\r\n", b""),
        "max_line_octets": max(len(line) for line in physical),
        "lines_utf8": lines_utf8,
    }, ensure_ascii=False))


if __name__ == "__main__":
    main(sys.argv[1])
