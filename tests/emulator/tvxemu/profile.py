"""Capability profiles: what the device says about itself (model, model
parameters, fonts, firmware) and which commands it does not know."""

import copy
import json

# Capability bits of the model parameters (answer of 0xF7).
BIT_VORTILL = 23
BIT_SWAP_BYTES = 26
BIT_ERROR_DESCRIPTION = 36
BIT_EXT_GRAPHICS_FLAGS = 37
BIT_SCALED_GRAPHICS_512 = 42
BIT_FS = 43
BIT_EOD = 44


def bits(*numbers):
    value = 0
    for n in numbers:
        value |= 1 << n
    return value


DEFAULT = {
    "model": {
        "type": 0,
        "subtype": 0,
        "protocol_version": 1,
        "protocol_subversion": 14,
        "model": 0,
        "code_page": 0,
        "name": "Tavrix emulated register",
    },
    "params": {
        "flags": bits(1, 3, 4, 6, 13, 15, 22, 24, 25, 26, BIT_ERROR_DESCRIPTION, BIT_EXT_GRAPHICS_FLAGS,
                      BIT_SCALED_GRAPHICS_512, BIT_FS, 45, 46),
        "font1Width": 12,
        "font2Width": 24,
        "firstDrawLine": 1,
        "innDigitCount": 12,
        "rnmDigitCount": 16,
        "longRnmDigitCount": 0,
        "longSerialDigitCount": 0,
        "defaultTaxPassword": 0,
        "defaultAdminPassword": 30,
        "bluetoothTableNumber": 0,
        "taxFieldNumber": 6,
        "maxCmdLength": 255,
        "maxDrawLineWidth": 64,
        "maxDrawLineWidth512": 64,
        "maxDrawLineCount512": 950,
        "FsTableNmb": 18,
        "OfdTableNmb": 19,
        "embeddedTableNmb": 24,
        "FFDVersionTableNumber": 17,
        "FFDVersionFieldNumber": 17,
    },
    # How many optional trailing bytes of the 0xF7 answer are sent (0 to 5).
    "params_optional": 5,
    # [print width, character width, character height] per font, font 1 first.
    "fonts": [[576, 12, 24], [576, 24, 24], [576, 12, 20]],
    "firmware": {
        "version": "A2",
        "build": 1234,
        "date": [15, 3, 24],
        "fm_version": "A1",
        "fm_build": 99,
        "fm_date": [1, 2, 23],
    },
    "serial_number": 17000123,
    "inn": 7700000000,
    "logical_number": 1,
    "port_number": 0,
    # Optional trailing bytes of the long status (0 to 5).
    "long_status_trailing": 0,
    # Commands answered with error 55 as if the device did not know them.
    "unsupported": [],
    # Send the optional 0xFF before the ACK of every V1 answer.
    "v1_filler": False,
    # Hours after which an open session is over.
    "session_hours": 24,
    # Print commands keep the device busy (error 80) for this many following commands.
    "print_busy_commands": 0,
    # ... or for this many milliseconds.
    "print_busy_ms": 0,
    # A 15th byte of the short status after the reserved bytes (None: not sent).
    "short_status_last_byte": None,
    "fs": {
        "serial": "9999078900001234",
        "life_phase": 3,
        "validity": [26, 12, 31],
        "registrations_left": 29,
        "registrations_made": 1,
        "version": "fn_emul_1.0",
        "soft_type": 1,
        "inn": "7700000000",
        "rnm": "0000000001012345",
        "tax_systems": 1,
        "work_mode": 0,
        "work_mode_ex": 0,
        "ofd_inn": "7704211201",
        "reason_code": 0,
        "reason_code_ex": 0,
        "registration_document": 1,
        "registration_fiscal_sign": 123456789,
        "registration_date": [24, 3, 15, 10, 0],
        "long_fiscal_results": True,
        "free_memory": [250000, 120000],
        # In CP866 on the wire, blanks at both ends as a storage pads it.
        "implementation": "  Эмулятор ФН Tavrix 1.2  ",
    },
}

# Named profiles: changes to the default profile.
NAMED = {
    "default": {},
    # Reports bit 23 and a longer command length.
    "vortill": {
        "model": {"model": 45, "name": "Tavrix emulated register V"},
        "params": {"flags": DEFAULT["params"]["flags"] | bits(BIT_VORTILL, BIT_EOD), "maxCmdLength": 300},
    },
    # An old device that knows none of the capability commands.
    "legacy": {
        "unsupported": [0xF7, 0xFC, 0x26, 0x6B],
        "model": {"model": 150},
    },
    # A device that knows none of the four capability commands (nor 0x6B).
    "bare": {
        "unsupported": [0xF7, 0xFC, 0x11, 0x26, 0x6B],
    },
    # A device without the flags byte of the extended graphics commands.
    "no_graphics_flags": {
        "params": {"flags": DEFAULT["params"]["flags"] & ~bits(BIT_EXT_GRAPHICS_FLAGS)},
    },
}


# The models of the two families whose settings tables differ (family 2 is every
# other model); capability bit 23 makes any model one of family 1.
FAMILY_1_MODELS = (16, 19, 20, 21, 27, 28, 29, 30, 32, 33, 34, 35, 36, 37, 38, 39, 40, 41, 42, 45, 46)
FAMILY_0_MODELS = (0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 14, 15, 17, 18, 22, 23, 24, 25, 26, 31, 43, 44, 47,
                   50, 51, 52, 53, 54, 55, 56, 57, 150, 151, 200, 238, 239, 240, 243, 244, 248, 249, 250, 251, 252,
                   254, 255)


def model_family(profile):
    if profile["params"]["flags"] & bits(BIT_VORTILL):
        return 1
    model = profile["model"]["model"]
    if model in FAMILY_1_MODELS:
        return 1
    return 0 if model in FAMILY_0_MODELS else 2


def merge(base, change):
    out = copy.deepcopy(base)
    for key, value in change.items():
        if isinstance(value, dict) and isinstance(out.get(key), dict):
            out[key] = merge(out[key], value)
        else:
            out[key] = copy.deepcopy(value)
    return out


def load(choice=None):
    """A profile from a name of NAMED, a path of a JSON file holding changes to
    the default profile, or an inline JSON object."""
    profile = copy.deepcopy(DEFAULT)
    if not choice:
        return profile
    if choice in NAMED:
        return merge(profile, NAMED[choice])
    text = choice.strip()
    if not text.startswith("{"):
        with open(choice, encoding="utf-8") as f:
            text = f.read()
    change = json.loads(text)
    base = change.pop("base", None)
    if base:
        profile = merge(profile, NAMED[base])
    return merge(profile, change)
