#pragma once
// PipeWire in the program's one loop: a PipeWire loop that the event loop iterates when its
// descriptor is ready (so every callback of ours runs on the loop's thread; PipeWire's context
// keeps a data thread of its own), the portal's connection, and one video stream per shared
// monitor. Each stream keeps its latest picture (the buffer itself until a newer one comes or
// the pointer moves over it, then a copy) and the pointer's metadata.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/screencast/mosaic.h"

struct pw_loop;
struct pw_context;
struct pw_core;
struct pw_registry;
struct pw_stream;
struct pw_buffer;
struct spa_pod;

// The loop every connection and stream runs on; iterated only from the event loop.
class TPipeWireLoop {
 public:
  TPipeWireLoop();  // throws Exception
  ~TPipeWireLoop();
  TPipeWireLoop(const TPipeWireLoop&) = delete;
  TPipeWireLoop& operator=(const TPipeWireLoop&) = delete;

  pw_loop* Loop() const { return FLoop; }
  // Readable when something waits to be handled.
  int Fd() const;
  // Handles what is ready, without waiting.
  void Iterate();

 private:
  pw_loop* FLoop;
};

// The connection the portal handed over.
class TPipeWireConnection {
 public:
  // Takes fd (closed with the connection, or at once when this throws Exception).
  TPipeWireConnection(TPipeWireLoop& loop, int fd);
  ~TPipeWireConnection();
  TPipeWireConnection(const TPipeWireConnection&) = delete;
  TPipeWireConnection& operator=(const TPipeWireConnection&) = delete;

  pw_core* Core() const { return FCore; }
  // The server ended the connection or reported it broken; Error() says how.
  bool Broken() const { return FBroken; }
  const std::string& Error() const { return FError; }
  // The node is gone: the desktop stopped casting it. (Its stream only pauses.)
  bool Removed(uint32_t nodeId) const;

 private:
  struct THooks;
  friend struct TCoreCallbacks;
  void CoreError(uint32_t id, int res, const char* message);
  pw_context* FContext = nullptr;
  pw_core* FCore = nullptr;
  pw_registry* FRegistry = nullptr;
  std::unique_ptr<THooks> FHooks;
  bool FBroken = false;
  std::string FError;
  std::vector<uint32_t> FRemoved;
};

// The pointer as one stream last told it.
struct TStreamCursor {
  bool Known = false;    // any cursor metadata yet
  bool Visible = false;  // shown on this stream's monitor
  int32_t X = 0;         // in stream pixels, monitor-local: the hotspot itself
  int32_t Y = 0;
  uint64_t Sequence = 0;  // increases with every update of any stream: the newest wins
};

struct TStreamCounters {
  uint64_t Buffers = 0;        // every buffer received
  uint64_t FrameBuffers = 0;   // those with a picture
  uint64_t CursorBuffers = 0;  // those with metadata only
  uint64_t PointerMoves = 0;   // those that put the pointer elsewhere than the one before
};

class TVideoStream {
 public:
  // Connects to the node; throws Exception when PipeWire refuses at once (later failures show
  // in Ended()).
  TVideoStream(TPipeWireConnection& connection, uint32_t nodeId);
  ~TVideoStream();
  TVideoStream(const TVideoStream&) = delete;
  TVideoStream& operator=(const TVideoStream&) = delete;

  uint32_t NodeId() const { return FNodeId; }
  // The negotiated picture size; 0 before the format is known.
  int32_t Width() const { return FWidth; }
  int32_t Height() const { return FHeight; }
  // The latest picture (empty before the first); kept after the stream ends.
  TFrameView Frame() const;
  // Changes with every new picture.
  uint64_t FrameSerial() const { return FFrameSerial; }
  const TStreamCursor& Cursor() const { return FCursor; }
  const TStreamCounters& Counters() const { return FCounters; }
  // The stream stopped for good (the desktop stopped casting, or an error); EndReason says why.
  bool Ended() const { return FEnded; }
  const std::string& EndReason() const { return FEndReason; }
  // Leaves PipeWire for good, keeping the latest picture.
  void Stop();

 private:
  struct THooks;
  friend struct TStreamCallbacks;
  void StateChanged(int oldState, int state, const char* error);
  void ParamChanged(uint32_t id, const spa_pod* param);
  void RemoveBuffer(pw_buffer* buffer);
  // Copies the held picture into memory of our own (Frame() shows the copy once FHeld goes).
  void KeepCopy();
  // Queues the held buffer back to the desktop.
  void HandBack();
  void Process();
  void TakeCursor(pw_buffer* buffer);
  // The buffer's picture, when it has one whose numbers fit the buffer.
  std::optional<TFrameView> Picture(pw_buffer* buffer) const;
  void End(std::string reason);

  uint32_t FNodeId;
  pw_stream* FStream = nullptr;
  std::unique_ptr<THooks> FHooks;
  int32_t FWidth = 0;
  int32_t FHeight = 0;
  bool FRedFirst = false;
  // The latest picture: the buffer itself, held until a newer one comes; a copy of it once the
  // buffer goes (the stream's end, or the pointer moving over a still picture).
  pw_buffer* FHeld = nullptr;
  TFrameView FHeldView;
  std::unique_ptr<uint8_t[]> FKept;
  TFrameView FKeptView;
  int FMovesOverHeld = 0;  // pointer-only buffers since the held picture came
  uint64_t FFrameSerial = 0;
  TStreamCursor FCursor;
  TStreamCounters FCounters;
  bool FConnected = false;
  bool FEnded = false;
  bool FDestroying = false;
  std::string FEndReason;
};
