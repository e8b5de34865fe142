"""Command handlers, one module per command family.

A handler is registered with @command(code, ...) and called as
handler(device, request, ctx) with the request positioned after the code (and
after the password when the command carries one). It returns the answer fields
after the echoed code and the error byte (bytes or an Answer), or raises
DeviceError with the error byte to answer.
"""

COMMANDS = {}
# Control-interface commands that command families add: name -> fn(device, request) -> dict.
CONTROLS = {}

# Roles a password can give (see device.Device.role_of_password).
ROLE_OPERATOR = "operator"
ROLE_ADMIN = "admin"
ROLE_SERVICE = "service"
ROLE_TAX = "tax"

ANY_ROLE = (ROLE_OPERATOR, ROLE_ADMIN, ROLE_SERVICE)
ADMIN_ROLES = (ROLE_ADMIN, ROLE_SERVICE)


class CommandEntry:
    def __init__(self, code, fn, password, roles, prints):
        self.code = code
        self.fn = fn
        self.password = password
        self.roles = roles
        self.prints = prints


def command(code, password=True, roles=ANY_ROLE, prints=False):
    """Registers a handler. prints: the command prints on paper, so the device
    is busy printing (error 80 to the next commands) when a print delay is set."""

    def register(fn):
        if code in COMMANDS and COMMANDS[code].fn is not fn:
            raise ValueError("command %04X registered twice" % code)
        COMMANDS[code] = CommandEntry(code, fn, password, roles, prints)
        return fn

    return register


def control(name):
    """Registers a control-interface command of a command family; it runs under the device lock."""

    def register(fn):
        CONTROLS[name] = fn
        return fn

    return register


def load_all():
    # Importing the family modules registers their handlers.
    from . import status, receipt, reports, tables, printing, service, fs  # noqa: F401
    from . import fs_documents, fs_exchange, fs_control, marking  # noqa: F401
