#pragma once
// The exception family that handlers and start-up raise; the application's guarded
// dispatch catches exactly these and shows them in the error box.
#include <stdexcept>
#include <string>
#include <utility>

class Exception : public std::exception {
 public:
  explicit Exception(std::string message) : FMessage(std::move(message)) {}
  const std::string& Message() const { return FMessage; }
  const char* what() const noexcept override { return FMessage.c_str(); }

 private:
  std::string FMessage;
};

class EOutOfResources : public Exception {
 public:
  using Exception::Exception;
};
