#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "analyze/step.hpp"
#include "core/context.hpp"
#include "hls/segment.hpp"
#include "hls/types.hpp"
#include "model/run.hpp"
#include "parse/decrypt.hpp"

namespace analyze {

/// How an inspected segment's encryption lets its bytes be read.
struct Protection {
  enum class Kind {
    kClear,        // no key, or METHOD=NONE
    kDecrypt,      // AES-128 with its key at hand: decrypt, then read
    kKeyFailed,    // AES-128 whose key could not be had: not readable
    kSampleLevel,  // SAMPLE-AES and the like: containers are clear, samples are not
    kNotFetched,   // AES-128 under a key that is not served over http(s): not readable
  };
  Kind kind = Kind::kClear;
  parse::AesBlock key{};
  parse::AesBlock iv{};
  /// kKeyFailed: "key URI: why"; kSampleLevel and kNotFetched: what the report must say
  /// the encryption hides.
  std::string reason;
};

/// The keys of one run: each distinct key URI is fetched once, with the run's headers and
/// cookies, measured and remembered, failure included.
class KeyRing {
 public:
  /// `step` sends the key requests and must outlive the ring.
  explicit KeyRing(Step& step) : step_(step) {}

  /// What to do with `segment`'s bytes. A key fetched now is appended to `log`.
  Protection For(const core::Context& ctx, const hls::Segment& segment,
                 std::vector<model::KeyFetch>& log);

 private:
  struct Entry {
    std::optional<parse::AesBlock> key;
    std::string failure;  // why there is no key
  };
  const Entry& fetch(const core::Context& ctx, std::string_view uri,
                     std::vector<model::KeyFetch>& log);

  Step& step_;
  std::map<std::string, Entry, std::less<>> byURI_;
};

}  // namespace analyze
