/*
 * Turns a file or the process's standard input into a ByteSource. Both go through the same class:
 * a null file handle selects standard input at read time. A failed open is returned at once,
 * whereas a failed read is kept in err_ and repeated by later reads.
 */
#include "stream/file_source.h"

#include "platform/platform.h"
#include "platform/std_streams.h"

namespace stream {
namespace {

// Keeps the first error, so that every later read repeats it.
class FileSource : public ByteSource {
 public:
  FileSource(std::string name, std::unique_ptr<platform::InputFile> file)
      : name_(std::move(name)), file_(std::move(file)) {}

  utils::Result<size_t> Read(std::span<uint8_t> buf) override {
    if (err_) return {0, err_};
    std::string error;
    // Both calls return a signed count: below 0 means failure with the reason in `error`, and 0
    // passes through as the end.
    int64_t got = file_ ? file_->Read(buf.data(), buf.size(), error)
                        : platform::ReadStandardInput(buf.data(), buf.size(), error);
    if (got < 0) {
      err_ = utils::Error::New(error);
      return {0, err_};
    }
    return {static_cast<size_t>(got), {}};
  }
  const std::string& Name() const override { return name_; }

 private:
  std::string name_;
  std::unique_ptr<platform::InputFile> file_;  // null: standard input
  utils::Error err_;
};

}  // namespace

utils::Result<std::unique_ptr<ByteSource>> OpenFileSource(const std::string& path) {
  std::string error;
  std::unique_ptr<platform::InputFile> file = platform::InputFile::Open(path, error);
  if (!file) return {nullptr, utils::Error::New(error)};
  return {std::make_unique<FileSource>(path, std::move(file)), utils::Error()};
}

std::unique_ptr<ByteSource> StandardInputSource() {
  return std::make_unique<FileSource>("-", nullptr);
}

}  // namespace stream
