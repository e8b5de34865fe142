"""State of the emulated fiscal storage."""


class FsState:
    def __init__(self, device):
        self.device = device
        p = device.profile["fs"]
        self.registrations_made = p["registrations_made"]
        self.registrations_left = p["registrations_left"]
        self.life_phase = p["life_phase"]
        self.last_document = 0
        self.current_document = 0
        self.document_data = 0
        self.warnings = 0
        self.unsent = []  # numbers of documents the OFD has not confirmed

    def snapshot(self):
        return {
            "life_phase": self.life_phase,
            "last_document": self.last_document,
            "unsent": len(self.unsent),
        }
