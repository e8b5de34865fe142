// Translation unit that keeps the object library non-empty.
