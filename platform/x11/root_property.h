#pragma once
// What a desktop session leaves on the root window for its programs (the accessibility bus's
// address), looked at without making anything: no atom is created for a name nobody set.

// True when the root window has a property of this name with a value.
bool RootPropertySet(const char* name);
