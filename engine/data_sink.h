#pragma once
// Where the data of a found file goes: a new file on disk (a restore) or a buffer in memory
// (the preview, which writes nothing). Positions count from the start of the file's data.
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace vantrel {

class DataSink {
public:
  virtual ~DataSink() = default;
  // Puts bytes at position; false with errno set when refused.
  virtual bool WriteAt(std::span<const std::byte> bytes, std::int64_t position) = 0;
  // Gives the data its final length: a hole before it reads as zeros, anything past it goes.
  // False with errno set when refused.
  virtual bool SetLength(std::int64_t length) = 0;
};

// A restored file, open for writing at fd (the caller closes it).
class FileSink final : public DataSink {
public:
  explicit FileSink(int fd) : fd_(fd) {}
  bool WriteAt(std::span<const std::byte> bytes, std::int64_t position) override;
  bool SetLength(std::int64_t length) override;

private:
  int fd_;
};

// The first limit bytes of the data, in out; what lies past them is taken and dropped.
class MemorySink final : public DataSink {
public:
  MemorySink(std::vector<std::byte> &out, std::size_t limit);
  bool WriteAt(std::span<const std::byte> bytes, std::int64_t position) override;
  bool SetLength(std::int64_t length) override;

private:
  std::vector<std::byte> &out_;
  std::size_t limit_;
};

} // namespace vantrel
