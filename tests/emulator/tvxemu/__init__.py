"""Device emulator of the tavrix test suite: a second, independent reading of the
wire format (link frames, command layouts and device behaviour)."""
