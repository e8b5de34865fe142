"""The journal: one JSON object per line for every request received and every
answer sent (and the link events around them)."""

import json
import threading
import time

from .command_names import COMMAND_NAMES


def command_name(code):
    if code is None:
        return ""
    return COMMAND_NAMES.get(code, "")


class Journal:
    def __init__(self, path=None, log=None):
        self.lock = threading.Lock()
        self.file = open(path, "a", encoding="utf-8") if path else None
        self.log = log
        self.seq = 0

    def write(self, **entry):
        with self.lock:
            self.seq += 1
            entry = {k: v for k, v in entry.items() if v is not None}
            entry["seq"] = self.seq
            entry["time"] = round(time.time(), 6)
            if "code" in entry and entry["code"] is not None:
                entry["code_hex"] = "%02X" % entry["code"]
                entry.setdefault("name", command_name(entry["code"]))
            if self.file:
                self.file.write(json.dumps(entry, ensure_ascii=False) + "\n")
                self.file.flush()
            if self.log:
                self.log(entry)

    def close(self):
        with self.lock:
            if self.file:
                self.file.close()
                self.file = None
