#pragma once
// A GLib main context waited on in the program's one loop, so that what arrives there (the
// portal's answers and signals) is handled at once, on the loop's thread.
// Stands in for the shared GLib source of platform/x11 until that exists: PumpGlibContext is
// the one place to switch over.
#include <memory>

typedef struct _GMainContext GMainContext;

class TGlibPump {
 public:
  virtual ~TGlibPump() = default;
};

// Joins context to the event loop for as long as the result lives.
std::unique_ptr<TGlibPump> PumpGlibContext(GMainContext* context);
