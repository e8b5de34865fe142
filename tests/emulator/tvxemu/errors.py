"""Device error codes the emulator answers with."""

E_OK = 0
E_FS_STATE = 2  # incorrect fiscal-storage state
E_FS_NO_DATA = 8  # the fiscal storage has no such data
E_FS_PARAM = 9  # incorrect value of a fiscal-storage command parameter
E_FS_SESSION_OVER = 22  # the session is over 24 hours (fiscal storage)
E_BAD_PARAMS = 51
E_NO_DATA = 52
E_UNKNOWN_COMMAND = 55
E_INTERNAL = 57  # a handler of the emulator failed: see the journal
E_SESSION_OPEN = 60
E_SESSION_CLOSED = 61
E_PAYMENTS_SHORT = 69
E_NO_CASH = 70
E_RECEIPT_TYPE = 73
E_RECEIPT_OPEN = 74
E_CASHLESS_TOO_BIG = 77
E_24_HOURS = 78
E_PASSWORD = 79
E_PRINTING = 80
E_RECEIPT_CLOSED = 85
E_NO_DOCUMENT = 86
E_DISCOUNT_TOO_BIG = 90
E_TABLE_UNDEFINED = 93
E_INVALID_COMMAND = 94
E_NEGATIVE_TOTAL = 95
E_DEPARTMENT_RANGE = 99
E_NO_RECEIPT_PAPER = 107
E_STORNO_TOO_BIG = 45
E_SUBMODE = 114
E_MODE = 115
E_BAD_LENGTH = 126


class DeviceError(Exception):
    """Raised by a command handler: the device answers with this error byte."""

    def __init__(self, code):
        super().__init__("device error %d" % code)
        self.code = code
