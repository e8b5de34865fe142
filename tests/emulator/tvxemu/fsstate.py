"""State of the emulated fiscal storage: its phase, its documents and what the
OFD has not confirmed yet."""


class FsState:
    def __init__(self, device):
        self.device = device
        p = device.profile["fs"]
        self.registrations_made = p["registrations_made"]
        self.registrations_left = p["registrations_left"]
        self.life_phase = p["life_phase"]
        self.last_document = p.get("last_document", p["registration_document"])
        self.current_document = 0
        self.document_data = 0
        self.warnings = 0
        self.document_size = 0
        self.unsent = []  # (number, device time) of documents the OFD has not confirmed
        self.message_state = 0
        self.documents = []  # (number, kind)

    def fiscal_document(self, kind):
        """A fiscal document is made: it gets the next number and waits for the OFD."""
        self.last_document += 1
        self.documents.append((self.last_document, kind))
        self.unsent.append((self.last_document, self.device.now()))
        return self.last_document

    def session_state(self):
        return 1 if self.device.session_open else 0

    def snapshot(self):
        return {
            "life_phase": self.life_phase,
            "last_document": self.last_document,
            "unsent": len(self.unsent),
            "documents": [list(d) for d in self.documents[-50:]],
        }
