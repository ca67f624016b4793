/*
 * Copies row text into a process-wide arena of 64 KiB blocks. It hands back NUL-terminated
 * pointers that stay valid until the process ends, since neither the arena nor its blocks are ever
 * freed. The arena is reached only through RowText's constructor. Empty text never reaches it and
 * keeps the default empty string.
 */
#include "model/row_text.hpp"

#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <ostream>
#include <vector>

namespace model {
namespace {

constexpr std::size_t kBlock = 64 * 1024;

class Arena {
 public:
  // Each text takes its size plus one byte for the NUL. For example, 10 bytes of text use 11, so
  // in a freshly opened block left_ falls from 65536 to 65525.
  const char* Keep(std::string_view text) {
    const std::size_t need = text.size() + 1;
    std::lock_guard<std::mutex> lock(mu_);
    if (need > left_) {
      // Text longer than a block gets a block of its own; the current block keeps filling.
      const std::size_t size = std::max(kBlock, need);
      blocks_.push_back(std::make_unique<char[]>(size));
      if (size > kBlock) return place(blocks_.back().get(), text);
      next_ = blocks_.back().get();
      left_ = size;
    }
    char* at = next_;
    next_ += need;
    left_ -= need;
    return place(at, text);
  }

 private:
  static const char* place(char* at, std::string_view text) {
    std::memcpy(at, text.data(), text.size());
    at[text.size()] = '\0';
    return at;
  }

  std::mutex mu_;
  std::vector<std::unique_ptr<char[]>> blocks_;
  char* next_ = nullptr;
  std::size_t left_ = 0;
};

Arena& arena() {
  static Arena* a = new Arena();  // never destroyed: rows may outlive static destructors
  return *a;
}

}  // namespace

RowText::RowText(std::string_view text) {
  if (text.empty()) return;
  data_ = arena().Keep(text);
  size_ = text.size();
}

std::ostream& operator<<(std::ostream& os, const RowText& t) { return os << t.view(); }

}  // namespace model
