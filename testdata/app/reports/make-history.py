#!/usr/bin/env python3
"""Writes history-sata.json: a drive history in the app's file format
(app/core/history.h) for the guest's SATA disk recorded in info-sata.json.

The drive key, the name and the last reading are the recorded report's; the
readings before it are made up: one every two hours over 120 days, a daily
temperature cycle around 33 °C with eight afternoons of heat above the hard
disk limit of 55 °C, so that the history card has a long curve to thin out
and heat events to list. Run it again after recording info-sata.json anew:

    testdata/app/reports/make-history.py
"""
import datetime
import json
import math
import os
import random

here = os.path.dirname(os.path.abspath(__file__))
with open(os.path.join(here, "info-sata.json")) as f:
    report = json.load(f)["reports"][0]

values = report["values"]
end = datetime.datetime(2026, 12, 16, 8, 0, 0, tzinfo=datetime.timezone.utc)
capture = report.get("capture")
if capture:
    end = datetime.datetime.fromisoformat(
        json.loads(capture)["captured_at"].replace("Z", "+00:00"))

LIMIT = 55  # a rotational drive without a lower rated maximum
STEP = datetime.timedelta(hours=2)
COUNT = 120 * 12
hot_days = {14, 27, 41, 52, 66, 80, 95, 109}

rng = random.Random(20261216)
snapshots = []
for i in range(COUNT):
    date = end - STEP * (COUNT - i)
    day = i // 12
    hour = date.hour + date.minute / 60
    temp = 33 + 5 * math.sin((hour - 9) / 24 * 2 * math.pi) + rng.uniform(-1.5, 1.5)
    if day in hot_days and 13 <= hour <= 17:
        temp = 57 + rng.uniform(0, 3)
    snapshots.append({
        "date": date.strftime("%Y-%m-%dT%H:%M:%SZ"),
        "level": "GOOD",
        "reallocated": 0,
        "temperatureC": int(round(temp)),
        "temperatureLimitC": LIMIT,
    })

last = {
    "date": end.strftime("%Y-%m-%dT%H:%M:%SZ"),
    "level": report["health"]["level"],
    "temperatureLimitC": LIMIT,
}
for key, name in (("power_on_hours", "powerOnHours"), ("temperature_c", "temperatureC"),
                  ("reallocated", "reallocated"), ("pending", "pending"),
                  ("uncorrectable", "uncorrectable"), ("crc_errors", "crcErrors"),
                  ("media_errors", "mediaErrors")):
    if key in values:
        last[name] = values[key]
snapshots.append(last)

history = {
    "key": "id:" + report["drive_id"],
    "name": report["disk"]["model"],
    "snapshots": [dict(sorted(s.items())) for s in snapshots],
}
text = json.dumps(dict(sorted(history.items())), separators=(",", ":"), ensure_ascii=False)
with open(os.path.join(here, "history-sata.json"), "w") as f:
    f.write(text.replace("/", "\\/"))
