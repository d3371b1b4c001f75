#pragma once
// Screen readers' access to Vizor: the main form's accessible tree (platform/forms/accessible.h)
// mapped onto ATK and handed to the AT-SPI bridge. Built in only where ATK and its bridge were
// found (VIZOR_HAVE_ATK_BRIDGE); everywhere else, and at run time without an accessibility bus
// or with NO_AT_BRIDGE=1, starting does nothing and Vizor runs as it always does.
class TAccessible;

#ifdef VIZOR_HAVE_ATK_BRIDGE
// Call once the frame's tree exists; window is the frame's X window. False: no accessibility.
bool StartAccessibility(TAccessible& frame, unsigned long window);
void StopAccessibility();
#else
inline bool StartAccessibility(TAccessible&, unsigned long) { return false; }
inline void StopAccessibility() {}
#endif

// Accessibility for as long as it lives.
class TAccessibilitySession {
 public:
  TAccessibilitySession(TAccessible& frame, unsigned long window) { StartAccessibility(frame, window); }
  ~TAccessibilitySession() { StopAccessibility(); }
  TAccessibilitySession(const TAccessibilitySession&) = delete;
  TAccessibilitySession& operator=(const TAccessibilitySession&) = delete;
};
