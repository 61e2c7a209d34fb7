#pragma once
// The one error type of the core: a code a caller can branch on and a one-line message a person
// can read. Every fallible core function returns a Status (or a Result<T>, a value with its
// Status); neither may be ignored. The core never throws or longjmps across its boundary:
// library calls that do are caught where they are made and turned into a Status.
//
// Messages are short, lower case, without a file name or a trailing full stop ("file is
// truncated", "palette file line 3: expected three numbers"): the front end adds what the core
// cannot know (which file, which command) in one place.

#include <string>
#include <utility>

enum class ErrorCode {
    Ok = 0,
    InvalidArgument,  // a value outside its range, a wrong combination
    NotFound,         // a file or a named thing that does not exist
    Io,               // reading or writing failed (the message holds the system's reason)
    Truncated,        // a file ends before its data do
    Corrupt,          // a file's contents contradict themselves
    Unsupported,      // a file of a kind or a variant we do not read
    TooLarge,         // a picture or a count beyond what we accept or the memory limit allows
    OutOfMemory,      // an allocation failed
    Cancelled,        // the caller asked to stop
    Internal,         // a library failed in a way it does not explain
};

class [[nodiscard]] Status {
  public:
    Status() = default;  // success
    Status(ErrorCode code, std::string message) : code_(code), message_(std::move(message)) {}

    static Status Ok() { return {}; }

    bool ok() const { return code_ == ErrorCode::Ok; }
    ErrorCode code() const { return code_; }
    const std::string& message() const { return message_; }

  private:
    ErrorCode code_ = ErrorCode::Ok;
    std::string message_;
};

// A value and the status of the call that made it; the value is meaningful only when ok().
template <class T>
struct [[nodiscard]] Result {
    Result() = default;
    Result(T v) : value(std::move(v)) {}  // NOLINT: a value converts to its success
    Result(Status s) : status(std::move(s)) {}

    bool ok() const { return status.ok(); }

    Status status;
    T value{};
};
